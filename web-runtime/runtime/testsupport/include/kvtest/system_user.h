// System accounts for tests that run as root: a user with a group of the
// same name, made once for the whole machine and listed among the changes
// scripts/test.sh takes back (kvtest/machine_changes.h).
#ifndef KVTEST_SYSTEM_USER_H
#define KVTEST_SYSTEM_USER_H

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvtest/machine_changes.h"

namespace kvtest {

// Makes sure the system user (and its group of the same name) exists and
// gives their ids. Test processes run in parallel: creation happens under
// one lock for the whole machine, so only one process ever runs useradd and
// every process reads the ids after the account exists (two concurrent
// useradd runs may both rewrite /etc/passwd and leave other ids than the
// ones read). false with the reason when the account cannot be made.
inline bool ensure_system_user(const char* name, uid_t& uid, gid_t& gid, std::string& why) {
    const int lock = open("/tmp/kv-test-system-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        why = std::string("cannot lock the account creation: ") + std::strerror(errno);
        if (lock >= 0) close(lock);
        return false;
    }
    holdMachineChanges();
    if (getpwnam(name) == nullptr) {
        const std::string add = std::string("useradd --system --user-group --no-create-home ") + name;
        if (std::system((add + " >/dev/null 2>&1").c_str()) != 0) why = "'" + add + "' failed";
        else recordMachineChange(std::string("user ") + name);
    }
    const passwd* pw = getpwnam(name);
    const group* gr = getgrnam(name);
    if (pw != nullptr && gr != nullptr) {
        uid = pw->pw_uid;
        gid = gr->gr_gid;
    } else if (why.empty()) {
        why = std::string("the account or group ") + name + " is missing";
    }
    flock(lock, LOCK_UN);
    close(lock);
    return pw != nullptr && gr != nullptr;
}

}  // namespace kvtest

#endif
