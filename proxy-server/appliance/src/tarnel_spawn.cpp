// Process runners of the appliance: see tarnel_crash.h.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "appliance/tarnel_crash.h"

extern "C" {

int TarnelSpawnV(int timeout, char** argv) {
    if (argv == nullptr || argv[0] == nullptr) return -1;
    struct sigaction ignore {}, oldInt {}, oldQuit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &oldMask);

    int status = -1;
    const pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        if (timeout > 0) alarm(static_cast<unsigned>(timeout));
        execv(argv[0], argv);
        _exit(127);
    }
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    return status;
}

int TarnelSystemF(int timeout, const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    char* command = nullptr;
    const int n = vasprintf(&command, format, args);
    va_end(args);
    if (n < 0 || command == nullptr) return -1;
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, command, nullptr};
    const int status = TarnelSpawnV(timeout, argv);
    std::free(command);
    return status;
}

}  // extern "C"
