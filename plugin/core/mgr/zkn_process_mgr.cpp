/*
 * Starts child programs, watches them and restarts those flagged for it. runChild records each
 * child in a linked list and forks it; monitorChildren then polls with wait3, matches an ended pid
 * to its entry and starts it again, slowing down when children end in quick succession. Signals
 * and shutdown only set flags, which the monitor loop and its sleeps check. The signal handler
 * finds the manager through a file-level pointer, so one manager at most may exist in a process.
 */
#include "zkn/zkn_process_mgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_process_identity.h"
#include "zkn/zkn_sys_error.h"

// Owns malloc'd copies of its strings. A pid of -1 means that no process is running for the entry.
struct ZKNProcessMgr::zkn_child_data {
    char* program = nullptr;
    char* logFile = nullptr;
    char** argv = nullptr;
    pid_t pid = -1;
    int32_t flags = 0;
    int64_t startedAt = 0;
    zkn_child_data* next = nullptr;

    ~zkn_child_data() {
        free(program);
        free(logFile);
        if (argv != nullptr)
            for (char** a = argv; *a != nullptr; ++a) free(*a);
        free(argv);
    }
    bool verbose() const { return (flags & zkn_child_verbose) != 0; }
};

namespace {

ZKNProcessMgr* theProcessMgr = nullptr;

// The monotonic clock keeps a change of the system time from distorting how long a child seems to
// have run.
int64_t nowMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void logSystem(unsigned long code, int error) {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, code, zkn_sys_error_utf8_string(error), error);
}

}  // namespace

ZKNProcessMgr::ZKNProcessMgr() {
    ZKN_ASSERT(theProcessMgr == NULL);
    theProcessMgr = this;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The handler does nothing for SIGCHLD, but installing it replaces an inherited SIG_IGN, under
    // which the kernel would discard exit statuses and wait3 could not report them.
    sigaction(SIGCHLD, &action, nullptr);
}

ZKNProcessMgr::~ZKNProcessMgr() {
    // This just sets flags; the SIGTERM to children is sent by monitorChildren.
    shutdown(true);
    while (m_children != nullptr) {
        zkn_child_data* next = m_children->next;
        delete m_children;
        m_children = next;
    }
    // The handlers stay installed, so onSignal tests this pointer for null.
    theProcessMgr = nullptr;
}

void ZKNProcessMgr::onSignal(int signal) {
    if (signal == SIGCHLD || theProcessMgr == nullptr) return;
    // SIGINT stops the children as well, while SIGTERM ends the monitor and leaves them running.
    theProcessMgr->shutdown(signal == SIGINT);
}

bool ZKNProcessMgr::shutdown(bool stopChildren) {
    // A signal that comes while the children are being started must not be
    // lost: the monitor would otherwise run until the next one.
    if (!m_stopRequested) {
        // The first request decides: SIGINT after SIGTERM still leaves the children running.
        m_stopChildren = stopChildren ? 1 : 0;
        m_stopRequested = 1;
    }
    // True is returned just to the call that ends a running monitor.
    if (!m_monitoring) return false;
    m_monitoring = 0;
    return true;
}

unsigned long ZKNProcessMgr::redirectStreams(const char* logFile) {
    int fd = open(logFile, O_WRONLY | O_CREAT | O_APPEND | O_SYNC | O_CLOEXEC, 0644);
    // A log that cannot be opened is tolerated: the streams stay as they are and the routes are
    // still set.
    if (fd >= 0) {
        if (dup2(fd, STDOUT_FILENO) < 0) {
            const int error = errno;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0478E, logFile,
                       zkn_sys_error_utf8_string(error), error);
            close(fd);
            return DVZIC0448E;
        }
        if (dup2(fd, STDERR_FILENO) < 0) {
            const int error = errno;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0479E, logFile,
                       zkn_sys_error_utf8_string(error), error);
            close(fd);
            return DVZIC0448E;
        }
        // The copies made by dup2 do not carry O_CLOEXEC, so stdout and stderr stay open across an
        // exec.
        close(fd);
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    char* fatal = nullptr;
    if (asprintf(&fatal, "FATAL:FILE:%s", logFile) < 0) return DVZIC0012E;
    unsigned long status = 0;
    kv_svc_routing(fatal, &status);
    free(fatal);
    for (const char* routing : {"ERROR:GOESTO:FATAL", "WARNING:GOESTO:FATAL", "NOTICE:GOESTO:FATAL",
                                "NOTICE_VERBOSE:DISCARD:-"})
        kv_svc_routing(routing, &status);
    return 0;
}

unsigned long ZKNProcessMgr::daemonize(const char* logFile, bool* parent) {
    ZKN_ASSERT(logFile);
    pid_t pid = fork();
    if (pid < 0) {
        logSystem(DVZIC0477E, errno);
        return DVZIC0448E;
    }
    if (pid > 0) {
        fflush(stderr);
        if (parent != nullptr) {
            *parent = true;
            return 0;
        }
        // _exit skips exit handlers and stdio flushing, which belong to the process that goes on.
        _exit(0);
    }
    if (parent != nullptr) *parent = false;
    setsid();
    // Files the daemon creates with the usual 0666 must not be world-writable.
    umask(027);
    signal(SIGHUP, SIG_IGN);
    // The second fork leaves a process that is no session leader and so cannot acquire a
    // controlling terminal. If it fails, the first child carries on as the daemon.
    pid = fork();
    if (pid > 0) _exit(0);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    return redirectStreams(logFile);
}

unsigned long ZKNProcessMgr::runChild(const char* program, char* const* argv, const char* logFile, int32_t flags) {
    ZKN_ASSERT(program);
    ZKN_ASSERT(argv);
    ZKN_ASSERT(logFile);
    auto* child = new (std::nothrow) zkn_child_data;
    if (child == nullptr) return DVZIC0012E;
    size_t count = 0;
    while (argv[count] != nullptr) ++count;
    child->program = strdup(program);
    child->logFile = strdup(logFile);
    // One extra zeroed slot ends the array for execvp: two arguments get three slots. It also lets
    // the destructor stop at the first null when a strdup fails midway.
    child->argv = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    bool ok = child->program != nullptr && child->logFile != nullptr && child->argv != nullptr;
    for (size_t i = 0; ok && i < count; ++i) ok = (child->argv[i] = strdup(argv[i])) != nullptr;
    if (!ok) {
        delete child;
        return DVZIC0012E;
    }
    child->flags = flags;
    // Linked before the start, so the list owns the entry even when fork fails; its pid then stays
    // -1, which the stop loop skips.
    child->next = m_children;
    m_children = child;
    if (child->verbose())
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0485I, child->program);
    return startChildProcess(child);
}

unsigned long ZKNProcessMgr::startChildProcess(zkn_child_data* child) {
    // Text still buffered at the fork would otherwise exist in both processes and could be written
    // twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        logSystem(DVZIC0477E, error);
        if (child->verbose()) perror(child->program);
        return DVZIC0448E;
    }
    // Until the exec, a SIGTERM would run the inherited onSignal and merely set flags in the
    // child's copy of the manager.
    if (pid == 0) {
        // The manager's signal dispositions are not the child's.
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        int fd = open(child->logFile, O_WRONLY | O_CREAT | O_APPEND | O_SYNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
        close(fd);
        execvp(child->program, child->argv);
        // stderr is already the child's log, so the reason lands there. The monitor sees a failed
        // exec as an ordinary non-zero exit.
        if (child->verbose()) {
            perror(child->program);
            _exit(1);
        }
        _exit(127);
    }
    child->pid = pid;
    child->startedAt = nowMillis();
    if (child->verbose()) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0457I, child->program);
    return 0;
}

// nanosleep stores the unslept rest in span, so a SIGCHLD does not shorten the wait, whereas a
// stop ends it. For example, 1500 ms becomes 1 s and 500000000 ns.
void ZKNProcessMgr::waitMillis(int millis) {
    struct timespec span = {millis / 1000, static_cast<long>(millis % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR && m_monitoring) {
    }
}

unsigned long ZKNProcessMgr::monitorChildren() {
    m_restartCounter = 0;
    // Set before m_stopRequested is read: a signal before this line is caught by the test below,
    // and one after it clears m_monitoring itself. The reverse order could lose a stop.
    m_monitoring = 1;
    if (m_stopRequested) m_monitoring = 0;
    for (;;) {
        if (!m_monitoring) {
            if (!m_stopChildren) return 0;
            for (zkn_child_data* c = m_children; c != nullptr; c = c->next) {
                if (c->verbose()) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0453I, c->program);
                c->flags &= ~zkn_child_restart;
                // The loop does not wait for the children to end after signalling them.
                if (c->pid > 0) kill(c->pid, SIGTERM);
            }
            return 0;
        }
        int wstatus = 0;
        struct rusage usage;
        pid_t pid = wait3(&wstatus, WNOHANG, &usage);
        if (pid < 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) {
                // Nothing to wait for (no child could be started): keep
                // watching for a stop.
                waitMillis(m_timing.pollMillis);
                continue;
            }
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0055E, "wait3",
                       zkn_sys_error_utf8_string(errno), errno);
            exit(1);
        }
        if (pid == 0) {
            waitMillis(m_timing.pollMillis);
            continue;
        }
        zkn_child_data* child = m_children;
        while (child != nullptr && child->pid != pid) child = child->next;
        if (child == nullptr) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0454E, static_cast<int>(pid));
            continue;
        }
        // Cleared at once, since the system may give a reaped pid to another process, which a
        // later stop would then signal.
        child->pid = -1;
        if (child->verbose()) {
            if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0456I, child->program);
            else
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0455E, child->program);
        }
        // A child that ran long enough was healthy: its end starts the count
        // of rapid restarts afresh.
        if (nowMillis() - child->startedAt >= m_timing.resetAfterMillis) m_restartCounter = 0;
        // One counter serves all children. Four quick ends restart at once; the fifth and later
        // ones wait first, until a child that lasted resetAfterMillis brings the count back to 1.
        ++m_restartCounter;
        if (m_restartCounter > 4) {
            const long seconds = static_cast<long>(m_timing.slowSteps) * m_timing.slowStepMillis / 1000;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC0472W, child->program, seconds);
            // Sleeping in steps lets a stop cut the delay short. With 10 steps of 1500 ms the
            // message says 15 seconds; no other child is reaped meanwhile.
            for (int step = 0; step < m_timing.slowSteps && m_monitoring; ++step) waitMillis(m_timing.slowStepMillis);
        }
        // m_monitoring is tested again because a stop may have come during the delay.
        if ((child->flags & zkn_child_restart) != 0 && m_monitoring) {
            if (child->verbose())
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0486I, child->program);
            unsigned long status = startChildProcess(child);
            if (status != 0 && child->verbose()) {
                char text[512] = "";
                int result = 0;
                kv_error_inq_text_sized(status, text, sizeof text, &result);
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0458E, child->program, text,
                           static_cast<unsigned>(status));
            }
        }
        fflush(stdout);
        fflush(stderr);
    }
}

unsigned long ZKNProcessMgr::setUserID(const char* user, const char* group) {
    return zkn_change_process_ownership(user, group);
}
