#include "webcfg/webcfg_program_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kv/kv_safe_path.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_log.h"

namespace webcfg {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool below(const std::string& path, const std::string& root) {
    return !root.empty() && (path == root || path.rfind(root + "/", 0) == 0);
}

void removeMade(std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    made.clear();
}

// Makes `path` and its missing parents; the ones made are added to `made`.
// Those in the account's trees are its own; any other (the installation
// directory, its programs' and libraries' directories, a parent above) is
// root's and lets the account through.
bool makeTree(const std::string& path, const std::vector<std::string>& accountTrees, std::vector<std::string>& made) {
    std::vector<std::string> missing;
    for (std::string at = path; !at.empty() && at != "/" && !isDirectory(at);) {
        missing.push_back(at);
        const size_t slash = at.find_last_of('/');
        at = slash == std::string::npos || slash == 0 ? std::string() : at.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0750) != 0 && errno != EEXIST) {
            logError(wcf_dir_not_made, it->c_str(), errno);
            return false;
        }
        made.push_back(*it);
        bool account = false;
        for (const std::string& root : accountTrees) account = account || below(*it, root);
        // The umask leaves others out; a directory outside the account's
        // trees must let the account through.
        ::chmod(it->c_str(), account ? 0750 : 0755);
        if (account && changeOwner(*it) != 0) return false;
    }
    return true;
}

// A program or library directory an earlier configuration gave to the
// account goes back to root: the account could replace what root runs
// from it (dvwebcfg, vortaned started as root, kvweb_start). Changed on
// the directory opened without following a link the account planted.
bool takeBack(const std::string& path) {
    if (::geteuid() != 0) return true;
    const passwd* account = getpwnam(kOwner);
    if (account == nullptr) return true;
    KvSafeFd directory;
    int error = kv_safe_open_directory(path, &directory);
    struct stat st {};
    if (error == 0 && fstat(directory.get(), &st) != 0) error = errno;
    if (error == 0 && st.st_uid != account->pw_uid) return true;
    if (error == 0 && fchownat(directory.get(), "", 0, 0, AT_EMPTY_PATH) != 0) error = errno;
    if (error == 0) return true;
    logError(wcf_program_dir_not_taken_back, path.c_str(), error);
    return false;
}

}  // namespace

int prepareProgramDirs() {
    // The account writes its logs, databases and instances' configurations
    // there; the installation directory and its programs and libraries stay
    // root's.
    const std::vector<std::string> accountTrees{getVarDir(), installed("/opt/kvweb/etc")};
    std::vector<std::string> made;
    for (const char* dir : {"/var/kvweb/log", "/var/kvweb/db", "/opt/kvweb/bin", "/opt/kvweb/etc", "/opt/kvweb/lib"}) {
        const std::string path = installed(dir);
        if (!makeTree(path, accountTrees, made)) {
            removeMade(made);
            return 1;
        }
    }
    for (const std::string& dir :
         {getVarDir(), installed("/var/kvweb/db"), installed("/var/kvweb/log"), installed("/opt/kvweb/etc")}) {
        if (changeOwner(dir) != 0) {
            removeMade(made);
            return 1;
        }
    }
    for (const char* dir : {"/opt/kvweb/bin", "/opt/kvweb/lib"}) {
        if (!takeBack(installed(dir))) {
            removeMade(made);
            return 1;
        }
    }
    return 0;
}

}  // namespace webcfg
