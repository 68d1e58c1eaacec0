// Reading a protected host's module configuration.
#include "zkn_module_config.h"

#include <errno.h>

#include <memory>
#include <new>

#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_number.h"
#include "zkn/zkn_path.h"
#include "zkn_module_svc.h"

const char* const zkn_module_list_keys[ZKN_LIST_KIND_COUNT] = {"session",     "authentication", "pre-authzn",
                                                               "post-authzn", "response",       "transaction"};

namespace {

constexpr uint32_t kBadInput = DVZIC0053E;
constexpr uint32_t kNoMemory = DVZIC0012E;

template <class S>
std::string text(const S& s) {
    return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : std::string();
}

/* A whole stanza as a table (the qualified stanza first when a qualifier is
 * given, merged with the plain one), copied out as key -> value. */
template <class T>
uint32_t loadStanza(ZKNConfigMgr* configMgr, const char* stanza, const char* qualifier, const char* allowed,
                    std::map<std::string, std::string>* out) {
    auto* schema = new (std::nothrow) ZKNConfigStanzaSchemaT<T>(stanza);
    if (schema == nullptr) return kNoMemory;
    schema->merge = true;
    if (!schema->stanzaName.set(stanza, -1)) {
        delete schema;
        return kNoMemory;
    }
    uint32_t status = qualifier != nullptr ? schema->setQualifier(qualifier) : 0;
    if (status == 0 && allowed != nullptr && !schema->allowedKeys.set(allowed, -1)) status = kNoMemory;
    if (status != 0) {
        delete schema;
        return status;
    }
    // The manager owns the schema from here on.
    status = configMgr->registerSchema(schema, nullptr, allowed != nullptr);
    if (status != 0) return status;
    ZKNHashTable<ZKNString, T> table(nullptr, 25, true);
    status = schema->loadData(table);
    if (status != 0) return status;
    table.forEach([&](const ZKNString& key, const T* value) { (*out)[text(key)] = text(*value); });
    return 0;
}

uint32_t addEntry(ZKNConfigEntriesSchema* schema, const char* key, const char* fallback) {
    auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
    if (entry == nullptr) return kNoMemory;
    uint32_t status = entry->set("module-mgr", key, false, fallback);
    if (status == 0) status = schema->addEntry(entry);
    if (status != 0) delete entry;
    return status;
}

}  // namespace

std::vector<std::string> zkn_module_split_list(const std::string& value) {
    std::vector<std::string> names;
    const size_t n = value.size();
    size_t pos = 0;
    bool afterComma = false;
    while (true) {
        while (pos < n && value[pos] == ' ') ++pos;
        if (pos >= n) {
            // A comma at the end names an empty module.
            if (afterComma) names.emplace_back();
            break;
        }
        const size_t comma = value.find(',', pos);
        if (comma == std::string::npos) {
            names.push_back(value.substr(pos));
            break;
        }
        names.push_back(value.substr(pos, comma - pos));
        pos = comma + 1;
        afterComma = true;
    }
    return names;
}

uint32_t ZKNModuleMgrConfig::read(const std::string& host, ZKNConfigMgr* configMgr) {
    // [modules]: module name -> library, in the local code page.
    uint32_t status = loadStanza<ZKNLCPString>(configMgr, "modules", nullptr, nullptr, &libraries);
    if (status != 0) return status;

    // The host's stanza, whole; its "modules" names the module stanza.
    std::map<std::string, std::string> hostStanza;
    status = loadStanza<ZKNString>(configMgr, host.c_str(), nullptr, nullptr, &hostStanza);
    if (status != 0) return status;
    const auto named = hostStanza.find("modules");
    moduleStanzaExplicit = named != hostStanza.end();
    if (moduleStanzaExplicit) moduleStanza = named->second;

    std::map<std::string, std::string> moduleLists;
    status = loadStanza<ZKNString>(configMgr, moduleStanza.c_str(), nullptr,
                                   "session,authentication,pre-authzn,post-authzn,response,transaction",
                                   &moduleLists);
    if (status != 0) return status;

    std::map<std::string, std::string> levelTable;
    status = loadStanza<ZKNString>(configMgr, "authentication-levels", host.c_str(), nullptr, &levelTable);
    if (status != 0) return status;
    levels.assign(levelTable.begin(), levelTable.end());

    // [module-mgr], its four keys in one load.
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNModuleMgr");
    if (schema == nullptr) return kNoMemory;
    status = addEntry(schema, "path", nullptr);
    if (status == 0) status = addEntry(schema, "verify-step-up-user", "true");
    if (status == 0) status = addEntry(schema, "retain-step-up-session", "false");
    if (status == 0) status = addEntry(schema, "session-timeout-granularity", "60");
    if (status != 0) {
        delete schema;
        return status;
    }
    status = configMgr->registerSchema(schema, nullptr, true);
    if (status != 0) return status;
    ZKNConfigMVLCPString pathValue;
    ZKNConfigBoolean verify, retain;
    ZKNConfigInt granularityValue;
    ZKNConfigData* values[] = {&pathValue, &verify, &retain, &granularityValue};
    status = schema->loadData(values, -1);
    if (status != 0) return status;
    pathValue.resetIterator();
    ZKNLCPStringRef piece;
    while (pathValue.next(&piece)) path.push_back(text(piece));
    verifyStepUpUser = verify.getValue();
    retainStepUpSession = verifyStepUpUser && retain.getValue();
    granularity = granularityValue.getValue();

    // The host's own stanza lists the modules when it holds any of the four
    // main kinds; all six then come from it.
    fromHostStanza = false;
    for (const char* key : {"session", "authentication", "pre-authzn", "post-authzn"})
        fromHostStanza = fromHostStanza || hostStanza.count(key) != 0;
    if (fromHostStanza && moduleStanzaExplicit) {
        const std::string vhost = host;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_warning, DVZIC0428W, moduleStanza.c_str(),
                   vhost.c_str());
    }
    const auto& source = fromHostStanza ? hostStanza : moduleLists;
    for (int kind = 0; kind < ZKN_LIST_KIND_COUNT; ++kind) {
        const auto found = source.find(zkn_module_list_keys[kind]);
        hasList[kind] = found != source.end();
        lists[kind] = hasList[kind] ? found->second : std::string();
    }
    return 0;
}

std::vector<std::string> zkn_module_auth_list(const ZKNModuleMgrConfig& config) {
    const std::string value = config.hasList[ZKN_LIST_AUTHENTICATION]
                                  ? config.lists[ZKN_LIST_AUTHENTICATION] + ", unauth"
                                  : std::string("unauth");
    return zkn_module_split_list(value);
}

uint32_t zkn_module_assign_levels(const std::string& host, const ZKNModuleMgrConfig& config,
                                  const std::vector<std::string>& authList, std::vector<unsigned>* levels) {
    auto entries = config.levels;
    entries.emplace_back("0", "unauth");
    std::map<std::string, std::string> firstLevel;  // module -> level text
    std::vector<std::pair<unsigned, std::vector<std::string>>> parsed;
    for (const auto& [levelText, list] : entries) {
        ZKNStringRef ref(levelText.data(), static_cast<int>(levelText.size()));
        int32_t consumed = 0;
        errno = 0;
        const int64_t value = zkn_strtol(ref, &consumed, 10);
        if (levelText.empty() || consumed != static_cast<int32_t>(levelText.size()) || value < 0 ||
            value > 0x7fffffff || errno == ERANGE) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_error, DVZIC1146E, host.c_str(),
                       levelText.c_str());
            return kBadInput;
        }
        std::vector<std::string> names = zkn_module_split_list(list);
        for (const std::string& name : names) {
            if (name == "unauth" && levelText != "0") {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_error, DVZIC1148E, host.c_str(),
                           levelText.c_str());
                return kBadInput;
            }
            const auto seen = firstLevel.find(name);
            if (seen != firstLevel.end()) {
                if (seen->second != levelText) {
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_error, DVZIC1147E,
                               host.c_str(), name.c_str(), seen->second.c_str(), levelText.c_str());
                    return kBadInput;
                }
                continue;
            }
            bool listed = false;
            for (const std::string& a : authList) listed = listed || a == name;
            if (!listed) {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_error, DVZIC1149E, host.c_str(),
                           name.c_str(), levelText.c_str());
                return kBadInput;
            }
            firstLevel[name] = levelText;
        }
        parsed.emplace_back(static_cast<unsigned>(value), std::move(names));
    }
    levels->clear();
    for (const std::string& name : authList) {
        unsigned level = 1;
        bool found = false;
        for (const auto& [value, names] : parsed) {
            for (const std::string& n : names) found = found || n == name;
            if (found) {
                level = value;
                break;
            }
        }
        levels->push_back(level);
    }
    return 0;
}

std::vector<std::string> zkn_module_search_path(const ZKNModuleMgrConfig& config) {
    std::vector<std::string> path;
    for (std::string dir : config.path) {
        if (dir.empty() || dir.back() != '/') dir += '/';
        path.push_back(std::move(dir));
    }
    const char* lib = zkn_get_path(ZKN_LIB_DIR);
    std::string dir = lib != nullptr ? lib : "/";
    if (dir.empty() || dir.back() != '/') dir += '/';
    path.push_back(std::move(dir));
    return path;
}
