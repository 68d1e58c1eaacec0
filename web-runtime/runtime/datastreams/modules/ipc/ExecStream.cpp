/*
 * Runs a program as a child process whose standard input and output are one end of a socket pair,
 * while the stream reads and writes the other end. startChild converts the arguments, forks and,
 * if it could make a report pipe, waits on it until the program is executed or the child says why
 * it was not. readFd_ and writeFd_ hold the same descriptor, so closing one direction only shuts
 * that half down and closing the second releases the descriptor. waitChild closes both and then
 * reaps the child; the destructor relies on it.
 */
#include "dvweb/ExecStream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dvweb/KVWSocketUtil.h"
#include "dvweb/kvw_fd_cloexec.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvw_utf8.h"
#include "webcore/kvw_fd.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// What a child that could not start reports to its parent. The child only
// writes this record and exits: after fork in a threaded process it must not
// take locks (logging included), so the parent logs on its behalf.
struct ChildFailure {
    int step;
    int error;
    // The descriptor whose close failed, or -1 for the other steps.
    int fd;
};

enum ChildStep { stepDuplicate = 1, stepCloseSocket, stepChangeDirectory, stepExecute };

char* toLocal(const char* utf8) {
    return dvw_utf8_to_local(utf8, strlen(utf8));
}

[[noreturn]] void childFails(int reportFd, int step, int error, int fd) {
    if (reportFd >= 0) {
        ChildFailure failure{step, error, fd};
        ssize_t ignored = write(reportFd, &failure, sizeof failure);
        (void)ignored;
    }
    // _exit runs no exit handlers and flushes no stdio buffers, both of which the child has
    // inherited from the parent.
    _exit(1);
}

[[noreturn]] void runChild(int childEnd, int parentEnd, int reportFd, char** args,
                           const char* const* envp, const char* directory) {
    // The parent's end goes first: in a process started without standard
    // input or output it may itself be 0 or 1 and must not be closed after
    // the duplication took that number.
    if (close(parentEnd) != 0) childFails(reportFd, stepCloseSocket, errno, parentEnd);
    if (dup2(childEnd, STDIN_FILENO) < 0 || dup2(childEnd, STDOUT_FILENO) < 0)
        childFails(reportFd, stepDuplicate, errno, -1);
    // A childEnd of 0 or 1 is now itself a standard descriptor and must stay open; a higher number
    // is a surplus copy that the program should not inherit.
    if (childEnd > STDOUT_FILENO && close(childEnd) != 0)
        childFails(reportFd, stepCloseSocket, errno, childEnd);
    if (directory != nullptr && chdir(directory) != 0)
        childFails(reportFd, stepChangeDirectory, errno, -1);
    if (args[0] == nullptr) childFails(reportFd, stepExecute, ENOENT, -1);
    // execve takes args[0] as a path and uses the given environment; execvp searches PATH for a
    // name without a slash and keeps the inherited environment.
    if (envp != nullptr)
        execve(args[0], args, const_cast<char* const*>(envp));
    else
        execvp(args[0], args);
    // A successful exec does not return, so this point means failure.
    childFails(reportFd, stepExecute, errno, -1);
}

void logChildFailure(const ChildFailure& failure, const char* program) {
    switch (failure.step) {
        case stepDuplicate:
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0177E,
                       failure.error);
            break;
        case stepCloseSocket:
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0756E, failure.fd,
                       failure.error);
            break;
        case stepChangeDirectory:
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0174E,
                       failure.error);
            break;
        // stepExecute lands here; its message names the program and leaves out the errno value.
        default:
            KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0196W,
                            program != nullptr ? program : "");
            break;
    }
}

int raiseAboveReserved(int fd) {
    pthread_mutex_t* lock = kvw_fd_limit_lock();
    fd = kvw_fd_raise(fd);
    kvw_fd_limit_unlock(lock);
    return fd;
}

}  // namespace

void ExecStream::lfreeCharArray(char** array) {
    if (array == nullptr) return;
    for (char** p = array; *p != nullptr; ++p) free(*p);
    free(array);
}

ExecStream::~ExecStream() {
    waitChild();
}

unsigned long ExecStream::startChild(const char* const* argv, const char* const* envp,
                                     const char* directory) {
    // Converting and allocating are finished before the fork, since the child of a threaded
    // process may only make async-signal-safe calls, and malloc is not one.
    size_t count = 0;
    while (argv != nullptr && argv[count] != nullptr) ++count;
    // The extra slot, and the need for a zeroed array, serve two readers: exec wants a null
    // terminator, and lfreeCharArray stops at the first null. If the second of three arguments
    // fails to convert, args[1] is null and only args[0] is freed.
    auto** args = static_cast<char**>(xcalloc(count + 1, sizeof(char*)));
    char* localDirectory = nullptr;
    unsigned long status = 0;
    for (size_t i = 0; i < count && status == 0; ++i) {
        args[i] = toLocal(argv[i]);
        if (args[i] == nullptr) status = QNFYT0196W;  // not valid UTF-8
    }
    if (status == 0 && directory != nullptr) {
        localDirectory = toLocal(directory);
        if (localDirectory == nullptr) status = QNFYT0174E;
    }
    if (status != 0) {
        if (status == QNFYT0196W)
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0196W, "");
        else
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0174E, EINVAL);
        lfreeCharArray(args);
        free(localDirectory);
        return status;
    }

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        lfreeCharArray(args);
        free(localDirectory);
        return QNFYT0175E;
    }
    pair[0] = raiseAboveReserved(pair[0]);
    pair[1] = raiseAboveReserved(pair[1]);
    kvw_fd_close_on_exec(pair[0]);  // the parent's end never reaches another child

    int report[2] = {-1, -1};
    // Both ends are close-on-exec, so a successful exec closes the child's write end and the
    // parent reads end of file. Without the pipe the child still starts, but a failed start is not
    // logged.
    if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;

    pid_t pid = fork();
    if (pid < 0) {
        // Saved before the closes below, which may overwrite errno.
        const int error = errno;
        close(pair[0]);
        close(pair[1]);
        if (report[0] >= 0) {
            close(report[0]);
            close(report[1]);
        }
        lfreeCharArray(args);
        free(localDirectory);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0176E, error);
        return QNFYT0176E;
    }
    if (pid == 0) runChild(pair[1], pair[0], report[1], args, envp, localDirectory);

    // Recorded before the steps that can still fail, so that waitChild() reaps the child even when
    // this call returns an error.
    child_ = pid;
    // The parent's copy of the write end must go before the read below; while it stayed open, end
    // of file would never arrive.
    if (report[1] >= 0) close(report[1]);
    if (close(pair[1]) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0756E, pair[1], errno);
        close(pair[0]);
        status = QNFYT0756E;
    } else {
        readFd_ = writeFd_ = pair[0];
        inputOpen_ = outputOpen_ = true;
    }
    if (report[0] >= 0) {
        // End of file here means the program was executed.
        ChildFailure failure{};
        // A record of three ints is well below PIPE_BUF, so the child's single write is not split.
        ssize_t n;
        do {
            n = read(report[0], &failure, sizeof failure);
        } while (n < 0 && errno == EINTR);
        // A failed start is logged but leaves the returned status unchanged; waitChild() later
        // stores the wait status of a child that exited with 1.
        if (n == static_cast<ssize_t>(sizeof failure))
            logChildFailure(failure, count > 0 ? argv[0] : nullptr);
        close(report[0]);
    }
    lfreeCharArray(args);
    free(localDirectory);
    return status;
}

unsigned long ExecStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    int n = 0;
    // readTimeout counts in int, so a larger request is cut to INT_MAX and simply gives a shorter
    // read.
    const int wanted = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    unsigned long status =
        KVWSocketUtil::readTimeout(nullptr, readFd_, buffer, wanted, &n, timeout_);
    *got = static_cast<size_t>(n);
    return status;
}

unsigned long ExecStream::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

unsigned long ExecStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    // The socket writer treats a send of 0 bytes as a failure, so an empty write is answered here.
    if (length == 0) return 0;
    int n = 0;
    const int offered = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    unsigned long status =
        KVWSocketUtil::writeTimeout(nullptr, writeFd_, data, offered, &n, timeout_);
    *taken = static_cast<size_t>(n);
    return status;
}

unsigned long ExecStream::closeOutput() {
    if (!outputOpen_) return 0;
    outputOpen_ = false;
    bool failed;
    // With input still open the descriptor is needed for reading, so only the sending half is
    // shut. ENOTCONN, a socket already without its peer, does not count as a failure.
    if (inputOpen_) {
        // The child sees end of input while its answer can still be read.
        failed = shutdown(writeFd_, SHUT_WR) != 0 && errno != ENOTCONN;
    } else {
        failed = close(writeFd_) != 0;
        readFd_ = writeFd_ = kNoDescriptor;
    }
    return failed ? QNFYT0173E : 0;
}

unsigned long ExecStream::closeInput() {
    if (!inputOpen_) return 0;
    inputOpen_ = false;
    bool failed;
    if (outputOpen_) {
        failed = shutdown(readFd_, SHUT_RD) != 0;
    } else {
        failed = close(readFd_) != 0;
        readFd_ = writeFd_ = kNoDescriptor;
    }
    return failed ? QNFYT0173E : 0;
}

unsigned long ExecStream::closeStream() {
    // With both directions open, this call only shuts the reading half; closeOutput() then finds
    // inputOpen_ false and closes the descriptor itself.
    unsigned long in = closeInput();
    unsigned long out = closeOutput();
    return (in != 0 || out != 0) ? QNFYT0173E : 0;
}

unsigned long ExecStream::waitChild() {
    // Closing comes before the wait: a child reading its input sees the end and can exit, whereas
    // waiting first could block both sides for ever.
    const unsigned long closed = closeStream();
    if (child_ != 0) {
        int status = 0;
        pid_t rc;
        do {
            rc = waitpid(child_, &status, 0);
        } while (rc < 0 && errno == EINTR);
        // Cleared whatever waitpid returned, because a reaped process number can be reused and a
        // second call must not wait on it.
        child_ = 0;
        if (rc < 0) return QNFYT0173E;
        childStatus_ = status;
    }
    return closed;
}
