// "server restart" restarts the daemon: the answer leaves at once, then a
// thread of its own starts "vortaned -restart <instance>", which runs the
// installation's start script (kvweb_start restart), and that stops this
// process and starts a new one. On a cluster member the hidden form
// "server restart <master> <version>" is how the master's cluster restart
// reaches it: the member first copies the master's configuration.
//
// One restart at a time: while one is under way (its start script still
// runs), another request is answered with QNFAD0450E.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "server/KxClusterMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/dvw_marshal.h"
#include "webcore/dvwthread.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

std::atomic<bool> g_restarting{false};

// What the restart thread needs, made before the fork: between fork and
// exec the child of this multi-threaded process runs only calls that are
// safe there (no allocation, no locks, no message routing).
struct RestartJob {
    std::string program;
    std::string instance;
    int report[2] = {-1, -1};  // the child's exec failure (its errno) comes back here
};

void* restartVortane(void* argument) {
    RestartJob* job = static_cast<RestartJob*>(argument);
    char* const argv[] = {job->program.data(), const_cast<char*>("-restart"), job->instance.data(), nullptr};
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const long highest = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536 ? 65536
                                                                                  : static_cast<long>(files.rlim_cur);
    sigset_t none;
    sigemptyset(&none);
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0195E, err);
        close(job->report[0]);
        close(job->report[1]);
        delete job;
        g_restarting.store(false);
        return nullptr;
    }
    if (child == 0) {
        // Nothing of the server may reach the new process: its listening
        // sockets would keep the new daemon from binding its ports.
        if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
            for (long fd = 3; fd < highest; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigaction(SIGCHLD, &dfl, nullptr);
        execv(argv[0], argv);
        const int err = errno;
        (void)!write(job->report[1], &err, sizeof err);
        _exit(127);
    }
    close(job->report[1]);
    int err = 0;
    ssize_t got = 0;
    do {
        got = read(job->report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(job->report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        const std::string what = job->program + " -restart " + job->instance;
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0391W, what.c_str(), err);
    }
    // The start script stops this process; should it end first (it
    // failed), another restart may be asked for.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    delete job;
    g_restarting.store(false);
    return nullptr;
}

class ServerRestartCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        if (g_restarting.load()) {
            add_output_line(QNFAD0450E, locale, buffer);
            return QNFAD0450E;
        }
        if (arguments_.size() == 4) {
            const unsigned long status = clusterForm(locale, buffer);
            if (status != 0 || stop_) return status;
        }
        bool expected = false;
        if (!g_restarting.compare_exchange_strong(expected, true)) {
            add_output_line(QNFAD0450E, locale, buffer);
            return QNFAD0450E;
        }
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_notice, QNFAD0390I);
        add_output_line(QNFAD0390I, locale, buffer);
        auto* job = new RestartJob;
        const char* program = kv_get_path("/opt/kvweb/bin/vortaned");
        job->program = program != nullptr ? program : "/opt/kvweb/bin/vortaned";
        job->instance = kxcfg.vortane_config_instance_name != nullptr ? kxcfg.vortane_config_instance_name : "";
        int rc = pipe2(job->report, O_CLOEXEC) != 0 ? errno : 0;
        pthread_t thread{};
        if (rc == 0) {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            rc = dvwthread_create(&thread, &attr, restartVortane, job);
            pthread_attr_destroy(&attr);
            if (rc != 0) {
                close(job->report[0]);
                close(job->report[1]);
            }
        }
        if (rc != 0) {
            delete job;
            g_restarting.store(false);
            add_output_line(QNFYT0450E, locale, buffer, rc);
            return QNFYT0450E;
        }
        return 0;
    }

private:
    // The member's form: 0 to go on with the restart (stop_ says when the
    // member is in step already), else the status written.
    unsigned long clusterForm(const char* locale, expbuf_s_t* buffer) {
        KxClusterMgr* cluster = KxClusterMgr::processManager();
        const char* master = cluster != nullptr ? cluster->masterName() : nullptr;
        if (master == nullptr || arguments_[2].text() != master) {
            add_output_line(QNFAD0429I, locale, buffer);
            return QNFAD0429I;
        }
        unsigned long version = 0;
        if (dvw_util_unmarshal_ulong(arguments_[3].text().c_str(), &version) != 0) return 0;
        if (version == cluster->configVersion()) {
            add_output_line(QNFAD0430I, locale, buffer);
            stop_ = true;
            return 0;
        }
        const unsigned long status = cluster->synchroniseWithMaster(version, false);
        if (status != 0) {
            add_output_code(status, locale, buffer);
            add_output_newline(buffer);
        }
        return status;
    }

    bool stop_ = false;
};

unsigned long serverRestartCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("server restart", QNFAD0388I, QNFAD0389I,
                                                         std::make_unique<SimpleCommandFactory<ServerRestartCmd>>(),
                                                         false));
    KxClusterMgr* cluster = KxClusterMgr::processManager();
    if (cluster != nullptr && cluster->configured() && !cluster->isMaster()) {
        handler->addParser(std::make_unique<KVWStdCmdParser>(
            "server restart <cluster-name> <last-modified>", QNFAD0388I, QNFAD0389I,
            std::make_unique<SimpleCommandFactory<ServerRestartCmd>>(), true));
    }
    return 0;
}

const CommandFamilyRegistration registration(kServerRestartCmdFamily, "server restart", serverRestartCmdSetup);

}  // namespace
