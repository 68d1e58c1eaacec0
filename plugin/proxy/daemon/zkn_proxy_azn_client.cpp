// The daemon's connection to the authorization runtime (local mode, over
// the policy store) and to the authentication framework.
#include <dlfcn.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_svc.h"
#include "kv/ytadmin_tls_channel.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "pic_msgs.h"
#include "zkn/zkn_authn_status_map.h"
#include "../module/mgr/zkn_module_mgr.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn_proxy.h"
#include "zkn_policy_store_reports.h"
#include "kv/ytadmin_tls_channel.h"

namespace {

// The runtime serves its own trace administration under this name.
const char kTraceAdminService[] = "AZN_ADMIN_SVC_TRACE=kvtraceadmin";
// The administration service's library: its name is its soname, which the
// runtime loads it by.
const char kAdminServiceLibrary[] = "libkvzkn_admin_svc.so";
// Where the runtime reports a service it could not load.
const char kInitErrorAttribute[] = "azn_init_error";

}  // namespace

void ZKNProxy::loadAdministrationService() {
    const char* lib = zkn_get_path(ZKN_LIB_DIR);
    const std::string path = std::string(lib != nullptr ? lib : "") + kAdminServiceLibrary;
    // Kept loaded for the process; when it cannot be, the runtime's own
    // attempt fails too and says why.
    dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

int ZKNProxy::initializeAZNClient(const char* configFile) {
    // What the runtime says of the policy store while it starts (a stale
    // kept snapshot) and runs (a directory outage) goes to the routing.
    zkn_policy_store_reports_install();
    azn_status_t st = azn_init_set_code_set(azn_code_set_utf8);
    if (st != 0) return static_cast<int>(zkn_map_azn_status(st));
    azn_attrlist_h_t init = 0;
    if ((st = azn_attrlist_create(&init)) != 0) return static_cast<int>(zkn_map_azn_status(st));
    std::vector<std::string> values;
    auto add = [&](const char* name, const std::string& value) {
        if (st == 0) st = azn_attrlist_add_entry(init, name, value.c_str());
    };
    add(azn_init_cfg_file, configFile);
    add(azn_init_mode, "local");

    // Decisions must return what the protected-object policies ask for when
    // some protected host uses them; the loaded modules add the permission
    // information and the services they registered.
    const ProtectedHosts hosts = protectedHosts();
    if (hosts.popEnabled) {
        for (const char* name : {azn_perminfo_stepup_level, "REAUTH", "MULTI-FACTOR-AUTH", azn_perminfo_qop_ulong,
                                 azn_perminfo_warningmode_ulong, azn_pop_ext_attr_loc})
            add(azn_init_set_perminfo_attrs, name);
        add(azn_init_set_perminfo_attrs, azn_perminfo_pop_ext_attrs);
    }
    for (auto it = ZKNModuleMgr::getPermInfo()->begin(); it.valid(); it.next())
        add(azn_init_set_perminfo_attrs,
            std::string(it.element()->name().getData(), static_cast<size_t>(it.element()->name().getLen())));
    for (auto it = ZKNModuleMgr::getAznSvc()->begin(); it.valid(); it.next()) {
        const ZKNAznSvc* svc = it.element();
        ZKNString text;
        if (!svc->text(&text)) continue;
        const char* attribute = svc->kind() == ZKNAznSvc::kEntitlements           ? azn_init_ent_svc
                                : svc->kind() == ZKNAznSvc::kPrivilegeAttribute     ? azn_init_pac_svc
                                : svc->kind() == ZKNAznSvc::kCredentialModification ? azn_init_cred_mod_svc
                                                                                    : azn_init_admin_svc;
        add(attribute, std::string(text.getData(), static_cast<size_t>(text.getLen())));
    }
    const char* dbDir = zkn_get_path(ZKN_DB_DIR);
    const std::string store = std::string(dbDir != nullptr ? dbDir : "") + "kvsarnik.db";
    // A directory server is reached through the configuration that names it.
    m_policyStore = ytchannel::policyStoreOf(configFile, store);
    m_configFile = configFile;
    add(azn_init_db_file, store);
    // The user registry over the same store: the credential vault's
    // look-ups find their users there. A store that cannot be read leaves
    // the registry closed; the authorization runtime reports the store.
    kvreg_adapter_open(store.c_str(), nullptr);
    // One administration-service instance per object-space branch.
    if (!hosts.branches.empty()) loadAdministrationService();
    for (const std::string& branch : hosts.branches)
        add(azn_init_admin_svc, branch + "=kvzkn_admin_svc -pobj " + branch + " & -c " + configFile + " -b " + branch);
    add(azn_init_admin_svc, kTraceAdminService);
    if (st != 0) {
        azn_attrlist_delete(&init);
        return static_cast<int>(zkn_map_azn_status(st));
    }
    if (unsigned long rst = zkn_registry_init()) {
        azn_attrlist_delete(&init);
        return static_cast<int>(rst);
    }
    azn_attrlist_h_t returned = 0;
    st = azn_initialize(init, &returned);
    if (st != 0) {
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&returned);
        return static_cast<int>(zkn_map_azn_status(st));
    }
    m_aznClient = true;
    // A service that did not load leaves decisions as they are, but its
    // tasks are missing: the administrator must learn of it.
    unsigned int failures = 0;
    if (azn_attrlist_name_get_num(returned, kInitErrorAttribute, &failures) == 0) {
        for (unsigned int i = 0; i < failures; ++i) {
            azn_string_t reason = nullptr;
            if (azn_attrlist_get_entry_string_value(returned, kInitErrorAttribute, i, &reason) != 0) continue;
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4075E,
                            reason != nullptr ? reason : "");
            azn_release_string(&reason);
        }
    }
    // Without the store's credential key every request that passes a
    // credential on or takes one in fails: the administrator learns it at
    // the start, not from the first such request.
    azn_string_t keyError = nullptr;
    if (azn_attrlist_get_entry_string_value(returned, azn_init_credential_key_error, 0, &keyError) == 0 &&
        keyError != nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4098W, keyError);
        azn_release_string(&keyError);
    }

    ZKNTrace* trace = ZKNTraceRegistry::instance()->get("kvsarnik.azn");
    if (trace == nullptr) trace = ZKNTraceRegistry::instance()->add("kvsarnik.azn", 0, nullptr);
    if (trace != nullptr && trace->getLevel() > 1) {
        ZKNString text;
        text.append("\nInitialized aznAPI with attributes:\n", -1);
        zkn_azn_attrs_dump(static_cast<long>(init), ZKNStringRef("    "), &text);
        text.append("\nReturned attributes:\n", -1);
        zkn_azn_attrs_dump(static_cast<long>(returned), ZKNStringRef("    "), &text);
        trace->trace(9, __FILE__, __LINE__, text.getNullTermData(), text.getLen());
    }
    st = azn_attrlist_delete(&init);
    const azn_status_t st2 = azn_attrlist_delete(&returned);
    if (st == 0) st = st2;
    return st != 0 ? static_cast<int>(zkn_map_azn_status(st)) : 0;
}

int ZKNProxy::initializeAuthn() {
    auto* schema = new (std::nothrow) ZKNConfigStanzaSchema("ZKNProxy");
    if (schema == nullptr) return static_cast<int>(DVZIC0012E);
    schema->stanzaName.set("authentication-mechanisms", -1);
    m_config.registerSchema(schema, nullptr, false);
    ZKNConfigStanzaSchema::RuleList pairs(nullptr, true);
    uint32_t status = schema->loadData(pairs);
    // A missing stanza is an empty one: no mechanisms.
    if (status != 0 && status != ZKN_CONFIG_NOT_AVAILABLE) return static_cast<int>(status);

    std::vector<const ZKNConfigStanzaSchema::zkn_string_rule_pair*> entries;
    for (auto it = pairs.begin(); it.valid(); it.next()) entries.push_back(it.element());
    std::vector<ytauthn_entry_t> items;
    items.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZKNString& key = entries[i]->key;
        bool earlier = false;
        for (size_t k = 0; k < i && !earlier; ++k) earlier = entries[k]->key.equals(key.getNullTermData());
        if (earlier) continue;  // reported with its first line
        std::string all;
        int lines = 0;
        for (size_t k = i; k < entries.size(); ++k) {
            if (entries[k]->key.getLen() != key.getLen() || !entries[k]->key.equals(key.getNullTermData())) continue;
            if (lines++ > 0) all += ", ";
            all.append(entries[k]->value.getNullTermData(), static_cast<size_t>(entries[k]->value.getLen()));
        }
        if (lines > 1) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0219E,
                            "authentication-mechanisms", m_config.m_file != nullptr ? m_config.m_file->path : "",
                            key.getNullTermData(), all.c_str());
            return static_cast<int>(DVZIC0220E);
        }
        items.push_back({key.getNullTermData(), entries[i]->value.getNullTermData()});
    }
    const ytauthn_stanza_t record = {static_cast<uint32_t>(items.size()), items.data()};
    unsigned long authnStatus = 0;
    ytauthn_init(&record, nullptr, &authnStatus);
    if (authnStatus == 0) return 0;
    ZKNAuthnStatusMap map;
    map.initialize(false);
    return static_cast<int>(map.mapStatus(authnStatus, 0));
}
