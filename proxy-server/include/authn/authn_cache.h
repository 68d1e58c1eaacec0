// The authentication layer's way to the session cache: every cache failure
// it hands on is "temporarily unable to service" (QNFNS1201E), apart from
// an unknown replica set; a session that is not found is no error.
#ifndef KX_AUTHN_AUTHN_CACHE_H
#define KX_AUTHN_AUTHN_CACHE_H

#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXCacheEntry.h"

class KXCacheKey;
class KXCredsCacheEntry;

// A new empty key for the replica set; the caller owns it.
KXCacheKey* authn_cache_get_key(const char* replicaSet, unsigned long* status);
// The entry, held by the caller until released, or null (status 0) when
// there is none.
KXCredsCacheEntry* cache_entry_lookup(KXCacheKey* key, KXCache::ExtendTimer extend,
                                      unsigned long* status);
// Records why the session ends and removes it; *key (may be null) is set
// null, a switched-user session handing back the original's key instead.
void cache_entry_delete(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                        KXCacheKey** key, unsigned long* status);

// Stand-in only, until the session cache set-up is built: the cache the
// three calls above use (null: none).
void authn_cache_standin_set_cache(KXCache* cache);

#endif
