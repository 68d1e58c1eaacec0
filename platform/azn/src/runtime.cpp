// The runtime's process-wide state: initialisation from the configuration
// file, the current policy snapshot, plug-ins and update callbacks.
//
// Decisions read the snapshot through one atomic pointer and take no lock. A
// reload builds a new snapshot and swaps the pointer; the replaced one is
// freed once every reader that could have seen it is gone. Readers announce
// themselves in one of two sets of counters; the reloader sends new readers
// to the other set and waits for the first to drain, twice, so that a reader
// registered in either set before the swap has left (the scheme of sleepable
// read-copy-update). Every decision of every thread announces itself, so a
// set is one counter per cache line, each thread counting on its own line:
// readers on different cores never write the same memory.
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "credential.h"
#include "kv/kv_account.h"
#include "exported_creds.h"
#include "kv/kv_stanza_doc.h"
#include "plugin_loader.h"
#include "policy_source.h"
#include "reports.h"
#include "runtime_state.h"

namespace kvazn {

bool userAttributes(const Snapshot& snapshot, std::string_view name, AttrList& attrs);

namespace {

constexpr const char* kVersion = "KV Local Policy Runtime 7.0.0";
constexpr const char* kErrorAttribute = "azn_init_error";
constexpr const char* kConfigStanza = "aznapi-configuration";

struct Lockout {
    unsigned failures = 0;
    std::time_t lockedUntil = 0;
};

struct alignas(64) ReaderCount {
    std::atomic<long> value{0};
};
constexpr unsigned kReaderLines = 32;
using ReaderSet = ReaderCount[kReaderLines];

// Threads take the lines in turn, so that the first threads of a process
// each count on a line of their own.
unsigned readerLineOfThisThread() {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kReaderLines;
    return mine;
}

struct Runtime {
    // Initialisation, reload, registration. Recursive, so that a plug-in may
    // call the runtime from its initialisation. Never taken while holding a
    // SnapshotGuard: a reloader holds it while it waits for the readers.
    std::recursive_mutex mutex;
    std::mutex lockoutMutex;  // the lock-out counts; held only briefly
    std::atomic<bool> initialized{false};
    // Read by every decision: on a line that the locks above never write.
    alignas(64) std::atomic<const Snapshot*> current{nullptr};  // owned
    // Counts the replacements of `current`; moved on only after the swap,
    // so a reader that sees a new count finds the new snapshot too.
    std::atomic<unsigned long> generation{0};
    std::atomic<unsigned> readerSlot{0};
    ReaderSet readers[2];
    PerminfoFilter filter;
    std::shared_ptr<PolicySource> source;
    Bytes key;
    std::vector<Plugin> plugins;
    std::map<azn_policy_update_h_t, std::pair<azn_policy_update_cb_t, void*>> callbacks;
    azn_policy_update_h_t nextCallback = 1;
    unsigned maxFailedLogins = 5;
    long lockoutSeconds = 300;
    // Following the store's changes: the stanza files are polled every
    // "cache-refresh-interval" seconds, a directory tells of its changes;
    // either way a change reloads the store, so that edits with policyctl
    // reach a running server.
    long refreshSeconds = 0;
    std::unique_ptr<ChangeFollower> follower;
    std::map<std::string, Lockout> lockouts;
    std::string lastError;
};

Runtime& runtime() {
    static Runtime* instance = new Runtime;  // never destroyed: plug-ins may call in during exit
    return *instance;
}

// Called with the mutex held (one reloader at a time).
void waitForReaders(Runtime& rt) {
    for (int phase = 0; phase < 2; ++phase) {
        const unsigned slot = rt.readerSlot.load();
        rt.readerSlot.store(1 - slot);
        // A reader leaves from the line it entered on, so no line of the
        // set ever counts below zero: the set is empty when each line is.
        for (ReaderCount& line : rt.readers[slot])
            while (line.value.load() != 0) std::this_thread::yield();
    }
}

// Publishes the next snapshot (nullptr at shutdown) and frees the one it
// replaces. Called with the mutex held.
void replaceSnapshot(Runtime& rt, std::unique_ptr<const Snapshot> next) {
    const Snapshot* old = rt.current.exchange(next.release());
    rt.generation.fetch_add(1);
    if (old == nullptr) return;
    waitForReaders(rt);
    delete old;
}

// Reloads on a change the source told of. A store caught half-written
// fails to load and keeps the last good snapshot.
void reloadOnChange() {
    if (azn_policy_reload() != 0) kvazn::report(kv_azn_report_reload_failed, "", lastError());
}

const char* stringValue(const AttrList& list, const char* name) {
    const std::string* value = list.string(name);
    return value != nullptr ? value->c_str() : nullptr;
}

bool loadSnapshot(Runtime& rt, std::unique_ptr<const Snapshot>& out) {
    PolicyStore store;
    std::vector<RefusedObject> refused;
    std::string error;
    if (rt.source == nullptr || !rt.source->load(store, refused, error)) {
        rt.lastError = rt.source == nullptr ? "no policy store" : error;
        return false;
    }
    for (const auto& r : refused) kvazn::report(kv_azn_report_object_refused, r.where, r.message);
    out = std::make_unique<const Snapshot>(std::move(store));
    return true;
}

void unloadAll(Runtime& rt) {
    for (auto& plugin : rt.plugins) {
        if (plugin.started && plugin.shutdown != nullptr) plugin.shutdown();
        unloadPlugin(plugin);
    }
    rt.plugins.clear();
}

azn_status_t failInit(Runtime& rt, AttrList* info, const std::string& message, unsigned major, unsigned minor) {
    rt.lastError = message;
    if (info != nullptr) info->add(kErrorAttribute, message);
    unloadAll(rt);
    return status(major, minor);
}

Plugin* findPlugin(Runtime& rt, Plugin::Kind kind, std::string_view id) {
    for (auto& p : rt.plugins)
        if (p.kind == kind && p.id == id) return &p;
    return nullptr;
}

// "<id> = <definition>" as the initialisation data carries it.
bool splitDefinition(const std::string& text, std::string& id, std::string& value) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    id = text.substr(0, eq);
    value = text.substr(eq + 1);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    while (!id.empty() && id.front() == ' ') id.erase(0, 1);
    return !id.empty();
}

void callUpdateCallbacks(Runtime& rt) {
    std::vector<std::pair<azn_policy_update_cb_t, void*>> calls;
    {
        std::lock_guard lock(rt.mutex);
        for (const auto& [handle, call] : rt.callbacks) calls.push_back(call);
    }
    // Called without the lock, so that a callback may query the policy or
    // unregister itself.
    for (const auto& [callback, context] : calls) callback(context);
}

unsigned passwordRuleMinor(kvreg::PasswordViolation violation) {
    switch (violation) {
        case kvreg::PasswordViolation::none: return 0;
        case kvreg::PasswordViolation::tooShort: return AZN_MINOR_PASSWORD_TOO_SHORT;
        case kvreg::PasswordViolation::tooManyRepeated: return AZN_MINOR_PASSWORD_REPEATED;
        case kvreg::PasswordViolation::tooFewAlpha: return AZN_MINOR_PASSWORD_FEW_ALPHA;
        case kvreg::PasswordViolation::tooFewOther: return AZN_MINOR_PASSWORD_FEW_OTHER;
        case kvreg::PasswordViolation::spaces: return AZN_MINOR_PASSWORD_SPACES;
        case kvreg::PasswordViolation::sameAsOld: return AZN_MINOR_PASSWORD_REUSED;
    }
    return AZN_MINOR_PASSWORD_REUSED;
}

bool isRegistryService(std::string_view id) {
    return id == "ZEL_REG_ENT_SVC" || id == "ZKN_AZN_REGISTRY_ENT_SVC";
}

// The registry entitlement service: each query value names a user, one
// separator character and a policy name; the answer lists "policy:value"
// under the name as asked. A user is named by its registry ID, or by its
// user name followed by ":" (the plug-in's concurrent-session policy asks
// that way).
azn_status_t registryEntitlements(const Snapshot& snapshot, const AttrList& query, AttrList& out) {
    const AttrEntry* entry = query.find(azn_ent_registry_get_policy);
    if (entry == nullptr) return 0;
    const auto answer = [&](const kvreg::User& user, const std::string& asked, const std::string& policy) {
        for (const auto& [name, policyValue] : user.policies) {
            if (name == policy) out.add(asked, name + ":" + policyValue);
        }
    };
    for (const auto& value : entry->values) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) continue;
        const kvreg::User* byId = nullptr;
        for (const auto& user : snapshot.store().registry.users()) {
            const std::string& id = user.registryId;
            if (id.empty() || text->size() <= id.size() + 1 || text->compare(0, id.size(), id) != 0) continue;
            byId = &user;
            break;
        }
        if (byId != nullptr) {
            answer(*byId, byId->registryId, text->substr(byId->registryId.size() + 1));
            continue;
        }
        const size_t colon = text->find(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = text->substr(0, colon);
        for (const auto& user : snapshot.store().registry.users()) {
            if (user.name != name) continue;
            answer(user, name, text->substr(colon + 1));
            break;
        }
    }
    return 0;
}

azn_status_t extAttrEntitlements(const Snapshot& snapshot, const AttrList& query, AttrList& out) {
    // "OBJ" asks for the attributes that govern an object: its own POP's or
    // the one it inherits (objects carry no attributes of their own here).
    const char* object = stringValue(query, "POP");
    const bool byObject = object == nullptr && query.find("OBJ") != nullptr;
    if (byObject) object = stringValue(query, "OBJ");
    if (object == nullptr || !validObjectName(object))
        return status(AZN_S_INVALID_PROTECTED_RESOURCE, AZN_MINOR_INVALID_OBJECT_NAME);
    const char* mustExist = byObject ? nullptr : stringValue(query, "MUST_EXIST");
    const bool exact = mustExist != nullptr && std::strcmp(mustExist, "1") == 0;
    const Pop* pop = exact ? snapshot.popAttachedTo(object) : snapshot.effectivePop(object);
    if (pop == nullptr) return exact ? status(AZN_S_FAILURE, AZN_MINOR_NO_POLICY) : 0;
    for (const auto& [name, value] : pop->attributes) out.add(name, value);
    return 0;
}

// The default service: the objects strictly below a branch that the
// credential may use with every one of the required operations.
azn_status_t portalObjectEntitlements(const Snapshot& snapshot, const CredAttrs& creds, const AttrList& query,
                                      const PerminfoFilter& filter, AttrList& out) {
    const char* branch = stringValue(query, azn_ent_svc_kv_pobj_path);
    const char* operations = stringValue(query, azn_ent_svc_kv_pobj_reqd_ops);
    if (branch == nullptr || !validObjectName(branch))
        return status(AZN_S_INVALID_PROTECTED_RESOURCE, AZN_MINOR_INVALID_OBJECT_NAME);
    if (operations == nullptr || *operations == '\0')
        return status(AZN_S_INVALID_OPERATION, AZN_MINOR_INVALID_OPERATION);
    const PolicyStore& store = snapshot.store();
    std::set<std::string> names;
    for (const auto& o : store.objects) names.insert(o.name);
    for (const auto& [o, n] : store.aclAttach) names.insert(o);
    for (const auto& [o, n] : store.popAttach) names.insert(o);
    const std::string prefix = std::strcmp(branch, "/") == 0 ? std::string("/") : std::string(branch) + "/";
    const std::time_t now = std::time(nullptr);
    const PrincipalKey who(creds);
    for (const auto& name : names) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        AttrList scratch;
        const DecisionResult result = decide(snapshot, creds, who, name, operations, nullptr, filter, now, scratch);
        if (result.status == 0 && result.permission == AZN_C_PERMITTED) out.add(azn_ent_svc_kv_pobj_matches, name);
    }
    return 0;
}

}  // namespace

SnapshotGuard::SnapshotGuard() {
    Runtime& rt = runtime();
    slot_ = rt.readerSlot.load();
    line_ = readerLineOfThisThread();
    rt.readers[slot_][line_].value.fetch_add(1);
    snapshot_ = rt.current.load();
}

SnapshotGuard::~SnapshotGuard() { runtime().readers[slot_][line_].value.fetch_sub(1); }

bool initialized() { return runtime().initialized.load(std::memory_order_acquire); }

const Bytes& pacKey() { return runtime().key; }
std::string lastError() {
    std::lock_guard lock(runtime().mutex);
    return runtime().lastError;
}

void addPluginEntitlements(azn_creds_h_t creds, AttrList& attrs) {
    // The plug-in list changes only while the runtime starts or stops.
    for (Plugin& plugin : runtime().plugins) {
        if (plugin.kind != Plugin::kEntitlement || !plugin.started || plugin.entitlements == nullptr) continue;
        azn_attrlist_h_t out = 0;
        if (plugin.entitlements(creds, plugin.id.c_str(), 0, &out) == 0) {
            if (const ListObject* list = out != 0 ? listFromHandle(out) : nullptr) {
                for (const auto& entry : list->list.entries())
                    for (const auto& value : entry.values) attrs.add(entry.name, value);
            }
        }
        if (out != 0) azn_attrlist_delete(&out);
    }
}

namespace {
thread_local unsigned long t_engineDecisions = 0;
}  // namespace

unsigned long engineDecisionsOfThisThread() { return t_engineDecisions; }

}  // namespace kvazn

using namespace kvazn;

extern "C" {

azn_status_t azn_init_set_code_set(azn_code_set_t code_set) {
    // Texts pass through unchanged; only the two known sets are accepted.
    return code_set == AZN_CODE_SET_UTF8 || code_set == AZN_CODE_SET_LOCAL ? 0 : status(AZN_S_INVALID_CODE_SET);
}

azn_status_t azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    Runtime& rt = runtime();
    std::lock_guard lock(rt.mutex);
    if (rt.initialized.load()) return status(AZN_S_ALREADY_INITIALIZED);
    ListObject* data = listFromHandle(init_data);
    if (data == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    ListObject* info = nullptr;
    if (init_info != nullptr) {
        if (*init_info == 0) *init_info = newListHandle();
        info = listFromHandle(*init_info);
        if (info == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    }
    AttrList* infoList = info != nullptr ? &info->list : nullptr;
    const AttrList& in = data->list;

    kvreg::StanzaDoc config;
    const char* cfgFile = stringValue(in, azn_init_cfg_file);
    if (cfgFile != nullptr) {
        std::string message;
        unsigned line = 0;
        if (!kvreg::readStanzaDoc(cfgFile, false, config, message, line))
            return failInit(rt, infoList, std::string(cfgFile) + ":" + std::to_string(line) + ": " + message,
                            AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
    }
    const char* dbFile = stringValue(in, azn_init_db_file);
    {
        std::string why;
        rt.source = openConfiguredPolicySource(cfgFile != nullptr ? cfgFile : "", config,
                                               dbFile != nullptr ? dbFile : "", why, true);
        if (rt.source == nullptr) return failInit(rt, infoList, why, AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
    }

    std::string keyFile = configValue(config, kConfigStanza, "credential-key-file");
    if (keyFile.empty()) keyFile = rt.source->homeDirectory() + "/credential.key";
    else if (keyFile.front() != '/' && cfgFile != nullptr) keyFile = directoryOf(cfgFile) + "/" + keyFile;
    rt.key.clear();
    std::string keyError;
    // Without a key, credentials cannot be exported or imported, but
    // decisions still work; the caller learns why, to say so.
    if (!readPacKey(keyFile, rt.key, keyError)) {
        rt.key.clear();
        if (infoList != nullptr) infoList->add(azn_init_credential_key_error, keyError);
    }

    if (std::string text = configValue(config, kConfigStanza, "max-failed-logins"); !text.empty())
        rt.maxFailedLogins = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    if (std::string text = configValue(config, kConfigStanza, "lockout-seconds"); !text.empty())
        rt.lockoutSeconds = std::strtol(text.c_str(), nullptr, 10);
    rt.refreshSeconds = 0;
    if (std::string text = configValue(config, kConfigStanza, "cache-refresh-interval");
        !text.empty() && text != "disable") {
        char* end = nullptr;
        long seconds = std::strtol(text.c_str(), &end, 10);
        if (text == "default") seconds = 600;
        else if (end == nullptr || *end != '\0' || seconds <= 0 || seconds > 86400)
            return failInit(rt, infoList, std::string(cfgFile) + ": bad cache-refresh-interval '" + text + "'",
                            AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
        rt.refreshSeconds = seconds;
    }

    rt.filter = PerminfoFilter{};
    if (const AttrEntry* names = in.find(azn_init_set_perminfo_attrs)) {
        for (const auto& value : names->values) {
            if (const auto* name = std::get_if<std::string>(&value)) {
                rt.filter.names.insert(*name);
                if (*name == azn_perminfo_pop_ext_attrs) rt.filter.allPopAttributes = true;
            }
        }
    }

    std::unique_ptr<const Snapshot> snapshot;
    if (!loadSnapshot(rt, snapshot)) return failInit(rt, infoList, rt.lastError, AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);

    // Plug-ins: configuration stanzas, then definitions in the initialisation data.
    std::vector<Plugin> defined;
    auto define = [&](const std::string& id, const std::string& value, Plugin::Kind kind, std::string& error) {
        Plugin plugin;
        if (!parsePluginDefinition(id, value, kind, plugin, error)) return false;
        defined.push_back(std::move(plugin));
        return true;
    };
    std::string error;
    static const std::pair<const char*, Plugin::Kind> stanzas[] = {
        {"aznapi-authzn-services", Plugin::kAuthzn},
        {"aznapi-entitlement-services", Plugin::kEntitlement},
        {"aznapi-admin-services", Plugin::kAdmin}};
    for (const auto& [stanza, kind] : stanzas) {
        for (const auto& s : config.stanzas) {
            if (s.name != stanza) continue;
            for (const auto& e : s.entries) {
                if (kind == Plugin::kEntitlement && (isRegistryService(e.key) || e.key == "AZN_ENT_EXT_ATTR"))
                    continue;  // built in
                if (!define(e.key, e.value, kind, error))
                    return failInit(rt, infoList, std::string(cfgFile) + ":" + std::to_string(e.line) + ": " + error,
                                    AZN_S_SVC_LOAD_FAILURE, AZN_MINOR_PLUGIN_LOAD);
            }
        }
    }
    static const std::pair<const char* const*, Plugin::Kind> initNames[] = {{&azn_init_admin_svc, Plugin::kAdmin},
                                                                          {&azn_init_ent_svc, Plugin::kEntitlement}};
    for (const auto& [name, kind] : initNames) {
        const AttrEntry* entry = in.find(*name);
        if (entry == nullptr) continue;
        for (const auto& value : entry->values) {
            const auto* text = std::get_if<std::string>(&value);
            std::string id, definition;
            const bool parsed = text != nullptr && splitDefinition(*text, id, definition);
            // A module may name a service the runtime has built in: it is
            // served here, not loaded.
            if (parsed && kind == Plugin::kEntitlement && (isRegistryService(id) || id == "AZN_ENT_EXT_ATTR"))
                continue;
            if (!parsed || !define(id, definition, kind, error))
                return failInit(rt, infoList,
                                "bad service definition in " + std::string(*name) + ": " + (text ? *text : ""),
                                AZN_S_SVC_LOAD_FAILURE, AZN_MINOR_PLUGIN_LOAD);
        }
    }

    rt.plugins.clear();
    for (auto& plugin : defined) {
        // The runtime's own trace administration is not a library here.
        // Callers name it in either case ("AZN_ADMIN_SVC_TRACE" in the
        // plug-in daemon's start-up).
        if (plugin.kind == Plugin::kAdmin && strcasecmp(plugin.id.c_str(), azn_admin_svc_trace) == 0) continue;
        if (plugin.kind == Plugin::kAdmin && !loadPlugin(plugin, error)) {
            // An administration service that cannot be loaded only means that
            // its tasks are not available; decisions do not depend on it. The
            // caller finds why in the result list and reports it its own way.
            rt.lastError = error;
            if (infoList != nullptr) infoList->add(kErrorAttribute, error);
            continue;
        }
        if (plugin.handle == nullptr && !loadPlugin(plugin, error))
            return failInit(rt, infoList, error, AZN_S_SVC_LOAD_FAILURE,
                            error.find("entry point") != std::string::npos ? AZN_MINOR_PLUGIN_SYMBOL
                                                                          : AZN_MINOR_PLUGIN_LOAD);
        rt.plugins.push_back(std::move(plugin));
    }

    replaceSnapshot(rt, std::move(snapshot));
    rt.initialized.store(true, std::memory_order_release);

    // The plug-ins start once the runtime answers calls, since they may call
    // it. Their start-up data is the caller's, with the server's name added
    // when the caller gave none.
    AttrList startup = in;
    if (startup.find(azn_server_name) == nullptr) {
        const std::string name = configValue(config, kConfigStanza, "azn-server-name");
        if (!name.empty()) startup.add(azn_server_name, name);
    }
    azn_attrlist_h_t startupData = newListHandle(std::move(startup));
    for (auto& plugin : rt.plugins) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(plugin.library.c_str()));
        for (auto& arg : plugin.args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        azn_attrlist_h_t pluginInfo = newListHandle();
        azn_status_t st = plugin.initialize(static_cast<int>(argv.size() - 1), argv.data(), startupData, &pluginInfo);
        if (ListObject* pi = listFromHandle(pluginInfo); pi != nullptr && infoList != nullptr) {
            for (const auto& e : pi->list.entries())
                for (const auto& v : e.values) infoList->add(e.name, v);
        }
        azn_attrlist_delete(&pluginInfo);
        plugin.started = st == 0;
        if (st != 0 && plugin.kind == Plugin::kAdmin) {
            // An administration service that does not start keeps answering
            // what it can (its own "no such task" at least); decisions do not
            // depend on it. The caller finds it in the result list.
            char code[24];
            snprintf(code, sizeof code, "0x%lx", st);
            rt.lastError = "administration service '" + plugin.id + "' failed to initialise (" + code + ")";
            if (infoList != nullptr) infoList->add(kErrorAttribute, rt.lastError);
            continue;
        }
        if (st != 0) {
            azn_attrlist_delete(&startupData);
            rt.initialized.store(false);
            replaceSnapshot(rt, nullptr);
            return failInit(rt, infoList, "plug-in '" + plugin.id + "' failed to initialise", AZN_S_SVC_INITIALIZATION_FAILURE,
                            azn_error_minor(st));
        }
    }
    azn_attrlist_delete(&startupData);
    if (infoList != nullptr) infoList->add(azn_svc_version, std::string(kVersion));
    rt.follower = rt.source->follow(rt.refreshSeconds, reloadOnChange);
    return 0;
}

azn_status_t azn_policy_last_error(azn_string_t* text) {
    if (text == nullptr) return status(AZN_S_INVALID_STRING_REF);
    *text = dupString(lastError());
    return *text != nullptr ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_shutdown(void) {
    Runtime& rt = runtime();
    // The follower reloads under the mutex: stop it before taking the mutex.
    {
        std::unique_ptr<ChangeFollower> follower;
        {
            std::lock_guard lock(rt.mutex);
            follower = std::move(rt.follower);
        }
    }
    std::lock_guard lock(rt.mutex);
    if (!rt.initialized.load()) return status(AZN_S_API_UNINITIALIZED);
    rt.initialized.store(false, std::memory_order_release);
    unloadAll(rt);
    replaceSnapshot(rt, nullptr);
    rt.callbacks.clear();
    {
        std::lock_guard lockouts(rt.lockoutMutex);
        rt.lockouts.clear();
    }
    rt.key.clear();
    return 0;
}

azn_status_t azn_policy_reload(void) {
    Runtime& rt = runtime();
    {
        std::lock_guard lock(rt.mutex);
        if (!rt.initialized.load()) return status(AZN_S_API_UNINITIALIZED);
        std::unique_ptr<const Snapshot> snapshot;
        if (!loadSnapshot(rt, snapshot)) return status(AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
        replaceSnapshot(rt, std::move(snapshot));
    }
    callUpdateCallbacks(rt);
    return 0;
}

unsigned long azn_policy_generation(void) { return runtime().generation.load(); }

azn_status_t azn_register_for_policy_update(void* context, void* reserved2, void* reserved3,
                                            azn_policy_update_cb_t callback, azn_policy_update_h_t* handle) {
    (void)reserved2;
    (void)reserved3;
    Runtime& rt = runtime();
    if (callback == nullptr || handle == nullptr) return status(AZN_S_INVALID_MOD_FUNCTION);
    std::lock_guard lock(rt.mutex);
    if (!rt.initialized.load()) return status(AZN_S_API_UNINITIALIZED);
    *handle = rt.nextCallback++;
    rt.callbacks[*handle] = {callback, context};
    return 0;
}

azn_status_t azn_unregister_for_policy_update(azn_policy_update_h_t handle) {
    Runtime& rt = runtime();
    std::lock_guard lock(rt.mutex);
    if (!rt.initialized.load()) return status(AZN_S_API_UNINITIALIZED);
    return rt.callbacks.erase(handle) == 1 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t object,
                                             azn_const_string_t operation, azn_attrlist_h_t app_context,
                                             int* permission, azn_attrlist_h_t* perminfo) {
    if (permission != nullptr) *permission = AZN_C_NOT_PERMITTED;
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    CredsObject* credentials = credsFromHandle(creds);
    if (credentials == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (object == nullptr) return status(AZN_S_INVALID_PROTECTED_RESOURCE, AZN_MINOR_INVALID_OBJECT_NAME);
    if (operation == nullptr) return status(AZN_S_INVALID_OPERATION, AZN_MINOR_INVALID_OPERATION);
    if (permission == nullptr) return status(AZN_S_INVALID_PERMISSION_REF);
    const ListObject* context = nullptr;
    if (app_context != 0) {
        context = listFromHandle(app_context);
        if (context == nullptr) return status(AZN_S_INVALID_APP_CONTEXT);
    }
    ListObject* info = nullptr;
    azn_attrlist_h_t created = 0;
    if (perminfo != nullptr) {
        if (*perminfo == 0) *perminfo = created = newListHandle();
        info = listFromHandle(*perminfo);
        if (info == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    }
    AttrList scratch;
    AttrList& out = info != nullptr ? info->list : scratch;

    Runtime& rt = runtime();
    // Read before the snapshot is: what is kept under it was decided on
    // that snapshot or a later one.
    const unsigned long generation = rt.generation.load();
    // A decision that only the credential, the object and the operation
    // decide is kept for the credential and its copies, when nothing else
    // was in the permission information the caller gave.
    DecisionMemo* memo = out.empty() ? credentials->memo.load(std::memory_order_acquire) : nullptr;
    if (memo != nullptr && memo->find(generation, object, operation, permission, out)) return 0;
    // The credential may be changed by its owner meanwhile; hold its attributes.
    std::shared_ptr<const AttrList> attrs = credentials->attrs;
    const CredAttrs view(*attrs, credentials->overlay);
    const PrincipalKey* who = credentials->principalKey();
    if (who == nullptr) return status(AZN_S_FAILURE);
    SnapshotGuard guard;  // also keeps the POP alive for the service plug-ins
    const Snapshot* snapshot = guard.get();
    if (snapshot == nullptr) return status(AZN_S_API_UNINITIALIZED);
    ++t_engineDecisions;
    DecisionResult result = decide(*snapshot, view, *who, object, operation, context != nullptr ? &context->list : nullptr,
                                   rt.filter, std::time(nullptr), out);
    if (memo != nullptr && result.repeatable && result.status == 0)
        memo->keep(generation, object, operation, result.permission, out);
    if (result.status == 0 && result.permission == AZN_C_PERMITTED && result.pop != nullptr) {
        // Service plug-ins named by the policy decide after the store and may
        // add their own attributes to the permission information.
        azn_attrlist_h_t handle = info != nullptr ? *perminfo : newListHandle(std::move(scratch));
        for (const auto& id : result.pop->authznServices) {
            Plugin* plugin = findPlugin(rt, Plugin::kAuthzn, id);
            if (plugin == nullptr) {
                result.permission = AZN_C_NOT_PERMITTED;
                result.status = status(AZN_S_SVC_NOT_FOUND);
                break;
            }
            int answer = AZN_C_INDIFFERENT;
            azn_status_t st = plugin->decide(creds, object, operation, app_context, &answer, &handle);
            if (st != 0) {
                result.permission = AZN_C_NOT_PERMITTED;
                result.status = st;
                break;
            }
            if (answer == AZN_C_NOT_PERMITTED) {
                result.permission = AZN_C_NOT_PERMITTED;
                break;
            }
        }
        if (info == nullptr) azn_attrlist_delete(&handle);
    }
    if (result.status != 0 && created != 0) {
        azn_attrlist_delete(perminfo);
    }
    *permission = result.permission;
    return result.status;
}

azn_status_t azn_decision_access_allowed(azn_creds_h_t creds, azn_const_string_t object,
                                         azn_const_string_t operation, int* permission) {
    return azn_decision_access_allowed_ext(creds, object, operation, 0, permission, nullptr);
}

azn_status_t azn_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t service,
                                              azn_attrlist_h_t app_context, azn_attrlist_h_t* entitlements) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    if (entitlements == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    // The default service decides for a credential; the named ones need none.
    CredsObject* credentials = service == nullptr ? credsFromHandle(creds) : nullptr;
    if (service == nullptr && credentials == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    const ListObject* context = app_context != 0 ? listFromHandle(app_context) : nullptr;
    if (app_context != 0 && context == nullptr) return status(AZN_S_INVALID_APP_CONTEXT);
    static const AttrList empty;
    const AttrList& query = context != nullptr ? context->list : empty;
    SnapshotGuard guard;
    if (guard.get() == nullptr) return status(AZN_S_API_UNINITIALIZED);
    const Snapshot& snapshot = *guard.get();

    azn_attrlist_h_t created = 0;
    if (*entitlements == 0) *entitlements = created = newListHandle();
    ListObject* out = listFromHandle(*entitlements);
    if (out == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);

    azn_status_t st;
    if (service == nullptr) {
        std::shared_ptr<const AttrList> attrs = credentials->attrs;
        st = portalObjectEntitlements(snapshot, CredAttrs(*attrs, credentials->overlay), query, runtime().filter,
                                      out->list);
    } else if (isRegistryService(service)) {
        st = registryEntitlements(snapshot, query, out->list);
    } else if (std::strcmp(service, "AZN_ENT_EXT_ATTR") == 0) {
        st = extAttrEntitlements(snapshot, query, out->list);
    } else if (Plugin* plugin = findPlugin(runtime(), Plugin::kEntitlement, service)) {
        st = plugin->entitlements(creds, service, app_context, entitlements);
    } else {
        st = status(AZN_S_INVALID_ENTITLEMENTS_SVC);
    }
    if (st != 0 && created != 0) azn_attrlist_delete(entitlements);
    return st;
}

azn_status_t azn_query_policy(void* reserved1, void* reserved2, azn_attrlist_h_t query, azn_attrlist_h_t* result,
                              azn_attrlist_h_t* extra) {
    (void)reserved1;
    (void)reserved2;
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    const ListObject* in = listFromHandle(query);
    if (in == nullptr || result == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    const char* resources = stringValue(in->list, azn_query_resources);
    const char* subtree = stringValue(in->list, azn_subtree);
    if (resources == nullptr || std::strcmp(resources, "1") != 0) return status(AZN_S_INVALID_QUERY);
    std::string branch = subtree != nullptr ? subtree : "/";
    if (!validObjectName(branch)) return status(AZN_S_INVALID_PROTECTED_RESOURCE, AZN_MINOR_INVALID_OBJECT_NAME);

    SnapshotGuard guard;
    if (guard.get() == nullptr) return status(AZN_S_API_UNINITIALIZED);
    const Snapshot& snapshot = *guard.get();
    const PolicyStore& store = snapshot.store();
    std::set<std::string> names;
    for (const auto& o : store.objects) names.insert(o.name);
    for (const auto& [o, n] : store.aclAttach) names.insert(o);
    for (const auto& [o, n] : store.popAttach) names.insert(o);
    AttrList out;
    for (const auto& name : names) {
        const bool below = branch == "/" || name == branch ||
                           (name.size() > branch.size() && name.compare(0, branch.size(), branch) == 0 &&
                            name[branch.size()] == '/');
        if (!below) continue;
        uint32_t flags = 0;
        if (store.aclAttach.count(name) != 0) flags |= AZN_QUERY_FLAG_ACL;
        if (const auto it = store.popAttach.find(name); it != store.popAttach.end()) {
            flags |= AZN_QUERY_FLAG_POP;
            if (const Pop* pop = store.findPop(it->second); pop != nullptr && !pop->rule.empty())
                flags |= AZN_QUERY_FLAG_RULE;
        }
        Bytes element(sizeof(uint32_t) + name.size() + 1, 0);
        std::memcpy(element.data(), &flags, sizeof flags);
        std::memcpy(element.data() + sizeof flags, name.data(), name.size());
        out.add(azn_query_policy_element, std::move(element));
    }
    *result = newListHandle(std::move(out));
    if (extra != nullptr) *extra = newListHandle();
    return 0;
}

azn_status_t azn_util_password_authenticate2(azn_const_string_t user, azn_const_string_t password,
                                             azn_attrlist_h_t in, azn_attrlist_h_t* info, azn_creds_h_t* creds) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    if (user == nullptr || *user == '\0') return status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_UNKNOWN_USER);
    // An empty password never reaches the registry: some back ends take it
    // as an anonymous bind that succeeds.
    if (password == nullptr || *password == '\0')
        return status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_EMPTY_PASSWORD);
    bool notice = false;
    if (const ListObject* request = in != 0 ? listFromHandle(in) : nullptr) {
        const unsigned long* flag = request->list.ulong(azn_reg_lockout_notice);
        notice = flag != nullptr && *flag != 0;
    }
    Runtime& rt = runtime();
    SnapshotGuard guard;
    if (guard.get() == nullptr) return status(AZN_S_API_UNINITIALIZED);
    const Snapshot& snapshot = *guard.get();
    const kvreg::User* record = snapshot.store().registry.findUser(user);
    const std::time_t now = std::time(nullptr);
    bool locked = false;
    {
        std::lock_guard lock(rt.lockoutMutex);
        auto it = rt.lockouts.find(user);
        locked = it != rt.lockouts.end() && it->second.lockedUntil > now;
    }
    // Every refusal costs one password hash, as a wrong password does: an
    // unknown user or a locked account must not answer faster. The account's
    // states are looked at only after the password proved right: a wrong
    // password never learns whether an account is disabled.
    const bool usable = !locked && record != nullptr && !record->passwordHash.empty();
    const bool good = usable ? kvreg::verifyPassword(password, record->passwordHash)
                             : kvreg::verifyPasswordAgainstNothing(password);
    if (locked)
        return notice ? status(AZN_S_ACCOUNT_LOCKED, AZN_MINOR_ACCOUNT_LOCKED)
                      : status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_LOCKED_QUIETLY);
    {
        std::lock_guard lock(rt.lockoutMutex);
        if (!good) {
            // The minor code is the administrator's (the audit's): every
            // caller answers an unknown name as a wrong password.
            if (record == nullptr) return status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_UNKNOWN_USER);
            Lockout& state = rt.lockouts[user];
            ++state.failures;
            if (rt.maxFailedLogins > 0 && state.failures >= rt.maxFailedLogins) {
                state.lockedUntil = now + rt.lockoutSeconds;
                state.failures = 0;
                return notice ? status(AZN_S_ACCOUNT_LOCKED, AZN_MINOR_ACCOUNT_LOCKED)
                              : status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_LOCKED_BY_FAILURE);
            }
            return status(AZN_S_AUTHENTICATION_FAILURE, AZN_MINOR_BAD_PASSWORD);
        }
        rt.lockouts.erase(user);
    }
    unsigned refusal = 0;
    switch (kvreg::accountStatus(*record, now)) {
        case kvreg::AccountStatus::usable: break;
        case kvreg::AccountStatus::disabled: refusal = AZN_MINOR_ACCOUNT_DISABLED; break;
        case kvreg::AccountStatus::inactivated: refusal = AZN_MINOR_ACCOUNT_INACTIVATED; break;
        case kvreg::AccountStatus::accountExpired: refusal = AZN_MINOR_ACCOUNT_EXPIRED; break;
        case kvreg::AccountStatus::outsideHours: refusal = AZN_MINOR_OUTSIDE_HOURS; break;
        case kvreg::AccountStatus::passwordExpired: refusal = AZN_MINOR_PASSWORD_EXPIRED; break;
    }
    if (refusal != 0 && refusal != AZN_MINOR_PASSWORD_EXPIRED) return status(AZN_S_AUTHENTICATION_FAILURE, refusal);
    if (info != nullptr) {
        AttrList out;
        if (std::time_t expiry = kvreg::passwordWarningExpiry(*record, now); expiry != 0)
            out.add(azn_reg_password_expire_time, std::to_string(static_cast<long long>(expiry)));
        *info = newListHandle(std::move(out));
    }
    if (creds != nullptr) {
        AttrList attrs;
        userAttributes(snapshot, user, attrs);
        attrs.set(azn_cred_auth_method, std::string("password"));
        *creds = newCredsHandle(std::make_shared<const AttrList>(std::move(attrs)));
    }
    return refusal != 0 ? status(AZN_S_AUTHENTICATION_FAILURE, refusal) : 0;
}

azn_status_t azn_util_password_policy_check(azn_const_string_t user, azn_const_string_t old_password,
                                            azn_const_string_t new_password) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    if (user == nullptr || *user == '\0') return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_UNKNOWN_USER);
    if (new_password == nullptr || *new_password == '\0')
        return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_EMPTY_PASSWORD);
    SnapshotGuard guard;
    if (guard.get() == nullptr) return status(AZN_S_API_UNINITIALIZED);
    const kvreg::PasswordRules& rules = guard.get()->store().registry.settings().rules;
    const unsigned minor = passwordRuleMinor(
        kvreg::checkPassword(rules, old_password != nullptr ? old_password : "", new_password));
    return minor != 0 ? status(AZN_S_PASSWORD_CHANGE_FAILURE, minor) : 0;
}

azn_status_t azn_util_password_change(azn_const_string_t user, azn_const_string_t new_password) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    if (user == nullptr || *user == '\0') return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_UNKNOWN_USER);
    if (new_password == nullptr || *new_password == '\0')
        return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_EMPTY_PASSWORD);
    Runtime& rt = runtime();
    {
        std::lock_guard lock(rt.mutex);
        std::string error;
        std::unique_ptr<EditHold> hold = rt.source->holdForEdit(error);
        PolicyStore before;
        std::vector<RefusedObject> refused;
        if (hold == nullptr || !rt.source->load(before, refused, error)) {
            rt.lastError = error;
            return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_STORE_LOAD);
        }
        PolicyStore store = before;
        kvreg::User* record = store.registry.findUser(user);
        if (record == nullptr) return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_UNKNOWN_USER);
        const kvreg::PasswordRules& rules = store.registry.settings().rules;
        // Without the old password only the rules on the new one apply.
        const kvreg::PasswordViolation violation = kvreg::checkPassword(rules, "", new_password);
        if (const unsigned minor = passwordRuleMinor(violation); minor != 0)
            return status(AZN_S_PASSWORD_CHANGE_FAILURE, minor);
        record->passwordHash = kvreg::hashPassword(new_password);
        record->passwordExpires = rules.maxAge > 0 ? std::time(nullptr) + rules.maxAge : 0;
        std::string message;
        if (!rt.source->save(before, store, message)) {
            rt.lastError = message;
            return status(AZN_S_PASSWORD_CHANGE_FAILURE, AZN_MINOR_STORE_LOAD);
        }
        replaceSnapshot(rt, std::make_unique<const Snapshot>(std::move(store)));
        std::lock_guard lockouts(rt.lockoutMutex);
        rt.lockouts.erase(user);
    }
    callUpdateCallbacks(rt);
    return 0;
}

}  // extern "C"

namespace {

// The administration service of an object (the first one without object
// when none is named), and the services that name no object, in
// configuration order: a task the object's service does not know goes on
// to those.
struct AdminServices {
    Plugin* own = nullptr;
    std::vector<Plugin*> general;
};

AdminServices adminServices(azn_const_string_t pobj) {
    AdminServices out;
    for (auto& plugin : runtime().plugins) {
        if (plugin.kind != Plugin::kAdmin) continue;
        if (out.own == nullptr && (pobj == nullptr || plugin.pobj == pobj)) {
            out.own = &plugin;
        } else if (plugin.pobj.empty()) {
            out.general.push_back(&plugin);
        }
    }
    return out;
}

bool noSuchTask(azn_status_t st) { return azn_error_major(st) == AZN_S_ADMIN_SVC_TASK_NOT_FOUND; }

}  // namespace

extern "C" {

azn_status_t azn_admin_svc_get_tasklist(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                        azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    const AdminServices services = adminServices(pobj);
    // The object's tasks, then those of the services without object.
    azn_status_t result = status(AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    bool answered = false;
    if (services.own != nullptr) {
        result = services.own->tasklist(creds, locale, indata, outdata);
        answered = true;
    }
    for (Plugin* plugin : services.general) {
        const azn_status_t st = plugin->tasklist(creds, locale, indata, outdata);
        if (!answered) result = st;
        answered = true;
    }
    return result;
}

azn_status_t azn_admin_svc_perform_task(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                        azn_const_string_t task, azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    const AdminServices services = adminServices(pobj);
    azn_status_t result = status(AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    if (services.own != nullptr) {
        result = services.own->performTask(creds, locale, task, indata, outdata);
        if (!noSuchTask(result)) return result;
    }
    for (Plugin* plugin : services.general) {
        const azn_status_t st = plugin->performTask(creds, locale, task, indata, outdata);
        if (!noSuchTask(st)) return st;
    }
    return result;
}

azn_status_t azn_admin_svc_get_objectlist(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                          azn_const_string_t object, azn_attrlist_h_t indata,
                                          azn_attrlist_h_t outdata) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    for (auto& plugin : runtime().plugins) {
        if (plugin.kind != Plugin::kAdmin || (pobj != nullptr && plugin.pobj != pobj)) continue;
        if (plugin.objectlist == nullptr) return status(AZN_S_UNIMPLEMENTED_FUNCTION);
        return plugin.objectlist(creds, locale, object, indata, outdata);
    }
    return status(AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
}

azn_status_t azn_admin_svc_get_object(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                      azn_const_string_t object, azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    for (auto& plugin : runtime().plugins) {
        if (plugin.kind != Plugin::kAdmin || (pobj != nullptr && plugin.pobj != pobj)) continue;
        if (plugin.object == nullptr) return status(AZN_S_UNIMPLEMENTED_FUNCTION);
        return plugin.object(creds, locale, object, indata, outdata);
    }
    return status(AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
}

}  // extern "C"
