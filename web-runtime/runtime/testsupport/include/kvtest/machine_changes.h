// What tests running as root change on the machine outside their own
// directories (the system accounts they make, a user a configuration puts
// into a group): one line each in a file that scripts/test.sh reads at its
// end to take them back. Tests of several programs share those changes at
// the same time, so no single test can take them back; each process that
// made or uses one holds a lock shared while it lives, and the script
// undoes the list only when it gets that lock alone.
#ifndef KVTEST_MACHINE_CHANGES_H
#define KVTEST_MACHINE_CHANGES_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace kvtest {

inline constexpr const char* kMachineChangesFile = "/tmp/kv-test-machine-changes";
inline constexpr const char* kMachineChangesLock = "/tmp/kv-test-machine-changes.lock";

// Holds the lock shared until the process ends (taken once per process;
// the descriptor is closed on exec, so children started later do not keep
// it past their parent).
inline void holdMachineChanges() {
    static const bool held = [] {
        const int fd = ::open(kMachineChangesLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    }();
    (void)held;
}

// Lists one change ("user NAME", "member USER GROUP") and holds the lock.
inline void recordMachineChange(const std::string& change) {
    holdMachineChanges();
    const int fd = ::open(kMachineChangesFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = change + "\n";
    // One write: lines of processes writing at once stay whole.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace kvtest

#endif
