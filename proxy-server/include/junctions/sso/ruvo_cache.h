// Cache of the interoperable cookie tokens a junction has made, keyed by the
// user's distinguished name, so that signing and encrypting a token happens
// once per user and lifetime instead of once per request.
//
// None of the functions lock: the caller holds the cache's mutex
// (ruvo_cache_mutex_get) around every call but create and destroy.
#ifndef JUNCTIONS_SSO_RUVO_CACHE_H
#define JUNCTIONS_SSO_RUVO_CACHE_H

#include <pthread.h>

#include <ctime>

struct ruvo_cache_t;

// The time source of a cache: seconds since the epoch. Caches use time()
// unless one is given.
using ruvo_cache_clock_t = std::time_t (*)(void* context);

// lifetime and idleTimeout in seconds, 0 for no expiry of that kind;
// maximum 0 for no size limit. 1 with *cache set, 0 (and *cache null) when
// memory is short.
int ruvo_cache_create(int lifetime, int idleTimeout, int maximum, ruvo_cache_t** cache);
// The mutex is the cache's first member: the returned pointer is the cache.
pthread_mutex_t* ruvo_cache_mutex_get(ruvo_cache_t* cache);
// 1 on a hit with *token pointing at the cache's copy (valid while the
// mutex is held and the entry is not changed), 0 otherwise. A hit renews
// the entry's idle expiry.
int ruvo_cache_lookup(ruvo_cache_t* cache, const char* key, const char** token);
// Adds or replaces the key's token and renews all its times. A full cache
// first drops expired entries, then the least recently used entry (with an
// idle timeout) or the oldest one. 1, or 0 when memory is short.
int ruvo_cache_add(ruvo_cache_t* cache, const char* key, const char* token);
void ruvo_cache_remove(ruvo_cache_t* cache, const char* key);
void ruvo_cache_flush(ruvo_cache_t* cache);
// Destroys the mutex and frees the cache; the caller flushes first.
void ruvo_cache_destroy(ruvo_cache_t* cache);

// Number of entries, expired ones not yet dropped included.
int ruvo_cache_count(const ruvo_cache_t* cache);
// Replaces the time source (null restores time()).
void ruvo_cache_set_clock(ruvo_cache_t* cache, ruvo_cache_clock_t clock, void* context);

#endif
