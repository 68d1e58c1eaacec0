/*
 * Registers the single "enabled" setting with the configuration manager, reads it back and turns a
 * true value into a logged error, so initialisation succeeds just for a cache that is off.
 */
#include "zkn_proxy_unprot_resource_cache_config.h"

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"

uint32_t ZKNProxyUnprotResourceCacheConfig::initialize(ZKNConfigMgr* configMgr) {
    static const char stanza[] = "unprotected-resource-cache";
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxyUnprotResourceCacheConfig");
    auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
    uint32_t status = schema != nullptr && entry != nullptr ? 0 : DVZIC0012E;
    if (status == 0) status = entry->set(stanza, "enabled", false, "false");
    if (status == 0) status = schema->addEntry(entry);
    // The schema holds the entry once addEntry has succeeded. Clearing the pointer keeps the
    // cleanup below from deleting it a second time.
    if (status == 0) entry = nullptr;
    if (status == 0) status = configMgr->registerSchema(schema, nullptr, false);
    if (status != 0) {
        delete entry;
        delete schema;
        return status;
    }
    ZKNConfigBoolean on;
    ZKNConfigData* values[1] = {&on};
    status = schema->loadData(values, -1);
    if (status != 0) return status;
    if (on.getValue()) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC4080E, stanza, "kvsarnik.conf");
        return DVZIC4080E;
    }
    return 0;
}
