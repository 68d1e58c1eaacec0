#include "webcfg/webcfg_program_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
bool makeTree(const std::string& path, const std::vector<std::string>& productRoots, std::vector<std::string>& made) {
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
        bool product = false;
        for (const std::string& root : productRoots) product = product || below(*it, root);
        // The umask leaves others out; a parent above the product's trees
        // must let the product's account through.
        ::chmod(it->c_str(), product ? 0750 : 0755);
        if (product && changeOwner(*it) != 0) return false;
    }
    return true;
}

}  // namespace

int prepareProgramDirs() {
    const std::vector<std::string> roots{getVarDir(), getWebDir()};
    std::vector<std::string> made;
    for (const char* dir : {"/var/kvweb/log", "/var/kvweb/db", "/opt/kvweb/bin", "/opt/kvweb/etc", "/opt/kvweb/lib"}) {
        const std::string path = installed(dir);
        if (!makeTree(path, roots, made)) {
            removeMade(made);
            return 1;
        }
    }
    for (const std::string& dir : {getVarDir(), installed("/var/kvweb/db"), installed("/var/kvweb/log"),
                                   installed("/opt/kvweb/bin"), installed("/opt/kvweb/etc"),
                                   installed("/opt/kvweb/lib")}) {
        if (changeOwner(dir) != 0) {
            removeMade(made);
            return 1;
        }
    }
    return 0;
}

}  // namespace webcfg
