/*
 * Coordinates restarts and configuration across a group of servers made up of one master and the
 * members that copy from it. After initialize has read the "cluster" stanza and the
 * administrator's identity, restartCluster on the master starts a thread that tells members to
 * restart, waits for handleNotify to report them back and then restarts its own server. On a
 * member, synchroniseWithMaster compares versions, fetches the master's configuration and records
 * the version it now holds. Administration calls go through a KxClusterTransport, whose daemon
 * implementation owns the API's contexts and buffers. The restart flags and the table of notified
 * members are shared between threads under condition_, which shutdown also uses to wake a waiting
 * restart.
 */
#include "server/KxClusterMgr.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "admin/webadmin.h"
#include "admin/webadmin_channel.h"
#include "azn.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "server/kx_admin_server_list.h"
#include "wad_msgs.h"
#include "webcore/dvw_marshal.h"
#include "webcore/kvw_config.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "ytadmin.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

constexpr const char* kStanza = "cluster";
constexpr const char* kVersionComment = " The current configuration version.  This value should NOT be modified.";
// A server whose name lacks this text is passed over by runRestart, so it gets no restart command.
constexpr const char* kMemberMark = "-vortaned-";
constexpr const char* kErrcodeAttribute = "kx-admin-errcode";

// Holds no ownership: the manager it points to must be destroyed elsewhere, and its destructor
// clears this pointer if it is still the registered one.
std::atomic<KxClusterMgr*> g_processManager{nullptr};

// Overwrites the characters before clearing, because clear alone changes the length and leaves the
// bytes in memory. The volatile pointer keeps the compiler from dropping writes to a buffer that
// is not read again.
void wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// The separator goes in once there is some text, so empty leading parts leave no trace while later
// ones do: {"", "a"} with "; " gives "a", but {"a", "", "b"} gives "a; ; b".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

// The members of the running restart that have not notified yet.
std::vector<std::string> stillWaiting(const hashTable<ZUTF8String_7_0_0, bool>& table) {
    // Walks the buckets directly, so the names come out in bucket order and not in the order of
    // the server list. A stored false means the member was told to restart and is still awaited;
    // true means it has notified.
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < table.bucketCount; ++i)
        for (auto* node = table.buckets[i]; node != nullptr; node = node->next)
            if (!*node->value) out.emplace_back(node->key.getChars());
    return out;
}

// Matches anywhere inside a line, so a message identifier is found whatever text surrounds it in a
// server's answer.
bool holds(const std::vector<std::string>& lines, const char* text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The administration API's context of an administrator.
class DaemonSession : public KxAdminSession {
public:
    // Takes ownership of the context, which the destructor deletes and then frees; the caller must
    // not release it as well.
    explicit DaemonSession(ytadmin_context* context) : context_(context) {}
    ~DaemonSession() override {
        ytadmin_context_delete(context_, nullptr);
        ytadmin_free(context_);
    }
    unsigned long serverList(std::vector<std::string>* names) override {
        return kx_admin_server_list(context_, *names);
    }
    // Copies the result lines and the messages into strings and frees the API's arrays before
    // returning. Lines are appended, not replaced, and may arrive even when the task failed. The
    // reason is written on success too, so the return value alone tells whether the task worked.
    bool performTask(const std::string& server, const std::string& task, std::vector<std::string>* lines,
                     std::string* why) override {
        unsigned long count = 0;
        char** result = nullptr;
        ytadmin_response* response = nullptr;
        const int ok = ytadmin_server_performtask(context_, server.c_str(), task.c_str(), nullptr, nullptr, &count,
                                                  &result, &response);
        for (unsigned long i = 0; i < count; ++i) {
            if (lines != nullptr) lines->emplace_back(result[i]);
            ytadmin_free(result[i]);
        }
        ytadmin_free(result);
        std::vector<std::string> messages;
        for (unsigned long i = 0; i < ytadmin_response_getcount(response); ++i)
            messages.emplace_back(ytadmin_response_getmessage(response, i));
        ytadmin_free(response);
        if (why != nullptr) *why = joined(messages, "; ");
        return ok == 1;
    }

private:
    ytadmin_context* context_;
};

// Reaches the administration API in three ways: a local context to read a configuration value, a
// logged-in session for remote servers, and a direct call within this process for local tasks.
class DaemonTransport : public KxClusterTransport {
public:
    explicit DaemonTransport(std::string store) : store_(std::move(store)) {}

    // Succeeds only when the entry has exactly one value; with none or two the password is left
    // untouched and false is returned. Messages are gathered from the lookup even when it
    // succeeds, so they do not by themselves mean failure.
    bool adminPassword(const std::string& configFile, const std::string& stanza, std::string* password,
                       std::vector<std::string>* messages) override {
        ytadmin_context* context = nullptr;
        ytadmin_response* response = nullptr;
        if (!ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response)) {
            collect(response, messages);
            return false;
        }
        ytadmin_free(response);
        // The first response has just been freed, so the pointer is reset before the next call
        // receives its address.
        response = nullptr;
        unsigned long count = 0;
        char** values = nullptr;
        const int ok = ytadmin_cfg_getvalue(context, configFile.c_str(), stanza.c_str(), "bind-pwd", &count, &values,
                                            &response);
        collect(response, messages);
        if (ok && count == 1) *password = values[0];
        for (unsigned long i = 0; i < count; ++i) {
            // Each value may be the password in clear text, so its bytes are zeroed before the
            // memory goes back to the allocator.
            std::memset(values[i], 0, std::strlen(values[i]));
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
        ytadmin_context_delete(context, nullptr);
        ytadmin_free(context);
        return ok && count == 1;
    }

    std::unique_ptr<KxAdminSession> openSession(const std::string& user, const std::string& password,
                                                const std::string& domain, std::string* why) override {
        ytadmin_context* context = nullptr;
        ytadmin_response* response = nullptr;
        // An empty domain is passed as null, not as an empty name.
        const char* d = domain.empty() ? nullptr : domain.c_str();
        // The domain's servers are those of the server's own policy store.
        const int ok = store_.empty()
                           ? ytadmin_context_createdefault2(user.c_str(), password.c_str(), d, &context, &response)
                           : ytadmin_context_createstore(store_.c_str(), user.c_str(), password.c_str(), d, &context,
                                                         &response);
        std::vector<std::string> messages;
        collect(response, &messages);
        if (!ok) {
            if (why != nullptr) *why = joined(messages, "; ");
            ytadmin_free(context);
            return nullptr;
        }
        // From here on the session owns the context; the failure path above has to free it itself.
        return std::make_unique<DaemonSession>(context);
    }

    // Runs a task in this process under credentials built from the user name alone, with no
    // password and no session. Whatever was created has to be deleted on each way out, so a
    // failure after azn_creds_create also deletes the credentials. The results string is left as
    // it was when the task returns none.
    unsigned long localTask(const std::string& user, const std::string& task, std::string* results) override {
        azn_creds_h_t creds = 0;
        azn_status_t rc = azn_creds_create(&creds);
        if (rc != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_creds_create",
                       static_cast<unsigned long>(rc));
            return QNFYT0202E;
        }
        azn_authdefault2_t identity{};
        // The structure wants a non-const pointer; it refers to the caller's string, which
        // outlives the call.
        identity.user = const_cast<char*>(user.c_str());
        azn_buffer_desc buffer{sizeof identity, &identity};
        rc = azn_id_get_creds2(nullptr, nullptr, &buffer, creds);
        if (rc != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_id_get_creds2",
                       static_cast<unsigned long>(rc));
            azn_creds_delete(&creds);
            return QNFYT0202E;
        }
        azn_attrlist_h_t in = 0;
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&in);
        azn_attrlist_create(&out);
        const azn_status_t called = webadmin_azn_admin_perform_task(creds, "C", task.c_str(), in, &out);
        // Two levels of failure are folded into one status. A failed call gives QNFAD0438E; a call
        // that went through may still carry the task's own error code as an attribute, and without
        // that attribute the task counts as successful.
        unsigned long status = called == 0 ? 0 : QNFAD0438E;
        azn_string_t value = nullptr;
        if (called == 0 && azn_attrlist_get_entry_string_value(out, kErrcodeAttribute, 0, &value) == 0 &&
            value != nullptr) {
            // The code is hexadecimal text: "1a" becomes 26.
            status = std::strtoul(value, nullptr, 16);
            azn_release_string(&value);
        }
        if (results != nullptr &&
            azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, 0, &value) == 0 && value != nullptr) {
            *results = value;
            azn_release_string(&value);
        }
        azn_attrlist_delete(&out);
        azn_attrlist_delete(&in);
        azn_creds_delete(&creds);
        return status;
    }

private:
    // Frees the response as well as reading it, so the caller must not use the pointer afterwards.
    // A null messages pointer discards the texts but still frees.
    static void collect(ytadmin_response* response, std::vector<std::string>* messages) {
        for (unsigned long i = 0; i < ytadmin_response_getcount(response); ++i)
            if (messages != nullptr) messages->emplace_back(ytadmin_response_getmessage(response, i));
        ytadmin_free(response);
    }

    std::string store_;
};

}  // namespace

// An empty directory makes openSession create its context by the API's default route; otherwise
// the context is created for the given store.
std::unique_ptr<KxClusterTransport> kx_cluster_daemon_transport(const std::string& storeDirectory) {
    return std::make_unique<DaemonTransport>(storeDirectory);
}

KxClusterMgr* KxClusterMgr::processManager() { return g_processManager.load(); }
void KxClusterMgr::setProcessManager(KxClusterMgr* manager) { g_processManager.store(manager); }

// Does no input or output. An empty file name and a null transport are both accepted here, and
// initialize fills them in.
KxClusterMgr::KxClusterMgr(std::string configFile, std::unique_ptr<KxClusterTransport> transport)
    : configFile_(std::move(configFile)), transport_(std::move(transport)), notified_(true, 99) {}

// shutdown returns at once when the manager is not initialised, so the thread is waited for again
// here. It must have ended before the members go, because run uses them to its last step.
KxClusterMgr::~KxClusterMgr() {
    shutdown();
    waitForExit();
    if (processManager() == this) setProcessManager(nullptr);
}

// Returns 0 at once when already initialised. On failure initialised_ stays false, so the other
// operations refuse to work and the call can be repeated. A file without an "is-master" entry is
// no failure: the manager counts as initialised but not configured, and synchroniseWithMaster then
// has nothing to do.
unsigned long KxClusterMgr::initialize() {
    if (initialised_) return 0;
    {
        // State left by an earlier shutdown would otherwise make the next restart stop at its
        // first check of shutdownRequested_.
        ZConditionLock_7_0_0 hold(condition_);
        ripple_ = false;
        shutdownRequested_ = false;
        restarting_ = false;
        notified_.clear(true);
    }
    if (configFile_.empty() && config_file_path != nullptr) configFile_ = config_file_path;
    // A transport given to the constructor is kept; the daemon's own is built only when there is
    // none, and after the configuration path is settled because the store directory is derived
    // from it.
    if (transport_ == nullptr) transport_ = kx_cluster_daemon_transport(webadmin_channel_store_directory(configFile_.c_str()));
    unsigned long status = 0;
    // Cleared so that a value left by an earlier call is not reported as the cause; if the open
    // fails without setting errno, the message shows EIO.
    errno = 0;
    stanzaFile* reader = stzFileOpen(configFile_.c_str(), STZ_FLAG_READ, &status);
    if (reader == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0154E, configFile_.c_str(),
                   errno != 0 ? errno : EIO);
        return STZ_E_OPEN_FAILED;
    }
    configured_ = stzMoveEntry(reader, kStanza, "is-master") == 1 && reader->key != nullptr;
    stzFileClose(reader);
    if (!configured_) {
        initialised_ = true;
        return 0;
    }
    isMaster_ = false;
    masterName_.clear();
    maxWaitTime_ = 0;
    configVersion_ = 0;
    unsigned char master = 0;
    char* name = nullptr;
    uint16_t wait = 0;
    int64_t version = 0;
    // The loader writes through these pointers into locals, and the members are set only after the
    // whole load has succeeded. The string it returns is freed here on both paths.
    config_item_t rows[] = {{CONFIG_TYPE_BOOL_BYTE, kStanza, "is-master", &master, 0, 0},
                            {CONFIG_TYPE_STRING_OR_NULL, kStanza, "master-name", &name, 1, 1},
                            {CONFIG_TYPE_PORT, kStanza, "max-wait-time", &wait, 0, 0},
                            {CONFIG_TYPE_INT64, kStanza, "config-version", &version, 1, 1}};
    if (!config_item_load(configFile_.c_str(), rows, sizeof rows / sizeof rows[0])) {
        std::free(name);
        return QNFYT0166E;
    }
    isMaster_ = master != 0;
    if (name != nullptr) masterName_ = name;
    std::free(name);
    maxWaitTime_ = wait;
    configVersion_ = static_cast<uint64_t>(version);
    // A master may leave out the name, but any other member needs it to know where to fetch its
    // configuration.
    if (!isMaster_ && masterName_.empty()) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, kStanza, "master-name");
        return QNFYT0166E;
    }
    status = loadAdminConfiguration();
    if (status == 0) initialised_ = true;
    return status;
}

// Keeps the administrator's password in adminPassword_ until shutdown and wipes the local copy on
// both paths. The names come from the global configuration, with unset ones stored as empty
// strings, so that configuration must be loaded before initialize is called.
unsigned long KxClusterMgr::loadAdminConfiguration() {
    std::vector<std::string> messages;
    std::string password;
    const char* stanza = BEXA_configured != 0 ? "bexa-registry" : "ldap";
    if (!transport_->adminPassword(configFile_, stanza, &password, &messages)) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0404E);
        for (const std::string& m : messages) KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0445E, m.c_str());
        wipe(password);
        return QNFAD0404E;
    }
    adminPassword_ = password;
    wipe(password);
    adminUser_ = kxcfg.aznapi_configuration_kv_user_name != nullptr ? kxcfg.aznapi_configuration_kv_user_name : "";
    serverName_ = kxcfg.aznapi_configuration_azn_server_name != nullptr ? kxcfg.aznapi_configuration_azn_server_name : "";
    domain_ = kxcfg.manager_management_domain != nullptr ? kxcfg.manager_management_domain : "";
    return 0;
}

// Order matters here: the request is set and broadcast under the lock, the lock is released, and
// only then is the thread waited for. A restart inside waitFor needs the lock back before it can
// see the request and leave, so waiting with the lock held would block both sides.
unsigned long KxClusterMgr::shutdown() {
    if (!initialised_) return 0;
    initialised_ = false;
    masterName_.clear();
    {
        ZConditionLock_7_0_0 hold(condition_);
        shutdownRequested_ = true;
        condition_.broadcast();
    }
    waitForExit();
    // Wiped after the thread has ended, since a restart that is just beginning still opens its
    // session with this password.
    wipe(adminPassword_);
    return 0;
}

// The status pointer must not be null: it is written on success as well. A null session goes with
// QNFAD0435E, and the cause has already been logged.
std::unique_ptr<KxAdminSession> KxClusterMgr::createAdminContext(unsigned long* status) {
    std::string why;
    std::unique_ptr<KxAdminSession> session = transport_->openSession(adminUser_, adminPassword_, domain_, &why);
    *status = 0;
    if (session == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0434E, adminUser_.c_str(), why.c_str());
        *status = QNFAD0435E;
    }
    return session;
}

// The task's own status is not passed on: any failure is logged with the returned text and becomes
// QNFAD0438E. The results are handed over in both cases.
unsigned long KxClusterMgr::executeLocal(const std::string& command, std::string* results) {
    std::string text;
    const unsigned long status = transport_->localTask(adminUser_, command, &text);
    if (results != nullptr) *results = text;
    if (status == 0) return 0;
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0432E, command.c_str(), "local",
               text.empty() ? "NULL" : text.c_str());
    return QNFAD0438E;
}

// The caller's lines are replaced on success and left alone on failure. A failure is logged with
// the answer and the reason joined, so answer "a" and reason "b" read "a b", and it is returned as
// QNFAD0433E whatever the cause.
unsigned long KxClusterMgr::executeRemote(KxAdminSession& session, const std::string& server,
                                          const std::string& command, std::vector<std::string>* lines) {
    std::vector<std::string> answer;
    std::string why;
    if (session.performTask(server, command, &answer, &why)) {
        if (lines != nullptr) *lines = std::move(answer);
        return 0;
    }
    std::string text = joined(answer, " ");
    if (!why.empty()) text += (text.empty() ? "" : " ") + why;
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0432E, command.c_str(), server.c_str(),
               text.c_str());
    return QNFAD0433E;
}

// The version is a modification time, the newest among the ".xml" files of the junction directory
// and the configuration file. With junction files at 1000 and 1700 and a configuration file at
// 1500, the version is 1700. A directory that is unset or cannot be opened is left out, and the
// status is still 0.
unsigned long KxClusterMgr::getMasterVersion(uint64_t* version) const {
    if (!initialised_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0447E);
        return QNFAD0447E;
    }
    uint64_t newest = 0;
    const char* directory = kxcfg.junction_junction_db;
    if (DIR* dir = directory != nullptr ? opendir(directory) : nullptr) {
        while (const dirent* entry = readdir(dir)) {
            const size_t n = std::strlen(entry->d_name);
            // The length check comes first because the comparison starts four characters before
            // the end, which for a shorter name would lie in front of the string.
            if (n < 4 || std::strcmp(entry->d_name + n - 4, ".xml") != 0) continue;
            struct stat st {};
            const std::string path = std::string(directory) + "/" + entry->d_name;
            if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_mtime) > newest)
                newest = static_cast<uint64_t>(st.st_mtime);
        }
        closedir(dir);
    }
    struct stat st {};
    if (stat(configFile_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_mtime) > newest)
        newest = static_cast<uint64_t>(st.st_mtime);
    *version = newest;
    return 0;
}

// Loads the whole file, changes one entry and stores it again, turning the exceptions of the file
// class into logged errors.
unsigned long KxClusterMgr::storeConfigVersion(uint64_t version) {
    try {
        ZStanzaFileProperties_7_0_0 file;
        file.load(configFile_, ZStanzaFileProperties_7_0_0::kRefuseMalformedLines);
        // Looked up before setValue, which creates the entry; asked afterwards the answer would be
        // yes each time and a new entry would get no warning comment.
        const bool existed = file.exists(kStanza, "config-version");
        file.setValue(kStanza, "config-version", std::to_string(static_cast<long>(version)), false);
        if (!existed) file.addEntryComment(kStanza, "config-version", kVersionComment);
        file.store(configFile_);
    } catch (const ZIOException_7_0_0& e) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0154E, configFile_.c_str(), e.errnum());
        return QNFAD0438E;
    } catch (const ZInvalidDataException_7_0_0& e) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0197E, configFile_.c_str(),
                   static_cast<int>(e.line()), e.data().c_str());
        return QNFAD0438E;
    } catch (const ZException_7_0_0&) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
        return QNFAD0438E;
    }
    // Set after the store, so a failed write leaves the version in memory equal to the last one
    // recorded.
    configVersion_ = version;
    return 0;
}

// Only starts the restart: 0 means the thread is running, not that any member has restarted. Later
// failures appear in the log alone. A second call during a restart is refused with QNFAD0441E.
unsigned long KxClusterMgr::restartCluster(bool ripple) {
    if (!initialised_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0447E);
        return QNFAD0447E;
    }
    if (!isMaster_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0439E);
        return QNFAD0439E;
    }
    // The lock makes the test and the setting of restarting_ one step, so two callers cannot both
    // start a thread. Waiting below for an earlier thread while holding it does not block that
    // thread: restarting_ is seen as false only after run has given up the lock for the last time.
    ZConditionLock_7_0_0 hold(condition_);
    if (restarting_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0441E);
        return QNFAD0441E;
    }
    // A restart that has ended may still be leaving its thread.
    waitForExit();
    restarting_ = true;
    ripple_ = ripple;
    // The new thread begins by taking the lock, so it does nothing until this method returns; the
    // flag is taken back if no thread could be started.
    const int rc = start();
    if (rc != 0) {
        restarting_ = false;
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0440E, static_cast<unsigned long>(rc));
        return QNFAD0439E;
    }
    return 0;
}

// Also answers true before initialize and after shutdown, so true does not prove that a restart
// thread exists.
bool KxClusterMgr::restartInProgress() {
    if (!initialised_) return true;
    ZConditionLock_7_0_0 hold(condition_);
    return restarting_;
}

// A notification outside a restart, or one without a name, is dropped and still answered with 0.
// During a restart the entry becomes true, and the broadcast makes runRestart look at the table
// again.
unsigned long KxClusterMgr::handleNotify(const char* server) {
    if (!initialised_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0447E);
        return QNFAD0447E;
    }
    ZConditionLock_7_0_0 hold(condition_);
    if (restarting_ && server != nullptr) {
        notified_.put(ZUTF8String_7_0_0(server), new bool(true));
        condition_.broadcast();
    }
    return 0;
}

// Holds the lock for the whole restart, giving it up only inside waitFor. Calls to handleNotify,
// restartInProgress or restartCluster therefore block while a command is being sent and get
// through while the restart waits for members.
void KxClusterMgr::run() {
    condition_.lock();
    runRestart();
    // Every end of the restart leaves it finished: an early failure must not
    // keep later restarts refused.
    notified_.clear(true);
    restarting_ = false;
    condition_.unlock();
}

// Runs with the lock held by run. The members go first and this server last, because its own
// restart would end the thread that collects their notifications. A member that refuses the
// command or stays silent is logged and passed over; failing to open the session, list the servers
// or build the version ends the restart.
void KxClusterMgr::runRestart() {
    unsigned long status = 0;
    std::unique_ptr<KxAdminSession> session = createAdminContext(&status);
    if (session == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0440E, status);
        return;
    }
    std::vector<std::string> servers;
    status = session->serverList(&servers);
    if (status != 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0440E, status);
        return;
    }
    if (shutdownRequested_) return;
    uint64_t version = 0;
    status = getMasterVersion(&version);
    char text[512];
    size_t size = sizeof text;
    if (status == 0) status = dvw_util_marshal_ulong(version, &size, text);
    if (status != 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0440E, status);
        return;
    }
    // Each member gets the same command, carrying this server's name and the version. With the
    // name "a-vortaned-m" and version 1700 it would read "server restart a-vortaned-m 1700",
    // provided the marshalled number is plain decimal.
    const std::string command = "server restart " + serverName_ + " " + text;
    for (const std::string& member : servers) {
        if (member == serverName_ || member.find(kMemberMark) == std::string::npos) continue;
        std::vector<std::string> lines;
        const unsigned long sent = executeRemote(*session, member, command, &lines);
        if (shutdownRequested_) return;
        // executeRemote has logged the failure, and a member that did not take the command must
        // not be waited for.
        if (sent != 0) continue;
        // A member of another cluster, or one in step already, does not
        // restart.
        if (holds(lines, "QNFAD0429I") || holds(lines, "QNFAD0430I")) continue;
        const ZUTF8String_7_0_0 name(member.c_str());
        // The two modes use the table differently. A ripple restart stores nothing itself and
        // takes the mere presence of a name as its notification; the other mode stores false for
        // each member told to restart and waits for all of them after the loop.
        if (!ripple_) {
            // A member that said so already stays noted as back.
            if (notified_.find(name) == nullptr) notified_.put(name, new bool(false));
            continue;
        }
        // The next member is not told to restart until this one is back or its time is up. Any
        // broadcast ends the wait, so the name is looked up again, and a wake-up for another
        // server starts a new full wait.
        while (notified_.find(name) == nullptr) {
            const int rc = condition_.waitFor(maxWaitTime_);
            if (shutdownRequested_) return;
            if (rc == ETIMEDOUT && notified_.find(name) == nullptr) {
                KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0442E, member.c_str());
                break;
            }
        }
    }
    if (!ripple_) {
        for (;;) {
            // The list is rebuilt on each turn, and an empty one, also when no member had to
            // restart, ends the wait at once. The limit runs from the latest wake-up: with a limit
            // of 60, a notification at 50 gives the remaining members until 110.
            std::vector<std::string> waiting = stillWaiting(notified_);
            if (waiting.empty()) break;
            const int rc = condition_.waitFor(maxWaitTime_);
            if (shutdownRequested_) return;
            if (rc != ETIMEDOUT) continue;
            // Read again after the time-out, since the last notification may have come in before
            // the lock was regained; the message then names only members that are really absent.
            waiting = stillWaiting(notified_);
            if (!waiting.empty())
                KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0442E, joined(waiting, ",").c_str());
            break;
        }
    }
    notified_.clear(true);
    restarting_ = false;
    status = executeLocal("server restart");
    if (status != 0) KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0440E, status);
}

// Version 0 means the caller does not know the master's version, so the master is asked and
// nothing is copied if it matches the recorded one. Any other value skips both the question and
// the comparison. On a master, or without a cluster configuration, the call does nothing and
// returns 0.
unsigned long KxClusterMgr::synchroniseWithMaster(uint64_t version, bool restart) {
    if (!initialised_) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0447E);
        return QNFAD0447E;
    }
    if (!configured_ || isMaster_) return 0;
    if (version == 0) {
        unsigned long status = 0;
        std::unique_ptr<KxAdminSession> session = createAdminContext(&status);
        if (session == nullptr) return status;
        std::vector<std::string> lines;
        status = executeRemote(*session, masterName_, "cluster last-modified", &lines);
        if (status != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            return status;
        }
        if (lines.empty()) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0436E, "cluster last-modified", "NULL");
            return QNFAD0433E;
        }
        std::string first = lines.front();
        // Keeps the first line only: "1700\nmore" gives "1700". Without a line break, find returns
        // npos and the whole text is kept.
        first = first.substr(0, first.find('\n'));
        unsigned long master = 0;
        status = dvw_util_unmarshal_ulong(first.c_str(), &master);
        if (status != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0436E, "cluster last-modified",
                       first.c_str());
            return status;
        }
        // The test is for equality, so an older version on the master is fetched just like a newer
        // one. When they match, the master is only notified under this server's name, and that
        // call's status is the result.
        if (master == configVersion_) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_notice, QNFAD0437I, master);
            status = executeRemote(*session, masterName_, "cluster notify " + serverName_, nullptr);
            if (status != 0) KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0438E);
            return status;
        }
        version = master;
    }
    // Each step runs only if the one before succeeded. The version is recorded after the copy, so
    // a failed copy leaves the old number and the next comparison still finds a difference; the
    // restart comes last, when both are in place.
    unsigned long status = executeLocal("server sync " + masterName_);
    if (status == 0) status = storeConfigVersion(version);
    if (status == 0 && restart) status = executeLocal("server restart");
    return status;
}
