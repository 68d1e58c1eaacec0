// The authentication layer's way to the session cache: the one process-wide
// cache built at start, and thin operations over it that hide the cache's
// own status codes. Every cache failure handed on is "temporarily unable to
// service" (QNFNS1201E), apart from an unknown replica set (from
// authn_cache_get_key) and the per-user session limit (from
// cache_entry_check_policy); a session that is not found is no error.
#ifndef KX_AUTHN_AUTHN_CACHE_H
#define KX_AUTHN_AUTHN_CACHE_H

#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXCacheEntry.h"

class KXCacheKey;
class KXCredsCacheEntry;
class KXTempSessionCache;
class ZArrayList_7_0_0;

// --- set-up and shut-down (main thread, before and after the workers) -------
// Builds the session cache (local or remote by [session] vuruz-enabled) and,
// with a temporary-session lifetime of at least 1, the temporary cache. A
// failure is fatal: it is logged and the process ends with status 1.
void authn_cache_init();
void authn_cache_init_tempsession();
// Destroys the cache (a local one's per-user index switched off first) and
// shuts the temporary cache down.
void authn_cache_shutdown_local();
// Hands the session layer a cache made elsewhere (tests, benchmarks); the
// caller keeps ownership. Null: no cache.
void authn_cache_use(KXCache* cache, bool remote);
// The cache in use, or null.
KXCache* authn_cache_get();
// The process's temporary session cache (answers "not configured" until set up).
KXTempSessionCache& authn_temp_session_cache();

// --- keys ----------------------------------------------------------------------
// A new empty key for the replica set; the caller owns it.
KXCacheKey* authn_cache_get_key(const char* replicaSet, unsigned long* status);
// Destroys the key and sets the pointer null; null pointers are allowed.
void free_session_id(KXCacheKey** key);
// True for a key carried by a session cookie (kinds 2 and 4).
bool sess_uses_cookies(KXCacheKey* key);
bool authn_cache_is_remote();

// --- entries ---------------------------------------------------------------------
// The entry, held by the caller until released, or null (status 0) when
// there is none.
KXCredsCacheEntry* cache_entry_lookup(KXCacheKey* key, KXCache::ExtendTimer extend,
                                      unsigned long* status);
// As cache_entry_lookup for a request that only reads the entry: the other
// requests of the session hold it at the same time. *shared says whether
// the hold is shared (the distributed cache and an entry that must be
// brought up to date are held exclusively). The entry must not be changed
// under a shared hold; release it with cache_entry_release.
KXCredsCacheEntry* cache_entry_lookup_shared(KXCacheKey* key, KXCache::ExtendTimer extend,
                                             bool* shared, unsigned long* status);
// Whether the calling thread holds the entry exclusively.
bool cache_entry_held_exclusively(KXCredsCacheEntry* entry);
// A new entry added under the key and held; lifetimeExpiry is an absolute
// time (null: the cache's lifetime); createTime 0 leaves the entry's own.
KXCredsCacheEntry* cache_entry_create_and_add(KXCacheKey* key, long createTime,
                                              const long* lifetimeExpiry, unsigned long* status);
// Releases the entry; *key (may be null) gets a copy of the key when the
// browser must be sent its cookie.
void cache_entry_release(KXCredsCacheEntry* entry, KXCacheKey** key, unsigned long* status);
// Records why the session ends and removes it; *key (may be null) is set
// null. A switched-user entry is undone instead: the administrator's entry
// is released and its key handed back, his session stays.
void cache_entry_delete(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                        KXCacheKey** key, unsigned long* status);
// The whole session goes, a switched user's administrator entry included.
void cache_entry_delete_total(KXCredsCacheEntry* entry, creds_cache_destroy_reason_t reason,
                              unsigned long* status);
void cache_entry_reactivate(KXCredsCacheEntry* entry, unsigned long* status);
// The per-user session limit; *entry may be replaced.
void cache_entry_check_policy(KXCredsCacheEntry** entry, unsigned long* status);
void cache_entry_set_inactivity_timeout(KXCredsCacheEntry* entry, unsigned long* status);
// The new entry stands in front of the current one (switch user).
void cache_entry_switch(KXCredsCacheEntry* current, KXCredsCacheEntry* pushed, unsigned long* status);
// The entry behind, or the given entry when there is none.
KXCredsCacheEntry* cache_entry_switch_undo(KXCredsCacheEntry* entry, unsigned long* status);
void cache_entry_rename(KXCredsCacheEntry* entry, KXCacheKey* newKey, unsigned long* status);
// Undoes the inactivity-timer extension a request gave the session.
void authn_cache_revert_inactivity_time(KXCacheKey* key, unsigned long* status);
// The keys of a user's sessions (the list is emptied first); QNFNS1053E
// without owner tracking, QNFNS1052W when the user has no session.
void authn_cache_find_sessions(const char* user, ZArrayList_7_0_0* list, unsigned long* status);

#endif
