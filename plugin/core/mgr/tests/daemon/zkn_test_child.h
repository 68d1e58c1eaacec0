// Runs a piece of a test in a forked child: for what the code under test
// does once per process (identity switches, names read once, the registry
// kind) or what must not touch the test program itself.
#ifndef ZKN_TEST_CHILD_H
#define ZKN_TEST_CHILD_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zkntest {

// The child's exit code (0 when everything held), or 100 + the signal that
// ended it.
inline int inChild(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace zkntest

#endif
