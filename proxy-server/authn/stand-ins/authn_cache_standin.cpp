// Stand-in for the session-cache set-up's cache operations: they forward
// to a cache handed over by whoever built it (the tests), until the
// set-up builds the cache itself.
#include <atomic>

#include "authn/authn_cache.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "wns_msgs.h"

namespace {

std::atomic<KXCache*> theCache{nullptr};

}  // namespace

void authn_cache_standin_set_cache(KXCache* cache) {
    theCache.store(cache);
}

KXCacheKey* authn_cache_get_key(const char* replicaSet, unsigned long* status) {
    *status = 0;
    KXCache* cache = theCache.load();
    if (cache == nullptr) {
        *status = QNFNS1201E;
        return nullptr;
    }
    KXCacheKey* key = cache->getNewKey(replicaSet, status);
    if (*status != 0) {
        if (*status != QNFNS1065E) *status = QNFNS1201E;
        delete key;
        return nullptr;
    }
    return key;
}

KXCredsCacheEntry* cache_entry_lookup(KXCacheKey* key, KXCache::ExtendTimer extend,
                                      unsigned long* status) {
    *status = 0;
    KXCache* cache = theCache.load();
    if (cache == nullptr || key == nullptr) {
        *status = QNFNS1201E;
        return nullptr;
    }
    KXCacheEntry* found = nullptr;
    unsigned long st = 0;
    cache->findEntry(key, extend, &found, &st);
    if (st == QNFNS1052W) return nullptr;
    if (st != 0) {
        *status = QNFNS1201E;
        return nullptr;
    }
    return dynamic_cast<KXCredsCacheEntry*>(found);
}

void cache_entry_delete(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                        KXCacheKey** key, unsigned long* status) {
    *status = 0;
    if (key != nullptr) *key = nullptr;
    KXCache* cache = theCache.load();
    if (cache == nullptr || entry == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    entry->setDetailedDestroyReason(reason);
    unsigned long st = 0;
    cache->removeEntry(entry, &st);
    if (st != 0) *status = QNFNS1201E;
}
