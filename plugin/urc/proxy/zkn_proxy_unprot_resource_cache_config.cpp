/*
 * Registers and reads the settings of the unprotected-resource cache: whether it is on and how
 * long the poll interval is. The interval is read just when the cache is on; a negative one is
 * refused and a small one raised to the minimum. Values taken from defaults are logged with the
 * stanza and file.
 */
#include "zkn_proxy_unprot_resource_cache_config.h"

#include <stdio.h>

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"
#include "zkn_urc_svc.h"

namespace {

const char kStanza[] = "unprotected-resource-cache";

// Gives an empty string in place of a null path, since the result goes into message text.
const char* fileOf(const ZKNConfigMgr* config) {
    return config->m_file != nullptr && config->m_file->path != nullptr ? config->m_file->path : "";
}

}  // namespace

uint32_t ZKNProxyUnprotResourceCacheConfig::initialize(ZKNConfigMgr* configMgr) {
    m_configMgr = configMgr;
    // Set first, so that each early return below leaves the cache off with a 30 second interval.
    m_enabled = false;
    m_maxPollInterval = 30;
    static const struct {
        const char* key;
        // The order matters: loadData below picks "enabled" by index 0 and "max-poll-interval" by
        // index 1.
        const char* fallback;
    } kEntries[] = {{"enabled", "false"}, {"max-poll-interval", "30"}};
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxyUnprotResourceCacheConfig");
    if (schema == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    for (const auto& e : kEntries) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0012E);
            return DVZIC0012E;
        }
        entry->set(kStanza, e.key, false, e.fallback);
        schema->addEntry(entry);
    }
    if (uint32_t status = configMgr->registerSchema(schema, nullptr, false)) {
        // Ownership passes with a successful registration, so the schema is deleted here but not
        // on the later error returns.
        delete schema;
        return status;
    }
    ZKNConfigBoolean on;
    ZKNConfigInt interval;
    if (uint32_t status = schema->loadData(&on, 0)) return status;
    if (on.isFromDefault())
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC0221W, "enabled", kStanza,
                   fileOf(configMgr), "false");
    // Leaving here means that a cache that is off gives no warning about a missing interval.
    if (!on.getValue()) return 0;

    if (uint32_t status = schema->loadData(&interval, 1)) return status;
    if (interval.isFromDefault())
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC0221W, "max-poll-interval",
                   kStanza, fileOf(configMgr), "30");
    long seconds = interval.getValue();
    if (seconds < 0) {
        char shown[32];
        snprintf(shown, sizeof shown, "%ld", seconds);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0219E, kStanza, fileOf(configMgr),
                   "max-poll-interval", shown);
        return DVZIC0220E;
    }
    // For example, 3 becomes 5 with a warning, while 5 passes unchanged.
    if (seconds < c_minPollInterval) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_URC, svc_c_sev_warning, DVZIC1160W, kStanza, fileOf(configMgr),
                   "max-poll-interval", static_cast<int>(c_minPollInterval));
        seconds = c_minPollInterval;
    }
    // Stored last, so the cache counts as on just after both values have been accepted.
    m_enabled = true;
    m_maxPollInterval = seconds;
    return 0;
}
