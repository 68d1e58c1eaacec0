#include "authn/authn_refresh.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_flow_trace.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/kvwcr.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "zfc/ZArrayList.h"

namespace {

constexpr int kDispositionRefresh = 1;

// Set once at start-up and read-only afterwards.
std::atomic<KVWCREngine*> gEngine{nullptr};

}  // namespace

void authn_refresh_init() {
    KVWCRConfig* rules = kvwcr_config_new(kDispositionRefresh);
    KVWCREngine* engine = kvwcr_engine_new();
    if (rules == nullptr || engine == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2038E);
        std::exit(1);
    }
    const kvlist_s_t& stanza = kxcfg.credential_refresh_attributes_stanza;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const std::string pattern(stanza.entries[i].name, stanza.entries[i].nameLength);
        const std::string disposition(stanza.entries[i].value != nullptr ? stanza.entries[i].value : "",
                                      stanza.entries[i].value != nullptr ? stanza.entries[i].valueLength : 0);
        unsigned long st = 0;
        kvwcr_config_add_rule_string(rules, pattern.c_str(), disposition.c_str(), &st);
        if (st != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2037E);
            std::exit(1);
        }
    }
    kvwcr_engine_init(engine, rules);
    kvwcr_config_delete(&rules);
    KVWCREngine* previous = gEngine.exchange(engine);
    if (previous != nullptr) kvwcr_engine_delete(&previous);
}

void authn_refresh_shutdown() {
    KVWCREngine* engine = gEngine.exchange(nullptr);
    if (engine != nullptr) kvwcr_engine_delete(&engine);
}

void authn_refresh_cache_entry(KXCredsCacheEntry* entry, unsigned long* status) {
    *status = 0;
    KVWCREngine* engine = gEngine.load(std::memory_order_acquire);
    if (entry == nullptr || engine == nullptr) {
        *status = QNFWA2038E;
        return;
    }
    azn_creds_h_t fresh = 0;
    kvwcr_engine_refresh_cred(engine, entry->getCredsNoCopy(), &fresh, status);
    if (*status != 0 || fresh == 0) {
        if (fresh != 0) azn_creds_delete(&fresh);
        if (*status == 0) *status = QNFWA2038E;
        return;
    }
    entry->setCredsNoCopy(fresh);
    // The session's failover cookie still carries the old attributes.
    entry->setRefreshFailover(1);
}

void authn_refresh_user(const char* user, unsigned long* status) {
    *status = 0;
    if (user == nullptr || *user == '\0') {
        *status = QNFWA2038E;
        return;
    }
    ZArrayList_7_0_0 keys;
    unsigned long st = 0;
    authn_cache_find_sessions(user, &keys, &st);
    if (st == QNFNS1053E) st = QNFWA2040E;
    if (st == QNFNS1052W) st = QNFWA2042W;
    if (st != 0) {
        *status = st;
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto* key = dynamic_cast<KXCacheKey*>(keys.get(i));
        unsigned long step = 0;
        KXCredsCacheEntry* entry = key != nullptr ? cache_entry_lookup(key, KXCache::EXTEND_NONE, &step) : nullptr;
        if (entry != nullptr) {
            authn_refresh_cache_entry(entry, &step);
            unsigned long released = 0;
            cache_entry_release(entry, nullptr, &released);
            if (step == 0) step = released;
        } else {
            // The session ended between the listing and the look-up.
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2041E);
            step = QNFWA2041E;
        }
        if (step != 0) *status = step;
    }
}
