// The credential cache of single sign-on: recent vault answers by user and
// resource, in 521 buckets, with an optional entry lifetime, idle timeout
// and maximum number of entries. The caller holds the cache's mutex around
// every call but create and destroy.
#ifndef JUNCTIONS_SSO_VYN_CACHE_H
#define JUNCTIONS_SSO_VYN_CACHE_H

#include <pthread.h>

#include <ctime>

constexpr unsigned VYN_CACHE_BUCKETS = 521;

struct vyn_cache_data_t {
    time_t lifetimeExpiry;  // 0: none
    time_t idleExpiry;      // 0: none
    time_t created;
    char* user;             // back-end user name, may be null
    char* password;         // back-end password, may be null
};

struct vyn_cache_entry_t {
    vyn_cache_entry_t* next;
    char* user;
    char* resource;
    vyn_cache_data_t* data;
};

struct vyn_cache_t {
    pthread_mutex_t mutex;
    unsigned maxEntries;   // 0: no limit
    unsigned lifetime;     // seconds, 0: none
    unsigned idleTimeout;  // seconds, 0: none
    unsigned count;
    vyn_cache_entry_t* buckets[VYN_CACHE_BUCKETS];
};

int vyn_cache_create(unsigned lifetime, unsigned idleTimeout, unsigned maxEntries, vyn_cache_t** cache);
// 1 on a hit: *user and *password point at the cached texts (copy them
// before the mutex is released).
int vyn_cache_lookup(vyn_cache_t* cache, const char* user, const char* resource, const char** backendUser,
                     const char** password);
int vyn_cache_add(vyn_cache_t* cache, const char* user, const char* resource, const char* backendUser,
                  const char* password);
void vyn_cache_remove(vyn_cache_t* cache, const char* user, const char* resource);
void vyn_cache_flush(vyn_cache_t* cache);
void vyn_cache_destroy(vyn_cache_t* cache);
pthread_mutex_t* vyn_cache_mutex_get(vyn_cache_t* cache);

// The clock of the cache (seconds of the system clock); tests replace it.
using vyn_cache_clock_fn = time_t (*)();
void vyn_cache_set_clock(vyn_cache_clock_fn clock);  // null: the system clock

#endif
