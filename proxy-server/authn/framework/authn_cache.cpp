// The one session cache of the process and the operations the
// authentication layer runs on it.
#include "authn/authn_cache.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "authn/authn_remote_cache.h"
#include "authn/cache_stats_hooks.h"
#include "authn/instance_key.h"
#include "authn/su_undo.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXCacheMgmtData.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "dvweb/session/ses_cache.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "zfc/ZArrayList.h"

namespace {

std::atomic<KXCache*> gCredsCache{nullptr};
std::atomic<bool> gRemoteCache{false};
// Made by authn_cache_init (and owned here); a cache handed over by
// authn_cache_use belongs to its caller.
bool gOwnsCache = false;

const char* cacheNames[] = {"unauth", "auth", nullptr};

[[noreturn]] void fatal(const char* routine, const char* step, unsigned long status) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_cache, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0305E, routine,
               step, static_cast<long>(status));
    std::exit(1);
}

[[noreturn]] void out_of_memory() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_cache, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0150E);
    std::exit(1);
}

// The user name lower-cased for the cache; no memory for it ends the process.
std::unique_ptr<char, decltype(&std::free)> lowered(const char* user) {
    std::unique_ptr<char, decltype(&std::free)> lower(dvw_utf8_strtolower(user != nullptr ? user : ""), &std::free);
    if (lower == nullptr) out_of_memory();
    return lower;
}

unsigned non_negative(int32_t value) { return value > 0 ? static_cast<unsigned>(value) : 0U; }

void init_local(const char* configFile) {
    KXLocalCacheConfig config;
    config.lifetime = non_negative(kxcfg.session_timeout);
    config.inactivityTimeout = non_negative(kxcfg.session_inactive_timeout);
    config.flushInterval = non_negative(kxcfg.session_max_timeout_flush_interval);
    config.maxEntries = non_negative(kxcfg.session_max_entries);
    config.keepInactive = kxcfg.reauthentication_reauth_for_inactive;
    config.resetLifetime = kxcfg.reauthentication_reauth_reset_lifetime;
    config.extendLifetime = kxcfg.reauthentication_reauth_extend_lifetime;
    config.trackOwners =
        kxcfg.session_user_session_ids || kxcfg.session_enforce_local_max_sessions_policy ? 1 : 0;
    config.enforceMaxSessions = kxcfg.session_enforce_local_max_sessions_policy;
    config.sessionStats = KX_CACHE_STATS_HOOKS(sescache);
    if (config.trackOwners) config.ownerStats = KX_CACHE_STATS_HOOKS(usersessidcache);
    if (configFile != nullptr) config.configFile = configFile;
    config.cacheNames = cacheNames;

    unsigned long status = 0;
    KXLocalCache* cache = KXLocalCache::makeLocalCache(&config, &status);
    if (cache == nullptr || status != 0) {
        fatal("KXLocalCache::makeLocalCache", "authn_cache_init_local", status != 0 ? status : QNFNS1201E);
    }
    KXLocalCacheKey::isIncrementingKey_ = kxcfg.session_session_id_add_incrementer;
    if (kxcfg.session_shared_domain_cookie) {
        std::string key;
        status = make_instance_key(kxcfg.vortane_config_instance_name, kxcfg.session_instance_label_key,
                                   &key);
        if (status != 0) fatal("KXLocalCache::makeLocalCache", "authn_cache_init_local", status);
        KXLocalCacheKey::instanceKey_ = key.c_str();
    } else {
        KXLocalCacheKey::instanceKey_ = "";
    }
    gCredsCache.store(cache);
    gOwnsCache = true;
    gRemoteCache.store(false);
}

unsigned long to_cache_failure(unsigned long status) { return status == 0 ? 0 : QNFNS1201E; }

// Runs op on the cache when there is one and the arguments are given; any
// failure of the cache becomes QNFNS1201E.
template <typename Op>
void forward(unsigned long* status, bool argumentsGiven, Op op) {
    *status = 0;
    KXCache* cache = gCredsCache.load(std::memory_order_acquire);
    if (cache == nullptr || !argumentsGiven) {
        *status = QNFNS1201E;
        return;
    }
    unsigned long st = 0;
    op(cache, &st);
    *status = to_cache_failure(st);
}

KXCache* cache_or_fail(unsigned long* status) {
    KXCache* cache = gCredsCache.load(std::memory_order_acquire);
    if (cache == nullptr) *status = QNFNS1201E;
    return cache;
}

}  // namespace

KXTempSessionCache& authn_temp_session_cache() {
    // Lives as long as the process: workers may still ask it while exiting.
    static auto* temp = new KXTempSessionCache();
    return *temp;
}

void authn_cache_init() {
    unsigned long status = 0;
    const bool remote = kxcfg.session_vuruz_enabled != 0;
    if (remote) {
        remote_cache_setup(&status);
        if (status != 0) fatal("KXRemoteCache::setup", "authn_cache_init", status);
    } else {
        KXLocalCache::setup(&status);
        if (status != 0) fatal("KXLocalCache::setup", "authn_cache_init", status);
    }
    KXCacheEntry::setup(&status);
    if (status != 0) fatal("KXCacheEntry::setup", "authn_cache_init", status);
    KXCredsCacheEntry::setup(&status);
    if (status != 0) fatal("KXCredsCacheEntry::setup", "authn_cache_init", status);

    const char* configFile = std::getenv("VORTANE_CONFIG_FILE");
    if (remote) {
        KXCache* cache = remote_cache_make(configFile, &status);
        if (cache == nullptr || status != 0) {
            fatal("KXRemoteCache::makeRemoteCache", "authn_cache_init_remote",
                  status != 0 ? status : QNFNS1201E);
        }
        gCredsCache.store(cache);
        gOwnsCache = true;
        gRemoteCache.store(true);
    } else {
        init_local(configFile);
    }
    if (kxcfg.session_temp_session_max_lifetime >= 1) authn_cache_init_tempsession();
}

void authn_cache_init_tempsession() {
    const int err = authn_temp_session_cache().initialize(
        static_cast<std::uint32_t>(kxcfg.session_temp_session_max_lifetime),
        kxcfg.session_temp_session_one_time_use != 0);
    if (err != 0) fatal("KXTempSessionCache::initialize", "authn_cache_init_tempsession", err);
}

void authn_cache_shutdown_local() {
    authn_temp_session_cache().shutdown();
    KXCache* cache = gCredsCache.exchange(nullptr);
    if (cache == nullptr) return;
    if (auto* local = dynamic_cast<KXLocalCache*>(cache)) local->shutdown();
    if (gOwnsCache) delete cache;
    gOwnsCache = false;
    gRemoteCache.store(false);
}

void authn_cache_use(KXCache* cache, bool remote) {
    KXCache* old = gCredsCache.exchange(cache);
    if (old != nullptr && gOwnsCache && old != cache) delete old;
    gOwnsCache = false;
    gRemoteCache.store(cache != nullptr && remote);
}

KXCache* authn_cache_get() { return gCredsCache.load(std::memory_order_acquire); }

bool authn_cache_is_remote() { return gRemoteCache.load(std::memory_order_relaxed); }

KXCacheKey* authn_cache_get_key(const char* replicaSet, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr) return nullptr;
    KXCacheKey* key = cache->getNewKey(replicaSet != nullptr ? replicaSet : "", status);
    if (*status != 0 || key == nullptr) {
        if (*status != QNFNS1065E) *status = QNFNS1201E;
        delete key;
        return nullptr;
    }
    return key;
}

void free_session_id(KXCacheKey** key) {
    if (key == nullptr) return;
    delete *key;
    *key = nullptr;
}

bool sess_uses_cookies(KXCacheKey* key) {
    if (key == nullptr) return false;
    int type = 0;
    key->getInternalId(&type, nullptr, nullptr);
    return type == 2 || type == 4;
}

namespace {

// What the session cache holds is the proxy's credential entries: their
// exact type is compared first (one comparison on every look-up), and only
// another type is searched for the class.
KXCredsCacheEntry* creds_entry_of(KXCacheEntry* found) {
    if (found == nullptr) return nullptr;
    if (typeid(*found) == typeid(KXCredsCacheEntry)) return static_cast<KXCredsCacheEntry*>(found);
    return dynamic_cast<KXCredsCacheEntry*>(found);
}

}  // namespace

KXCredsCacheEntry* cache_entry_lookup(KXCacheKey* key, KXCache::ExtendTimer extend,
                                      unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr) return nullptr;
    if (key == nullptr) {
        *status = QNFNS1201E;
        return nullptr;
    }
    KXCacheEntry* found = nullptr;
    unsigned long st = 0;
    cache->findEntry(key, extend, &found, &st);
    if (st == QNFNS1052W) return nullptr;
    if (st != 0 && !(st == QNFNS1069I && found != nullptr)) {
        *status = QNFNS1201E;
        return nullptr;
    }
    auto* entry = creds_entry_of(found);
    if (entry == nullptr) return nullptr;
    if (authn_cache_is_remote() && kxcfg.reauthentication_reauth_for_inactive && !entry->getIsInactive()) {
        // The remote cache judges no inactivity itself: it is done here, and
        // the last access is written back only every so often.
        const long now = static_cast<long>(std::time(nullptr));
        const long last = static_cast<long>(entry->getLastAccessTime());
        const long interval = kxcfg.session_vuruz_last_access_update_interval < 1
                                  ? 1
                                  : kxcfg.session_vuruz_last_access_update_interval;
        if (last < now - entry->getInactivityTimeout(nullptr)) {
            entry->setIsInactive(1);
        } else if ((extend & KXCache::REFRESH_INACTIVITY) != 0 && last < now - interval) {
            entry->setLastAccessTime(now);
        }
    }
    return entry;
}

KXCredsCacheEntry* cache_entry_lookup_shared(KXCacheKey* key, KXCache::ExtendTimer extend,
                                             bool* shared, unsigned long* status) {
    *shared = false;
    // The distributed cache judges inactivity here, a change of the entry.
    if (authn_cache_is_remote()) return cache_entry_lookup(key, extend, status);
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr) return nullptr;
    if (key == nullptr) {
        *status = QNFNS1201E;
        return nullptr;
    }
    KXCacheEntry* found = nullptr;
    unsigned long st = 0;
    cache->findEntryShared(key, extend, &found, &st);
    if (st == QNFNS1052W) return nullptr;
    if (st != 0 && !(st == QNFNS1069I && found != nullptr)) {
        *status = QNFNS1201E;
        return nullptr;
    }
    auto* entry = creds_entry_of(found);
    if (entry == nullptr) return nullptr;
    *shared = !cache_entry_held_exclusively(entry);
    return entry;
}

bool cache_entry_held_exclusively(KXCredsCacheEntry* entry) {
    if (entry == nullptr) return false;
    auto* record = entry->getCacheMgmtData();
    return record != nullptr && ses_cache_held_exclusively(record->getCoreEntry()) != 0;
}

KXCredsCacheEntry* cache_entry_create_and_add(KXCacheKey* key, long createTime,
                                              const long* lifetimeExpiry, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr) return nullptr;
    unsigned long st = 0;
    KXCredsCacheEntry* entry = KXCredsCacheEntry::getNewEntry(&st);
    if (entry == nullptr || st != 0) {
        delete entry;
        *status = QNFNS1201E;
        return nullptr;
    }
    if (createTime != 0) entry->setCreateTime(createTime);
    cache->addEntry(key, entry, lifetimeExpiry != nullptr ? *lifetimeExpiry : 0, &st);
    if (st != 0) {
        // The cache owns the entry once it was handed over, whatever the outcome.
        *status = QNFNS1201E;
        return nullptr;
    }
    return entry;
}

void cache_entry_release(KXCredsCacheEntry* entry, KXCacheKey** key, unsigned long* status) {
    if (key != nullptr) *key = nullptr;
    forward(status, entry != nullptr,
            [&](KXCache* cache, unsigned long* st) { cache->unlockEntry(entry, key, st); });
}

void cache_entry_delete(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                        KXCacheKey** key, unsigned long* status) {
    *status = 0;
    if (key != nullptr) *key = nullptr;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || entry == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    unsigned long st = 0;
    if (entry->getIsImpersonated()) {
        su_undo(&entry, reason, &st);
        if (st != 0) {
            *status = QNFNS1201E;
            return;
        }
        cache_entry_release(entry, key, status);
        return;
    }
    entry->setDetailedDestroyReason(reason);
    cache->removeEntry(entry, &st);
    *status = to_cache_failure(st);
}

void cache_entry_delete_total(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                              unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || entry == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    unsigned long undo = 0;
    if (entry->getIsImpersonated()) su_undo(&entry, reason, &undo);
    entry->setDetailedDestroyReason(reason);
    unsigned long st = 0;
    cache->removeEntry(entry, &st);
    *status = undo != 0 ? QNFNS1201E : to_cache_failure(st);
}

void cache_entry_reactivate(KXCredsCacheEntry* entry, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || entry == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    entry->setLastAccessTime(static_cast<long>(std::time(nullptr)));
    unsigned long st = 0;
    cache->reactivateEntry(entry, &st);
    entry->setLifetimeExtended(0);
    entry->setLastStatus(0);
    *status = to_cache_failure(st);
}

void cache_entry_check_policy(KXCredsCacheEntry** entry, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || entry == nullptr || *entry == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    KXCacheEntry* held = *entry;
    unsigned long st = 0;
    cache->maintainSessionPolicy(&held, &st);
    *entry = dynamic_cast<KXCredsCacheEntry*>(held);
    *status = st == QNFNS1055E ? st : to_cache_failure(st);
}

void cache_entry_set_inactivity_timeout(KXCredsCacheEntry* entry, unsigned long* status) {
    forward(status, entry != nullptr,
            [&](KXCache* cache, unsigned long* st) { cache->setEntryInactivityTimeout(entry, st); });
}

void cache_entry_switch(KXCredsCacheEntry* current, KXCredsCacheEntry* pushed, unsigned long* status) {
    forward(status, current != nullptr && pushed != nullptr,
            [&](KXCache* cache, unsigned long* st) { cache->pushEntry(current, pushed, st); });
}

KXCredsCacheEntry* cache_entry_switch_undo(KXCredsCacheEntry* entry, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || entry == nullptr) {
        *status = QNFNS1201E;
        return entry;
    }
    KXCacheEntry* original = nullptr;
    unsigned long st = 0;
    cache->popEntry(entry, &original, &st);
    *status = to_cache_failure(st);
    auto* behind = dynamic_cast<KXCredsCacheEntry*>(original);
    return behind != nullptr ? behind : entry;
}

void cache_entry_rename(KXCredsCacheEntry* entry, KXCacheKey* newKey, unsigned long* status) {
    forward(status, entry != nullptr && newKey != nullptr,
            [&](KXCache* cache, unsigned long* st) { cache->renameEntry(entry, newKey, st); });
}

void authn_cache_revert_inactivity_time(KXCacheKey* key, unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || key == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    if (authn_cache_is_remote() && kxcfg.reauthentication_reauth_for_inactive) {
        *status = QNFNS1201E;
        return;
    }
    *status = to_cache_failure(cache->revertInactivityTime(key));
}

void authn_cache_register_auth_failure(const char* replicaSet, const char* user, const char* reason,
                                       unsigned long* status) {
    *status = 0;
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr) return;
    const auto lower = lowered(user);
    unsigned long st = 0;
    cache->registerAuthFailure(replicaSet, lower.get(), reason, &st);
    *status = to_cache_failure(st);
}

void authn_cache_find_sessions(const char* user, ZArrayList_7_0_0* list, unsigned long* status) {
    *status = 0;
    if (list != nullptr) list->clear();
    KXCache* cache = cache_or_fail(status);
    if (cache == nullptr || list == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    const auto lower = lowered(user);
    unsigned long st = 0;
    cache->getSessionList(lower.get(), list, &st);
    // Callers tell "no owner tracking" and "no sessions" from a failure.
    *status = st == QNFNS1053E || st == QNFNS1052W ? st : to_cache_failure(st);
}
