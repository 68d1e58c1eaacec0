// kvsarnikmgrd: the process manager of the authorization proxy daemon.
//
//   kvsarnikmgrd [-foreground] [-status] [-version]
//
// It turns itself into a daemon, starts kvsarnikd ("-foreground": its
// output goes to the manager's log) as its child and starts it again
// whenever it ends, and serves its own state on the status socket
// "kvsarnikmgrd.skt" of the state directory. Started in the background,
// the invoking process waits until the manager reports that the daemon
// runs (or the start-up time-out passes) and tells by its exit status.
// SIGINT stops the manager and the daemon, SIGTERM the manager only. It
// reads "kvsarnikmgr.conf" of the configuration directory.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_file_lock.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_pid_file.h"
#include "zkn/zkn_process_mgr.h"
#include "zkn/zkn_status_client.h"
#include "zkn/zkn_status_server.h"
#include "zkn/zkn_version.h"

ZKN_PROGRAM_VERSION_DATA()

namespace {

enum Status { kStopped = 0, kStarting = 1, kRunning = 2, kStopping = 3 };
constexpr int kDefaultStartupTimeout = 60;
const char kSeparator[] = "==============================================================";

std::string kvsarnikBinary;
std::string mgrLogFile;
std::string statusFileName;
std::string lockFileName;
std::string userName;
std::string groupName;
int startupTimeOut = kDefaultStartupTimeout;
bool foreground = false;
bool displayStatus = false;
bool displayVersion = false;

std::string errorText(unsigned long status) {
    char text[KV_MSG_ERROR_TEXT_SIZE] = "";
    int found = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &found);
    return text;
}

std::string directory(int kind) {
    const char* dir = zkn_get_path(kind);
    return dir != nullptr ? dir : "";
}

void printTime() {
    const time_t now = time(nullptr);
    printf("\n\t%s\n", ctime(&now));
}

void myExitFunction() { zkn_remove_pid_file(); }

// The configuration; false after the loader logged what was missing.
bool loadConfiguration(const std::string& path) {
    char* binary = nullptr;
    char* logFile = nullptr;
    char* user = nullptr;
    char* group = nullptr;
    int32_t timeout = kDefaultStartupTimeout;
    zknconfig_item_t items[] = {{zknconfig_item_string, "kvsarnik", "binary", &binary, 0},
                                {zknconfig_item_string, "kvsarnikmgr", "log-file", &logFile, 0},
                                {zknconfig_item_string, "kvsarnikmgr", "user", &user, 0},
                                {zknconfig_item_string, "kvsarnikmgr", "group", &group, 0},
                                {zknconfig_item_int, "kvsarnikmgr", "startup-timeout", &timeout, 1}};
    const bool loaded = zknconfig_item_load(path.c_str(), items, 5) != 0;
    if (loaded) {
        kvsarnikBinary = directory(ZKN_BIN_DIR) + binary;
        mgrLogFile = directory(ZKN_LOG_DIR) + logFile;
        userName = user;
        groupName = group;
        startupTimeOut = timeout > 0 ? timeout : kDefaultStartupTimeout;
    }
    free(binary);
    free(logFile);
    free(user);
    free(group);
    return loaded;
}

// The invoking process of a background start: it learns from the
// manager's own state whether the daemon was started.
[[noreturn]] void waitForStart() {
    ZKNStatusClient client;
    client.initialize(statusFileName.c_str());
    int32_t value = 0;
    bool read = false;
    for (int attempt = 0; attempt < startupTimeOut; ++attempt) {
        read = client.getStatus(&value) == 0;
        if (read && value == kRunning) _exit(0);
        sleep(1);
    }
    if (read && value == kStarting) _exit(0);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC0475W, kvsarnikBinary.c_str(),
               startupTimeOut);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC0473W, errorText(DVZIC0476W).c_str(),
               static_cast<unsigned int>(DVZIC0476W));
    _exit(1);
}

unsigned long kvsarnikDaemon(const char* program) {
    auto mgr = std::make_unique<ZKNProcessMgr>();
    unsigned long status = mgr->setUserID(userName.c_str(), groupName.c_str());
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0459E, errorText(status).c_str(),
                   static_cast<unsigned int>(status));
        return status;
    }
    if (displayStatus) {
        ZKNStatusClient client;
        int32_t value = 0;
        status = client.initialize(statusFileName.c_str());
        if (status == 0) status = client.getStatus(&value);
        printf("%d\n", status == 0 ? value : 0);
        return status;
    }
    int lock = -1;
    status = zkn_file_lock(lockFileName.c_str(), 0, &lock);
    if (status != 0) return status;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, nullptr);
    if (displayVersion) {
        zkn_display_version_and_copyright("kvsarnikmgrd");
        zkn_file_unlock(lock);
        return 0;
    }
    if (!foreground) {
        fflush(stdout);
        fflush(stderr);
        bool parent = false;
        status = mgr->daemonize(mgrLogFile.c_str(), &parent);
        if (status != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0460E, errorText(status).c_str(),
                       static_cast<unsigned int>(status));
            return status;
        }
        if (parent) {
            // Frees the lock for the daemonized process too.
            zkn_file_unlock(lock);
            waitForStart();
        }
        // The daemon takes the lock anew, on a descriptor of its own: the
        // inherited one shares its lock with the invoking process's.
        close(lock);
        lock = -1;
    }
    printf("\n%s\n%s\n", kSeparator, kSeparator);
    printTime();
    printf("%s\n", kSeparator);
    fflush(stdout);
    zkn_display_version_and_copyright("kvsarnikmgrd");
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0482I);
    if (!foreground) {
        status = zkn_file_lock(lockFileName.c_str(), 1, &lock);
        if (status != 0) return status;
    }
    status = zkn_create_pid_file(program);
    if (status != 0) {
        zkn_file_unlock(lock);
        return status;
    }
    auto server = std::make_unique<ZKNStatusServer>();
    status = server->initialize(statusFileName.c_str());
    if (status != 0) {
        zkn_file_unlock(lock);
        return status;
    }
    server->waitUntilListening();
    server->setStatus(kStarting);

    std::string binary = kvsarnikBinary;
    std::string option = "-foreground";
    char* argv[] = {binary.data(), option.data(), nullptr};
    status = mgr->runChild(kvsarnikBinary.c_str(), argv, mgrLogFile.c_str(),
                           ZKNProcessMgr::zkn_child_restart | ZKNProcessMgr::zkn_child_verbose);
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0461E, kvsarnikBinary.c_str(),
                   errorText(status).c_str(), static_cast<unsigned int>(status));
        printf("\n");
        atexit(myExitFunction);
    } else {
        atexit(myExitFunction);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0483I);
        server->setStatus(kRunning);
        status = mgr->monitorChildren();
        if (status != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0462E, errorText(status).c_str(),
                       static_cast<unsigned int>(status));
            printf("\n");
        }
        server->setStatus(kStopping);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC0484I);
        printf("%s\n", kSeparator);
        printTime();
        printf("%s\n%s\n\n", kSeparator, kSeparator);
        fflush(stdout);
    }
    mgr.reset();
    zkn_file_unlock(lock);
    server.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    zknmsg_init("kvsarnikmgrd", 0);
    const std::string configFile = directory(ZKN_ETC_DIR) + "kvsarnikmgr.conf";
    statusFileName = directory(ZKN_SM_DIR) + "kvsarnikmgrd.skt";
    lockFileName = directory(ZKN_SM_DIR) + "kvsarnikmgrd.lck";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-status") == 0) {
            displayStatus = true;
        } else if (strcmp(argv[i], "-version") == 0) {
            displayVersion = true;
        } else if (strcmp(argv[i], "-foreground") == 0) {
            foreground = true;
            unsigned long status = 0;
            for (const char* route : {"FATAL:STDERR:-", "ERROR:GOESTO:FATAL", "WARNING:GOESTO:FATAL", "NOTICE:STDOUT:-",
                                      "NOTICE_VERBOSE:DISCARD:-"})
                kv_svc_routing(route, &status);
        } else {
            // On standard output; the exit status says it was refused.
            kv_printf(DVZIC0028I);
            return 1;
        }
    }
    // The banner needs neither the configuration nor the lock: it answers
    // on a machine without a configuration and while a manager runs.
    if (displayVersion && !displayStatus) {
        zkn_display_version_and_copyright("kvsarnikmgrd");
        return 0;
    }
    if (!loadConfiguration(configFile)) return 1;
    // The system keeps the low 8 bits of the status.
    return static_cast<int>(kvsarnikDaemon(argv[0]) & 0xff);
}
