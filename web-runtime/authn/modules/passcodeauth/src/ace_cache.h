/* The token-card module's pending-state cache: users whose passcode the
 * agent accepted subject to a next code, each with the agent dialogue held
 * open for the second pass. 251 buckets of singly linked entries, one
 * mutex; an entry expires when either of two time limits has passed since
 * it was added or refreshed. The caller holds the cache mutex around add
 * and look-up. Dropping an entry on expiry, eviction or replacement closes
 * the dialogue it holds. */
#ifndef PASSCODEAUTH_ACE_CACHE_H
#define PASSCODEAUTH_ACE_CACHE_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "kvace/kvace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACE_CACHE_API __attribute__((visibility("default")))

/* 0, or an errno-style failure. Limits in seconds (0: no limit);
 * max_entries 0: no maximum. A second create replaces nothing and fails. */
ACE_CACHE_API int ace_cache_create(int first_limit, int second_limit, int max_entries);
/* Frees every entry (closing its dialogue) and the mutex. */
ACE_CACHE_API void ace_cache_destroy(void);
/* The cache mutex, NULL before creation. */
ACE_CACHE_API pthread_mutex_t* ace_cache_mutex_get(void);
/* 0, or an errno-style failure (no cache, no memory). */
ACE_CACHE_API int ace_cache_add(const char* name, kvace_handle_t handle);
/* 1 when found (the handle is given), 0 otherwise. */
ACE_CACHE_API int ace_cache_lookup(const char* name, kvace_handle_t* handle);
ACE_CACHE_API int ace_cache_lookup_and_remove(const char* name, kvace_handle_t* handle);
/* Bucket statistics on standard output. */
ACE_CACHE_API void ace_cache_test(int verbose);

/* The clock of the deadlines (NULL: time itself). For tests. */
ACE_CACHE_API void ace_cache_set_clock(time_t (*clock)(void));
/* The number of entries. */
ACE_CACHE_API int ace_cache_count(void);

/* The bucket hash of a name (the ELF string hash on signed 32-bit values). */
ACE_CACHE_API uint32_t ace_cache_hash(const char* name);

#ifdef __cplusplus
}
#endif
#endif
