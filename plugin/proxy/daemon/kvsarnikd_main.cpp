// kvsarnikd: the authorization proxy daemon of the web-server plug-in.
//
//   kvsarnikd [-foreground] [-checkcfg] [-version]
//   kvsarnikd -status | -rotf | -upgrade
//
// It reads "kvsarnik.conf" of the installation's configuration directory,
// serves the plug-in over shared memory until SIGHUP, SIGINT, SIGQUIT or
// SIGTERM, and reports its state on the status socket "kvsarnik.skt" of the
// state directory. "-status" prints the running daemon's state; "-rotf"
// asks it to reload its virtual hosts (when its [proxy-if]
// "unsupported-rotf" is set).
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bas_msgs.h"
#include "kv/kv_base.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/webmsg.h"
#include "zkn/config/zkn_upgrade_mgr.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_file_lock.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_pid_file.h"
#include "zkn/zkn_process_identity.h"
#include "zkn/zkn_signaller.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_status_client.h"
#include "zkn/zkn_status_server.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_version.h"
#include "zkn_allocator_settings.h"
#include "zkn_proxy.h"

ZKN_PROGRAM_VERSION_DATA()

namespace {

std::string g_lcpConfigFile;
std::string g_utf8ConfigFile;
ZKNConfigMgr g_configMgr;
std::string g_statusFileName;
bool g_foreground = false;
bool g_check_config = false;
bool g_upgrade = false;
std::unique_ptr<ZKNStatusServer> g_serverStatus;
std::unique_ptr<ZKNProxy> g_server;

enum Status { kStopped = 0, kStarting = 1, kRunning = 2, kStopping = 3 };

std::string errorText(unsigned long status) {
    char text[KV_MSG_ERROR_TEXT_SIZE] = "";
    int result = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &result);
    return text;
}

void printBanner() { zkn_display_version_and_copyright("kvsarnik"); }

// Runs the process as [kvweb-plugins] "user" and "group".
unsigned long changeOwner() {
    char* user = nullptr;
    char* group = nullptr;
    zknconfig_item_t items[] = {{zknconfig_item_string, "kvweb-plugins", "user", &user, 0},
                                {zknconfig_item_string, "kvweb-plugins", "group", &group, 0}};
    unsigned long status = 0;
    if (!zknconfig_item_load(g_lcpConfigFile.c_str(), items, 2)) status = DVZIC0224E;
    else status = zkn_change_process_ownership(user, group);
    free(user);
    free(group);
    return status;
}

// Notices, warnings and errors go to the message log (rotated when "logs"
// and "log-entries" are both set); the standard streams follow them.
unsigned long redirectOutput() {
    std::string file = "msg__kvsarnik.log";
    int logs = 0, entries = 0;
    auto* schema = new ZKNConfigEntriesSchema("kvsarnikd");
    static const struct {
        const char* key;
        const char* fallback;
    } kEntries[] = {{"log-file", "msg__kvsarnik.log"}, {"logs", "0"}, {"log-entries", "0"}};
    for (const auto& e : kEntries) {
        auto* entry = new ZKNConfigSchemaEntry;
        entry->set("kvweb-plugins", e.key, false, e.fallback);
        schema->addEntry(entry);
    }
    g_configMgr.registerSchema(schema, nullptr, false);
    ZKNConfigLCPString logFile;
    ZKNConfigInt logCount, logEntries;
    ZKNConfigData* values[] = {&logFile, &logCount, &logEntries};
    if (schema->loadData(values, -1) == 0 && logFile.getValue() != nullptr && *logFile.getValue() != '\0') {
        file = logFile.getValue();
        logs = logCount.getValue();
        entries = logEntries.getValue();
    }
    if (file[0] != '/') {
        const char* dir = zkn_get_path(ZKN_LOG_DIR);
        file = std::string(dir != nullptr ? dir : "") + file;
    }
    const bool rotated = logs > 0 && entries > 0;
    char* route = nullptr;
    if ((rotated ? asprintf(&route, "FATAL:FILE.%d.%d:%s", logs, entries, file.c_str())
                 : asprintf(&route, "FATAL:FILE:%s", file.c_str())) < 0)
        return DVZIC0012E;
    unsigned long status = 0;
    kv_svc_routing(route, &status);
    free(route);
    for (const char* r : {"ERROR:GOESTO:FATAL", "WARNING:GOESTO:FATAL", "NOTICE:GOESTO:FATAL",
                          "NOTICE_VERBOSE:DISCARD:-"})
        kv_svc_routing(r, &status);
    const std::string streams = rotated ? file + ".stdout" : file;
    fflush(stdout);
    fflush(stderr);
    if (freopen(streams.c_str(), "a+", stdout) != nullptr) setvbuf(stdout, nullptr, _IONBF, 0);
    if (freopen(streams.c_str(), "a+", stderr) != nullptr) setvbuf(stderr, nullptr, _IONBF, 0);
    return 0;
}

// The common log directory as set for the machine and as recorded for this
// product: a difference is reported, and start-up goes on in every case.
void checkCommonDirectory() {
    const char* machine = kv_get_path(KV_PATH_KEY_QCD_ROOT);
    const char* product = kv_get_path(KV_PATH_KEY_KV_QCD_ROOT);
    if (machine != nullptr && product != nullptr) {
        if (strcmp(machine, product) != 0)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, kv_s_qcd_roots_differ, product, machine);
    } else if (machine != nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, kv_s_qcd_machine_only, machine);
    } else if (product != nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, kv_s_qcd_product_only, product);
    }
}

// The number of the line that begins at or holds the byte `offset`.
long lineAt(const std::string& path, int64_t offset) {
    FILE* in = fopen(path.c_str(), "r");
    if (in == nullptr) return 0;
    long line = 1;
    for (int64_t at = 0; at < offset; ++at) {
        const int c = fgetc(in);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    fclose(in);
    return line;
}

unsigned long validateConfigFile() {
    uint32_t status = 0;
    zknStanzaFile* file = zknStzFileOpen(g_lcpConfigFile.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (file == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0193E, g_lcpConfigFile.c_str(),
                   errorText(status).c_str(), status);
        return DVZIC0192E;
    }
    unsigned long result = 0;
    if (!zknStzValidate(file)) {
        // The file and the line of the fault, as an editor takes them.
        const std::string where = g_lcpConfigFile + ":" + std::to_string(lineAt(g_lcpConfigFile, file->linePos));
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1123E, where.c_str(),
                   errorText(file->status).c_str(), file->status);
        result = DVZIC0220E;
    }
    zknStzFileClose(file);
    return result;
}

int queryStatus() {
    if (changeOwner() != 0) return 1;
    ZKNStatusClient client;
    int32_t value = 0;
    if (client.initialize(g_statusFileName.c_str()) != 0 || client.getStatus(&value) != 0) {
        printf("0\n");
        return 1;
    }
    printf("%d\n", value);
    return 0;
}

int requestReload() {
    if (changeOwner() != 0) return 1;
    int32_t port = ZKNProxy::c_defaultRotfPort;
    int32_t enabled = 0;
    zknconfig_item_t items[] = {{zknconfig_item_int, "proxy-if", "rotf-port", &port, 1},
                                {zknconfig_item_bool, "proxy-if", "unsupported-rotf", &enabled, 1}};
    zknconfig_item_load(g_lcpConfigFile.c_str(), items, 2);
    // The daemon listens for the request only with the entry on: say so
    // rather than fail at the connection.
    if (enabled == 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1353E, g_lcpConfigFile.c_str());
        return 1;
    }
    ZKNSignaller signaller("127.0.0.1", port, ZKNProxy::rotfTokenFile().c_str());
    const int result = signaller.notify();
    if (result != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0030E, errorText(result).c_str(),
                   result);
        return 1;
    }
    return 0;
}

// On standard output; the exit status says the words were refused.
void usage() { kv_printf(DVZIC0027I); }

// The daemon: every step from the configuration on, in order; the first
// failure ends start-up and the rest is taken down in reverse.
int runDaemon(const char* program) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // A check names a broken line before anything reads the file.
    if (g_check_config && validateConfigFile() != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0291E, errorText(DVZIC0220E).c_str(),
                   DVZIC0220E);
        return 1;
    }
    unsigned long status = g_configMgr.initialize(g_utf8ConfigFile.c_str());
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0193E, g_lcpConfigFile.c_str(),
                   errorText(status).c_str(), status);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0291E, errorText(status).c_str(),
                   status);
    }
    if (status == 0 && g_upgrade) {
        // Brings a kvsarnik.conf of an older release up to this one, then ends.
        g_configMgr.shutdown();
        ZKNUpgradeMgr upgrade;
        const uint32_t result = upgrade.performUpgrade(g_utf8ConfigFile);
        if (result == 0) return 0;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0291E, errorText(result).c_str(),
                   result);
        return 1;
    }
    if (status == 0) status = changeOwner();
    if (status == 0 && !g_foreground) status = redirectOutput();
    if (status == 0) checkCommonDirectory();

    int lock = -1;
    bool locked = false;
    if (status == 0) {
        const char* state = zkn_get_path(ZKN_SM_DIR);
        const std::string lockPath = std::string(state != nullptr ? state : "") + "kvsarnik.lck";
        // A check beside a running daemon cannot build the proxy object
        // (the interface and the sockets are the running one's), so it has
        // not checked what it was asked to: it says so, alone, and fails,
        // leaving the running daemon's interface, socket and process-id file
        // alone. Any other failure to take the lock ends as every start-up
        // failure, the system routine's message first.
        status = zkn_file_lock(lockPath.c_str(), g_check_config ? ZKN_FILE_LOCK_QUIET_WHEN_HELD : 0, &lock);
        locked = status == 0;
        if (!locked && g_check_config && status == DVZIC0054E) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1354E, lockPath.c_str(),
                       errorText(status).c_str(), status);
            g_configMgr.shutdown();
            return 1;
        }
    }
    bool pidFile = false;
    if (status == 0) {
        ZKNTraceRegistry::initialize();
        g_serverStatus = std::make_unique<ZKNStatusServer>();
        status = g_serverStatus->initialize(g_statusFileName.c_str());
        if (status == 0) {
            g_serverStatus->waitUntilListening();
            g_serverStatus->setStatus(kStarting);
            zkn_create_pid_file(program);
            pidFile = true;
        } else {
            g_serverStatus.reset();
        }
    }
    if (status == 0) status = validateConfigFile();
    if (status == 0) {
        g_server = std::make_unique<ZKNProxy>(g_configMgr, g_foreground);
        status = static_cast<unsigned long>(g_server->initialize());
        if (status == 0 && !g_check_config) {
            g_serverStatus->setStatus(kRunning);
            status = static_cast<unsigned long>(g_server->run());
        }
    }
    if (g_serverStatus != nullptr) g_serverStatus->setStatus(kStopping);
    if (g_server != nullptr) {
        g_server->shutdown();
        g_server.reset();
    }
    if (locked) {
        ZKNTraceRegistry::shutdown();
        if (pidFile) zkn_remove_pid_file();
        zkn_file_unlock(lock);
    }
    if (status != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0291E, errorText(status).c_str(),
                   status);
    if (g_serverStatus != nullptr) {
        g_serverStatus->setStatus(kStopped);
        g_serverStatus->shutdown();
        g_serverStatus.reset();
    }
    return status != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    zknmsg_init("kvsarnik", 0);
    kvwrte_msg_init("kvsarnik", nullptr);
    const char* etc = zkn_get_path(ZKN_ETC_DIR);
    const char* state = zkn_get_path(ZKN_SM_DIR);
    g_lcpConfigFile = std::string(etc != nullptr ? etc : "") + "kvsarnik.conf";
    g_utf8ConfigFile = g_lcpConfigFile;
    g_statusFileName = std::string(state != nullptr ? state : "") + "kvsarnik.skt";

    // Every word is one of the options, compared whole and with its case:
    // no prefixes, no double-dash spellings, no arguments.
    bool version = false, status = false, rotf = false, unknown = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "-version") == 0) version = true;
        else if (strcmp(word, "-status") == 0) status = true;
        else if (strcmp(word, "-foreground") == 0) g_foreground = true;
        else if (strcmp(word, "-checkcfg") == 0) g_foreground = g_check_config = true;
        else if (strcmp(word, "-upgrade") == 0) g_upgrade = true;
        else if (strcmp(word, "-rotf") == 0) rotf = true;
        else unknown = true;
    }
    if (status) return queryStatus();
    if (rotf) return requestReload();
    if (unknown) {
        usage();
        return 1;
    }
    // Before anything is printed: the program may start again from here.
    if (!version) zkn_allocator::runWithSettings(argv);
    printBanner();
    if (version) return 0;
    return runDaemon(argv[0]);
}
