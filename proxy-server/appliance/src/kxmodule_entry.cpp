// The appliance request module's entry points: see kxmodule.h.
#include "appliance/kxmodule.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "appliance/KXFlowData.h"
#include "appliance/KxAuditRedirect.h"
#include "appliance/tarnel_crash.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_safe_path.h"
#include "kv/kv_svc.h"
#include "server/KVWYTServer.h"
#include "wad_msgs.h"
#include "webcore/envtools.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZUTF8String.h"

namespace {

// Prepares the log files and then runs as one of two roles. With the background flag set, the
// process becomes a daemon, sends its output through g_redirect and loops in supervise(): fork,
// exec the server with "-foreground", wait, and restart or exit by how the child ended. Without
// the flag it is the server: it installs the crash handlers and starts g_flowData, which the
// request and response hooks feed. Signal handlers only set g_terminating; the supervisor's loop
// checks it around each wait and hands over to terminate_supervisor().
constexpr uint32_t kBackground = 0x2;
constexpr int kQuickCrashSeconds = 20;
constexpr int kDefaultRestartDelay = 10;

KXFlowData g_flowData;
KxAuditRedirect g_redirect;
volatile sig_atomic_t g_terminating = 0;
volatile pid_t g_child = 0;
// Filled when crash_handler is installed, so that it can pass a signal on to the handler that was
// there before.
struct sigaction g_previousSegv {};
struct sigaction g_previousAbrt {};

// ok gathers the result over several calls: after one failure the later calls read nothing and
// return an empty string, so the caller needs a single test at the end.
std::string item(const char* configFile, const char* stanza, const char* key, bool* ok) {
    ZUTF8String_7_0_0 value;
    *ok = *ok && loadConfigItemString(configFile, stanza, key, &value) == 0;
    return *ok ? value.str() : std::string();
}

// Creates the file empty when it is missing, never through a link (nor a
// second name the server's account gave a file of root's, which would then
// be given away), and gives it to the server's user.
void prepare_file(const std::string& path, uid_t uid, gid_t gid) {
    KvSafeFd fd;
    if (kv_safe_open_for_writing(path, O_WRONLY | O_CREAT, 0600, &fd) != 0) return;
    // Acts on the descriptor already open, so the path is not resolved a second time. A failure is
    // ignored and the file keeps its owner.
    [[maybe_unused]] const int ignored = fchown(fd.get(), uid, gid);
}

// The log files the server will write once it runs as its user.
void prepare_log_files(const char* configFile) {
    bool ok = true;
    const std::string user = item(configFile, "server", "unix-user", &ok);
    const std::string groupName = item(configFile, "server", "unix-group", &ok);
    const std::string dataLog = item(configFile, "logging", "config-data-log", &ok);
    const std::string serverLog = item(configFile, "logging", "server-log-cfg", &ok);
    const std::string aznName = item(configFile, "aznapi-configuration", "azn-server-name", &ok);
    // One missing value means that no file is prepared; the start itself goes on, since nothing is
    // returned.
    if (!ok) return;
    const passwd* pw = getpwnam(user.c_str());
    if (pw == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0167E, user.c_str());
        return;
    }
    const uid_t uid = pw->pw_uid;
    const struct group* gr = getgrnam(groupName.c_str());
    if (gr == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0168E, groupName.c_str());
        return;
    }
    const gid_t gid = gr->gr_gid;
    // For "file path=/a/b.log,x=1", at is 5, the name begins at 10 and the comma is at 18, so 18 -
    // 5 - 5 = 8 characters are taken: "/a/b.log". Without a comma the name runs to the end.
    const size_t at = serverLog.find("path=");
    if (serverLog.rfind("file ", 0) == 0 && at != std::string::npos) {
        const size_t end = serverLog.find(',', at);
        prepare_file(serverLog.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5), uid, gid);
    }
    // config_log_file_name cuts its argument in place, so it gets a copy.
    std::string base = dataLog;
    char* name = config_log_file_name(base.data(), aznName.c_str());
    if (name == nullptr) return;
    std::string path = name;
    std::free(name);
    // A relative name is the server's: below its root, where it writes it.
    bool rootOk = true;
    const std::string root = item(configFile, "server", "server-root", &rootOk);
    if (!path.empty() && path[0] != '/' && rootOk) path = root + "/" + path;
    prepare_file(path, uid, gid);
}

// The server process: a stack trace, then the crash record of the handler
// that was there before.
void crash_handler(int signal, siginfo_t* info, void* context) {
    static const char kBanner[] = "\nStack trace: \n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kBanner, sizeof kBanner - 1);
    dvw_backtrace(0, nullptr);
    // Status 0 reaches the supervisor as a normal exit, so a fault in a server that reports itself
    // stopped leads neither to a crash record nor to a restart.
    if (KVWYTServer::active_ != nullptr && KVWYTServer::active_->stopped()) _exit(0);
    // The crash-record handler sees the signal as it came (who sent it, the
    // fault address); it ends the process itself.
    const struct sigaction& previous = signal == SIGSEGV ? g_previousSegv : g_previousAbrt;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    // Without a handler taking siginfo_t, the earlier disposition is put back and the signal
    // raised again. It is blocked while this handler runs and is delivered on return.
    sigaction(signal, &previous, nullptr);
    raise(signal);
}

void termination_handler(int signal) {
    if (signal != SIGINT && signal != SIGILL && signal != SIGTERM) _exit(1);
    g_terminating = 1;
}

bool child_gone(pid_t child) {
    int status = 0;
    // waitpid also reaps the child, so a later call gets ECHILD. Counting that as gone lets
    // terminate_supervisor ask repeatedly.
    const pid_t r = waitpid(child, &status, WNOHANG);
    return r == child || (r < 0 && errno == ECHILD);
}

// SIGINT to the child every 2 seconds while it lives, 15 times at most,
// then SIGKILL; the supervisor ends with status 0.
[[noreturn]] void terminate_supervisor() {
    const pid_t child = g_child;
    if (child > 0) {
        for (int tries = 0; tries < 15 && !child_gone(child); ++tries) {
            kill(child, SIGINT);
            // 20 pauses of 100 ms make the 2 seconds between signals, so SIGKILL follows after
            // about 30 seconds. The pauses end early once the child is gone.
            for (int i = 0; i < 20 && !child_gone(child); ++i) usleep(100000);
        }
        if (!child_gone(child)) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // exit, unlike _exit, destroys the static objects; the destructor of g_redirect thereby sends
    // the output still in the pipe.
    std::exit(0);
}

int restart_delay(const char* configFile) {
    int32_t seconds = kDefaultRestartDelay;
    config_item_t row = {CONFIG_TYPE_INT32, "server", "appliance-restart-delay", &seconds, 1, 1};
    config_item_load(configFile, &row, 1);
    // 0 is accepted and means a restart without a pause; a negative value gives the default of 10.
    return seconds >= 0 ? seconds : kDefaultRestartDelay;
}

unsigned long system_failure(const char* routine, int err) {
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1054E, routine, err);
    return QNFAD1055E;
}

// Runs the server as a child and starts it again after a crash. Returns
// only on a failure (in the supervisor) or when the child cannot run the
// server program (in the child).
unsigned long supervise(unsigned int* flags, const char* configFile, const std::string& processName) {
    *flags &= ~kBackground;
    // Must come before g_redirect.initialise: daemon forks, and a thread started earlier would not
    // exist in the new process. The arguments keep the working directory and the open standard
    // descriptors.
    if (daemon(1, 1) != 0) return system_failure("daemon", errno);
    if (const unsigned long st = g_redirect.initialise(configFile); st != 0) return st;
    if (const unsigned long st = g_redirect.redirectOutput(); st != 0) return st;

    sigset_t stops, previousMask;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGILL);
    sigaddset(&stops, SIGTERM);
    // A stop signal blocked by whoever started the process would never interrupt the waits below.
    // The old mask is kept for the child.
    pthread_sigmask(SIG_UNBLOCK, &stops, &previousMask);
    struct sigaction action {};
    action.sa_handler = termination_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // a wait is interrupted, not restarted
    for (int sig : {SIGINT, SIGILL, SIGTERM}) sigaction(sig, &action, nullptr);

    std::vector<char*> argv;
    const KVWYTServer* server = KVWYTServer::active_;
    try {
        // The pointers are borrowed from the server object, not copied; execv needs the null
        // pointer at the end of the list.
        for (int i = 0; server != nullptr && i < server->argc(); ++i) argv.push_back(server->argv()[i]);
        argv.push_back(const_cast<char*>("-foreground"));
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    // "-foreground" and the null pointer alone make 2 entries; fewer than 3 means there is no
    // program name to run.
    if (argv.size() < 3) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1054E, "execv", ENOENT);
        return QNFAD1055E;
    }
    // Read once, so a changed delay counts only from the next start of the supervisor.
    const int delay = restart_delay(configFile);

    for (;;) {
        if (g_terminating) terminate_supervisor();
        const time_t started = std::time(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            TarnelCrashInit(processName.c_str());
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            // Until exec replaces the program, the inherited handler would merely set
            // g_terminating in the child's own copy, and a stop signal would have no effect there.
            for (int sig : {SIGINT, SIGILL, SIGTERM}) sigaction(sig, &defaults, nullptr);
            // The signal mask survives exec, so the server would otherwise run with the
            // supervisor's mask.
            pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
            execv(argv[0], argv.data());
            // A name without a slash is tried in the working directory first and then searched for
            // along PATH.
            if (std::strchr(argv[0], '/') == nullptr) execvp(argv[0], argv.data());
            return QNFAD1055E;
        }
        if (pid < 0) return system_failure("fork", errno);
        g_child = pid;

        int status = 0;
        // WUNTRACED makes the wait return for a stopped child as well, which the WIFSTOPPED case
        // below needs.
        while (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno != EINTR) break;
            if (g_terminating) terminate_supervisor();
        }
        if (g_terminating) terminate_supervisor();
        // The supervisor ends with its child: with the child's exit status,
        // or 128 and the signal that ended or stopped it.
        if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
        if (WIFSTOPPED(status)) std::exit(128 + WSTOPSIG(status));
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // SIGTERM gives exit status 128 + 15 = 143 and SIGKILL 137, without a restart. Other
        // signals, such as SIGSEGV, go on to the restart.
        if (sig == SIGTERM || sig == SIGKILL) std::exit(128 + sig);
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1056E, static_cast<int>(pid));
        // The child is already reaped and its process id may be reused; terminate_supervisor must
        // not signal it during the pause.
        g_child = 0;
        // A child that crashed after 19 seconds is restarted after the delay, one that ran for 20
        // at once. sleep returns the seconds left, so a signal that is no termination does not
        // shorten the pause.
        if (std::time(nullptr) - started < kQuickCrashSeconds) {
            // sleep ends early for a termination signal, seen above.
            for (unsigned left = static_cast<unsigned>(delay); left > 0 && !g_terminating;) left = sleep(left);
        }
    }
}

}  // namespace

// "/a.d/data.x.log" with server name "s" gives "/a.d/data__s.log": only dots after the last slash
// count, and the first of them cuts. The result comes from strdup, or is null when base is null or
// memory runs out.
extern "C" char* config_log_file_name(char* base, const char* serverName) {
    if (base == nullptr) return nullptr;
    char* file = std::strrchr(base, '/');
    file = file != nullptr ? file + 1 : base;
    char* dot = std::strchr(file, '.');
    if (dot == file) return strdup(base);
    if (dot != nullptr) *dot = '\0';
    const std::string name = std::string(base) + "__" + (serverName != nullptr ? serverName : "") + ".log";
    return strdup(name.c_str());
}

unsigned long loadConfigItemString(const char* configFile, const char* stanza, const char* key,
                                   ZUTF8String_7_0_0* value) {
    ZUTF8String_7_0_0 read;
    config_item_t row = {CONFIG_TYPE_UTF8_STRING, stanza, key, &read, 1, 0};
    // An empty value counts as missing. value is written only on success and may be null when just
    // the presence matters.
    if (configFile == nullptr || !config_item_load(configFile, &row, 1) || read.str().empty()) return QNFWA2023E;
    if (value != nullptr) *value = read;
    return 0;
}

extern "C" unsigned long kxmodule_initialize(unsigned int* startupFlags, const char* configFile) {
    ZUTF8String_7_0_0 instance;
    if (const unsigned long st = loadConfigItemString(configFile, "vortane-config", "instance-name", &instance);
        st != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, "vortane-config", "instance-name", "");
        return st;
    }
    const std::string processName = "vortaned-" + instance.str();
    prepare_log_files(configFile);

    // A null flag pointer is treated as a foreground start.
    if (startupFlags == nullptr || (*startupFlags & kBackground) == 0) {
        // The server itself (in the foreground, as every supervised child).
        TarnelCrashInit(processName.c_str());
        struct sigaction action {};
        action.sa_sigaction = crash_handler;
        // SA_RESETHAND restores the default action on entry, so a second fault of the same kind
        // inside the handler ends the process instead of recursing.
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        // Installed after TarnelCrashInit, so the saved action is the crash-record handler; in the
        // other order crash_handler would be replaced and no stack trace written.
        sigaction(SIGSEGV, &action, &g_previousSegv);
        sigaction(SIGABRT, &action, &g_previousAbrt);
        return g_flowData.initialize(processName.c_str(), configFile);
    }
    return supervise(startupFlags, configFile, processName);
}

// Stops nothing itself; the threads of g_flowData are joined by its destructor when the static
// objects are destroyed.
extern "C" unsigned long kxmodule_shutdown() { return 0; }

extern "C" unsigned long kxmodule_dorequest(h_s_t* h, HTTPRequest* request, HTTPResponse*, ClientOutputInfo* output) {
    // The hook returns 0 whether or not a record was queued, so flow data does not change the
    // outcome reported for the request.
    if (g_flowData.enabled()) g_flowData.addToQueue(h, request, output);
    return 0;
}

extern "C" unsigned long kxmodule_doresponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                             ClientOutputInfo* output) {
    if (g_flowData.enabled()) g_flowData.addToRspTimeQueue(h, request, response, output);
    return 0;
}
