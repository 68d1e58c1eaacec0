// A private installation root for the test program, set before anything
// reads the paths (files the tests write under the default paths land
// there, never below /opt or /var).
#ifndef ZKN_TEST_ROOT_H
#define ZKN_TEST_ROOT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace zkntest {

// The directory's name, kept in plain storage so the clean-up at exit can
// still read it; only the process that made it removes it.
inline char rootPath[64];
inline pid_t rootOwner = 0;

inline const std::string& installRoot() {
    static const std::string root = [] {
        char dir[] = "/tmp/zkn_root_XXXXXX";
        std::string made = mkdtemp(dir) != nullptr ? dir : "";
        if (!made.empty()) {
            setenv("KV_INSTALL_ROOT", made.c_str(), 1);
            snprintf(rootPath, sizeof rootPath, "%s", made.c_str());
            rootOwner = getpid();
            std::atexit([] {
                if (getpid() != rootOwner) return;
                char command[96];
                snprintf(command, sizeof command, "rm -rf '%s'", rootPath);
                (void)!system(command);
            });
        }
        return made;
    }();
    return root;
}

// Set at load time, before the first test runs.
inline const bool installRootSet = !installRoot().empty();

}  // namespace zkntest

#endif
