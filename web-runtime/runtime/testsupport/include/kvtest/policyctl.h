// Runs the built policyctl on a policy store, for tests that shape a real
// store (users, groups, ACLs, POPs) before asking the authorization runtime.
#ifndef KVTEST_POLICYCTL_H
#define KVTEST_POLICYCTL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvtest {

// policyctl --store <store> <args...> with its standard output discarded;
// the exit status, or -1 when it could not run (no KV_TEST_BINARY_DIR).
inline int policyctl(const std::string& store, std::vector<std::string> args) {
    const char* binaries = std::getenv("KV_TEST_BINARY_DIR");
    if (binaries == nullptr) return -1;
    std::vector<std::string> argv{std::string(binaries) + "/platform/azn/policyctl/policyctl", "--store",
                                  store};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 1);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvtest

#endif
