// The daemon base: see KVWYTServer.h.
#include "server/KVWYTServer.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_safe_path.h"
#include "kv/kv_svc.h"
#include "kv_uuid.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

KVWYTServer* KVWYTServer::active_ = nullptr;

namespace {

// SIGINT stays with its inherited disposition when the operator asked for it.
bool ignore_ctrl_c() { return std::getenv("DVIGNORECTRLC") != nullptr; }

sigset_t stop_signals(bool withPipe) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    if (!ignore_ctrl_c()) sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    if (withPipe) sigaddset(&set, SIGPIPE);
    return set;
}

// True when a process with this id exists; a process of another user
// (EPERM) does not count, so such a PID file is taken as stale.
bool process_alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

}  // namespace

KVWYTServer::KVWYTServer(const char* name, uint32_t flags)
    : flags_(flags), name_(name != nullptr ? name : "") {
    webmsg_init(name_.c_str());
    // Constructed before any other thread: every later thread inherits the
    // mask, so stop signals reach only the wait in signalHandler and a broken
    // connection never raises SIGPIPE.
    sigset_t set = stop_signals(true);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

KVWYTServer::~KVWYTServer() {
    stopStartupMonitor();
    if (initialised_) {
        unsigned long status = 0;
        KVWYTServer::cleanup(status);
    }
}

void KVWYTServer::init(int argc, char** argv, unsigned long& status) {
    status = 0;
    if (initialised_) return;
    argc_ = argc;
    argv_ = argv;
    initialised_ = true;
    if (webmsg_init(name_.c_str()) == 0) {
        status = QNFYT0157E;
        return;
    }
    umask(027);
    active_ = this;
    doInit(status);
    if (status != 0) return;
    kv_uuid_t uuid;
    kv_uuid_create(&uuid, &status);
    if (status != 0) return;
    running_ = true;
}

void KVWYTServer::run(unsigned long& status) {
    status = 0;
    {
        std::lock_guard<std::mutex> hold(startupMutex_);
        runEntered_ = true;
    }
    startupWake_.notify_all();
    signalHandler();
    stopped_ = true;
}

void KVWYTServer::cleanup(unsigned long& status) {
    status = 0;
    stopStartupMonitor();
    if (!initialised_) return;
    initialised_ = false;
    running_ = false;
    unsigned long local = 0;
    doCleanup(local);
    active_ = nullptr;
    if (local != 0) status = local;
    if (pidFileCreated_) {
        if (unlink(pidFilePath_.c_str()) != 0) {
            const int err = errno;
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0750E,
                       pidFilePath_.c_str(), err);
            status = QNFYT0750E;
        }
        pidFileCreated_ = false;
    }
}

namespace {

// Size of a file, 0 when it does not exist.
off_t file_size(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// What a failed background start wrote to its output file from offset on
// (its own messages: the launcher's terminal never saw them), copied to
// standard error; at most the last 64 KiB.
void show_startup_output(const std::string& path, off_t from) {
    if (path.empty()) return;
    // Only the log the daemon would write: what a link planted at its name
    // leads to is none of the console's business.
    KvSafeFd log;
    if (kv_safe_open_for_writing(path, O_RDONLY, 0, &log) != 0) return;
    const int fd = log.release();
    constexpr off_t kMost = 64 * 1024;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size - from > kMost) from = info.st_size - kMost;
    char buffer[8192];
    ssize_t n;
    off_t at = from;
    while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(2, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
    }
    close(fd);
}

// The daemon opens a relative output file after its move to the install
// directory (when that exists); the launcher stays where it was started.
std::string daemon_side_path(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    struct stat info {};
    const char* home = kv_get_path("/opt/kvweb");
    if (home != nullptr && stat(home, &info) == 0 && S_ISDIR(info.st_mode)) return std::string(home) + "/" + path;
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
}

}  // namespace

void KVWYTServer::becomeBackground(unsigned long& status, const std::string& output) {
    status = 0;
    const std::string startupOutput = daemon_side_path(output);
    const off_t outputBefore = file_size(startupOutput);
    if (pipe(startupPipe_) != 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0194E, err);
        status = QNFYT0194E;
        return;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0195E, err);
        status = QNFYT0195E;
        return;
    }
    if (child > 0) {
        // The launcher: its exit status tells the shell whether the daemon
        // got as far as waiting for signals.
        close(startupPipe_[1]);
        int32_t reported = 0;
        size_t got = 0;
        while (got < sizeof reported) {
            const ssize_t n = read(startupPipe_[0], reinterpret_cast<char*>(&reported) + got,
                                   sizeof reported - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == sizeof reported && (kill(reported, 0) == 0 || errno == EPERM)) _exit(0);
        std::fflush(stderr);
        show_startup_output(startupOutput, outputBefore);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT0164W);
        std::fflush(stderr);
        _exit(1);
    }
    close(startupPipe_[0]);
    startupPipe_[0] = -1;
    setsid();
    if (const char* home = kv_get_path("/opt/kvweb")) {
        // The install directory may be missing under a private root; the
        // working directory is set again to the doc-root later.
        [[maybe_unused]] const int ignored = chdir(home);
    }
    signal(SIGHUP, SIG_IGN);
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);  // also when the fork failed: the launcher sees end of file

    fcntl(startupPipe_[1], F_SETFD, FD_CLOEXEC);
    // Joined by cleanup: the monitor uses this object until it has reported.
    const int rc = pthread_create(&startupMonitor_, nullptr, runStartupMonitor, this);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0450E, rc);
        status = QNFYT0450E;
        return;
    }
    startupMonitorStarted_ = true;
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
        dup2(devnull, 0);
        if (devnull != 0) close(devnull);
    }
}

void KVWYTServer::startupMonitor() {
    // The launcher's check is that the named process exists; the daemon's
    // parent at this moment (the intermediate process or init) is what the
    // hand-shake reports, and only once run has been entered. A start-up
    // that ends before that reports nothing: the launcher sees the end of
    // the pipe.
    const int32_t parent = static_cast<int32_t>(getppid());
    {
        std::unique_lock<std::mutex> hold(startupMutex_);
        startupWake_.wait(hold, [this] { return runEntered_ || startupStop_; });
        if (!runEntered_) return;
    }
    const char* data = reinterpret_cast<const char*>(&parent);
    size_t done = 0;
    while (done < sizeof parent) {
        const ssize_t n = write(startupPipe_[1], data + done, sizeof parent - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(startupPipe_[1]);
    startupPipe_[1] = -1;
}

void KVWYTServer::stopStartupMonitor() {
    if (!startupMonitorStarted_) return;
    {
        std::lock_guard<std::mutex> hold(startupMutex_);
        startupStop_ = true;
    }
    startupWake_.notify_all();
    pthread_join(startupMonitor_, nullptr);
    startupMonitorStarted_ = false;
}

extern "C" void* runStartupMonitor(void* server) {
    static_cast<KVWYTServer*>(server)->startupMonitor();
    return nullptr;
}

void KVWYTServer::redirectOutput(const char* path, unsigned long& status) {
    status = 0;
    outputFile_ = path != nullptr ? path : "";
    // Opened as root, in the log directory the daemon's account owns: a
    // link or a second name planted there is not written through.
    KvSafeFd opened;
    const int err = kv_safe_open_for_writing(outputFile_, O_WRONLY | O_CREAT | O_APPEND, 0644, &opened);
    const int fd = opened.release();
    if (fd < 0) {
        // The cause, not a bare -1: the message shows the errno's text.
        std::fflush(stderr);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0163E, err);
        status = QNFYT0163E;
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
}

void KVWYTServer::createPIDFile(const char* path, unsigned long& status) {
    status = 0;
    if (FILE* in = std::fopen(path, "r")) {
        long pid = 0;
        const int matched = std::fscanf(in, "%ld", &pid);
        std::fclose(in);
        if (matched == 1 && process_alive(static_cast<pid_t>(pid))) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0161E,
                       static_cast<int>(pid));
            status = QNFYT0161E;
            return;
        }
    }
    // The file lies in a directory the daemon's account owns (and may be
    // written as root when the daemon keeps root's identity): a link or a
    // second name there is not written through.
    KvSafeFd fd;
    if (const int err = kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, &fd)) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0162E, path, err);
        status = QNFYT0162E;
        return;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    const bool written = write(fd.get(), text, static_cast<size_t>(n)) == n;
    const int err = errno;
    if (!written) {
        fd = KvSafeFd();
        kv_safe_remove_file(path);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0162E, path, err);
        status = QNFYT0162E;
        return;
    }
    fchmod(fd.get(), 0644);
    pidFileCreated_ = true;
    pidFilePath_ = path;
}

void KVWYTServer::setRlimit(uint64_t maxFiles, uint64_t maxProcesses, bool allowCores,
                            unsigned long& status) {
    status = 0;
    if (geteuid() != 0) return;
    auto fail = [&status]() {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0158E);
        status = QNFYT0158E;
    };
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail();
    if (limit.rlim_cur < maxFiles) {
        limit.rlim_cur = limit.rlim_max = maxFiles;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail();
    }
    if (getrlimit(RLIMIT_NPROC, &limit) != 0) return fail();
    if (limit.rlim_cur < maxProcesses) {
        limit.rlim_cur = limit.rlim_max = maxProcesses;
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return fail();
    }
    // Cores of this process hold session keys and would land in the served
    // tree (the working directory); only an explicit setting allows them.
    if (allowCores) {
        limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_CORE, &limit) != 0) return fail();
    }
}

int KVWYTServer::signalHandler() {
    sigset_t set = stop_signals(false);
    struct sigaction child{};
    child.sa_handler = SIG_DFL;
    child.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
    int signo = 0;
    for (;;) {
        const int rc = sigwait(&set, &signo);
        if (rc == 0) break;
        if (rc != EINTR) break;
    }
    if (signo == SIGTERM) {
        // A crash during shut-down leaves no core file.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    return signo;
}

void KVWYTServer::setUnixID(const char* user, const char* group, bool retainGroups,
                            unsigned long& status) {
    status = 0;
    passwd pw{};
    passwd* pwFound = nullptr;
    std::vector<char> buffer(4096);
    if (user == nullptr || getpwnam_r(user, &pw, buffer.data(), buffer.size(), &pwFound) != 0 ||
        pwFound == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0167E,
                   user != nullptr ? user : "");
        status = QNFYT0167E;
        return;
    }
    const uid_t uid = pw.pw_uid;
    struct group* grFound = nullptr;
    struct group gr{};
    std::vector<char> groupBuffer;
    int rc = ERANGE;
    for (size_t size = 4096; size <= 40960 && rc == ERANGE; size += 4096) {
        groupBuffer.assign(size, 0);
        rc = group != nullptr ? getgrnam_r(group, &gr, groupBuffer.data(), size, &grFound) : ENOENT;
    }
    if (rc != 0 || grFound == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0168E,
                   group != nullptr ? group : "");
        status = QNFYT0168E;
        return;
    }
    const gid_t gid = gr.gr_gid;
    if (!outputFile_.empty()) {
        // The log stays writable after the change of user. The streams are
        // the log (opened without following a link): the owner changes on
        // the open file, never on what a link planted at its name leads to.
        struct stat streams {};
        if (fstat(STDERR_FILENO, &streams) == 0 && S_ISREG(streams.st_mode)) {
            [[maybe_unused]] const int ignored = fchown(STDERR_FILENO, uid, gid);
        }
    }
    if (!retainGroups && setgroups(0, nullptr) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0169E,
                   "  Failed to unset supplementary groups");
        status = QNFYT0169E;
        return;
    }
    if (setgid(gid) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0169E, group);
        status = QNFYT0169E;
        return;
    }
    if (setuid(uid) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0170E, user);
        status = QNFYT0170E;
        return;
    }
}

extern "C" void fatal_signal_handler(int signo) {
    signal(signo, SIG_DFL);
    raise(signo);
}
