#include "credscache/callback_cache.h"

#include <atomic>
#include <cstdlib>

#include "dvweb/session/ses_cache.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// The registrations carry no value: the key is all.
constexpr int kKeyType = 0;

std::atomic<int> creations{0};
std::atomic<ses_cache_t*> cache{nullptr};

}  // namespace

void callback_cache_create() {
    if (creations.fetch_add(1) != 0) return;
    static ses_cache_stats_t stats{&_kx_stats_certcallbackcache_enabled,
                                   kx_stats_certcallbackcache_hit,
                                   kx_stats_certcallbackcache_miss,
                                   kx_stats_certcallbackcache_add,
                                   kx_stats_certcallbackcache_del,
                                   kx_stats_certcallbackcache_inactive_timeout,
                                   kx_stats_certcallbackcache_lifetime_timeout,
                                   kx_stats_certcallbackcache_lru_expired};
    const unsigned lifetime = kxcfg.certificate_cert_cache_timeout > 0
                                  ? static_cast<unsigned>(kxcfg.certificate_cert_cache_timeout)
                                  : 0;
    const unsigned maxEntries =
        kxcfg.certificate_cert_cache_max_entries > 0
            ? static_cast<unsigned>(kxcfg.certificate_cert_cache_max_entries)
            : 0;
    ses_cache_t* made = nullptr;
    if (ses_cache_create(lifetime, 0, 0, maxEntries, 0, 0, 0, &stats, &made) == 0 ||
        made == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad,
                   QNFWA0305E, "ses_cache_create", "callback_cache_create", -1L);
        std::exit(1);
    }
    cache.store(made);
}

void callback_cache_destroy() {
    if (creations.fetch_sub(1) != 1) return;
    if (ses_cache_t* made = cache.exchange(nullptr)) ses_cache_destroy(made);
}

unsigned long callback_cache_entry_add_and_unlock(const char* id, unsigned length) {
    if (id == nullptr) return 0;
    ses_cache_t* c = cache.load();
    ses_cache_entry* entry = nullptr;
    if (c == nullptr ||
        ses_cache_add(c, kKeyType, id, static_cast<int>(length), nullptr, 0, nullptr, nullptr,
                      &entry) == 0 ||
        entry == nullptr)
        return QNFWA0150E;
    ses_cache_release(c, entry);
    return 0;
}

bool callback_cache_entry_find_and_delete(const char* id, int length) {
    if (id == nullptr || length <= 0) return false;
    ses_cache_t* c = cache.load();
    if (c == nullptr) return false;
    ses_cache_entry* entry = nullptr;
    if (ses_cache_lookup(c, kKeyType, id, length, 0, 0, &entry) == 0 || entry == nullptr)
        return false;
    ses_cache_remove(c, entry);
    return true;
}
