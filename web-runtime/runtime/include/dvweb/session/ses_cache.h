/* The session cache core: a thread-safe cache of opaque values under byte
 * keys, split into partitions that each have their own mutex. Entries carry
 * a lifetime and an inactivity time-out, a background thread expires them,
 * a full partition gives up the least recently used of its entries that
 * nobody holds. An entry is held
 * between a look-up or an add and the release: exclusively by one thread,
 * or shared by any number of readers that only read its value (a thread
 * that waits for the exclusive hold goes before readers that come after
 * it). A held entry is never destroyed under its holders. Every destruction
 * reaches the value's owner through its destroy function, with a reason,
 * once no core lock is held any more: a destroy function may call back into
 * the cache.
 *
 * Times are seconds since the epoch, read through ses_cache_now(). */
#ifndef DVWEB_SESSION_SES_CACHE_H
#define DVWEB_SESSION_SES_CACHE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why an entry was destroyed. */
typedef enum ses_cache_destroy_reason {
    SES_CACHE_INACTIVITY_TIMEOUT = 0, /* inactivity time-out passed (inactive entries not kept) */
    SES_CACHE_LIFETIME_TIMEOUT = 1,   /* lifetime passed */
    SES_CACHE_DISPLACED = 2,          /* least recently used entry of a full partition */
    SES_CACHE_REPLACED = 3,           /* a new value was added under the same key */
    SES_CACHE_FLUSHED = 4,            /* cache flushed */
    SES_CACHE_REMOVED = 5,            /* removed by an explicit call */
    SES_CACHE_DESTROYED = 6           /* the cache itself destroyed (its server stops) */
} ses_cache_destroy_reason_t;

typedef void (*ses_cache_destroy_fn)(void* data, ses_cache_destroy_reason_t reason);
typedef void (*ses_cache_stat_fn)(void);

/* Statistics hooks: each is called (under a partition lock) only when it is
 * set and *enabled holds a non-zero value. */
typedef struct ses_cache_stats {
    int* enabled;
    ses_cache_stat_fn hit;
    ses_cache_stat_fn miss;
    ses_cache_stat_fn add;
    ses_cache_stat_fn remove;
    ses_cache_stat_fn inactivity_timeout;
    ses_cache_stat_fn lifetime_timeout;
    ses_cache_stat_fn lru_expired;
} ses_cache_stats_t;

typedef struct ses_cache ses_cache_t;
typedef struct ses_cache_entry ses_cache_entry;

/* The clock of every session cache. Tests replace it to move time without
 * sleeping; NULL restores the system clock. Set it while no cache runs. */
typedef time_t (*ses_cache_clock_fn)(void);
void ses_cache_set_clock(ses_cache_clock_fn clock);
time_t ses_cache_now(void);

/* Sessions are made and dropped on every serving thread, and each thread
 * allocates from a malloc arena of its own: what a dropped session freed
 * stays in its arena, and under a steady churn of sessions (logins,
 * logouts, abandoned login pages, displacement) the process keeps the sum
 * of every arena's high-water mark. The time-out threads look after each
 * pass and every 10 seconds between passes: once at least
 * SES_CACHE_GIVE_BACK_AFTER entries of any cache have been destroyed since
 * the last time, the free pages of every arena go back to the system. ses_cache_give_back_memory() applies that rule now (the
 * time-out threads call it); it returns 1 when it gave memory back. */
#define SES_CACHE_GIVE_BACK_AFTER 256
int ses_cache_give_back_memory(void);
/* What gives the free pages back (malloc_trim when unset). Tests replace it
 * to see the rule applied; NULL restores malloc_trim. */
typedef int (*ses_cache_trim_fn)(size_t pad);
void ses_cache_set_trim(ses_cache_trim_fn trim);

/* 1 with the new cache in *out; 0 on failure (*out untouched when the
 * time-out thread could not be started). stats may be NULL. */
int ses_cache_create(unsigned int lifetime, unsigned int inactivityTimeout,
                     unsigned int flushInterval, unsigned int maxEntries, int keepInactive,
                     int resetLifetime, int extendLifetime, const ses_cache_stats_t* stats,
                     ses_cache_t** out);
/* Stops the time-out thread, waits for held entries to be released and
 * destroys every entry as destroyed with the cache (reason 6; a flush gives
 * 4). */
void ses_cache_destroy(ses_cache_t* cache);

/* Non-zero when an entry was found: *out is then the entry, held by the
 * caller, or NULL when it had expired and was destroyed. 0 when not found. */
int ses_cache_lookup(ses_cache_t* cache, int keyType, const char* key, int length,
                     int refreshInactivity, int extendLifetime, ses_cache_entry** out);
/* As ses_cache_lookup, the entry held shared: other readers hold it at the
 * same time, and the value must only be read. The getters below answer a
 * shared holder; the changes, the removal and the rename need the exclusive
 * hold. The timers are refreshed as by ses_cache_lookup. A thread may hold
 * an entry shared more than once (each hold released once). */
int ses_cache_lookup_shared(ses_cache_t* cache, int keyType, const char* key, int length,
                            int refreshInactivity, int extendLifetime, ses_cache_entry** out);
/* 1 when the calling thread holds the entry exclusively. */
int ses_cache_held_exclusively(ses_cache_entry* entry);
/* Stores data under the key, replacing an existing entry's value (reason 3
 * for the old one). lifetimeExpiry NULL: the cache's lifetime; an
 * inactivityTimeout of 0: the cache's. Returns 1; the entry is held. */
int ses_cache_add(ses_cache_t* cache, int keyType, const char* key, int length,
                  const long* lifetimeExpiry, int inactivityTimeout, ses_cache_destroy_fn destroy,
                  void* data, ses_cache_entry** out);
/* Stores only when the key is absent; either way the entry is held and
 * *found is its value. */
int ses_cache_add_if_not_found(ses_cache_t* cache, int keyType, const char* key, int length,
                               const long* lifetimeExpiry, int inactivityTimeout,
                               ses_cache_destroy_fn destroy, void* data, ses_cache_entry** out,
                               void** found);

/* Holder-only operations: from any other thread they do nothing. Release
 * ends one hold, the exclusive one first when the thread has both; remove,
 * unlink, rename and the setters need the exclusive hold. */
void ses_cache_release(ses_cache_t* cache, ses_cache_entry* entry);
void ses_cache_remove(ses_cache_t* cache, ses_cache_entry* entry);
/* As remove, without calling the destroy function. */
void ses_cache_unlink(ses_cache_t* cache, ses_cache_entry* entry);
/* 1 when the key was changed; *entry may move. Renaming to a key that an
 * entry of the same type has (this one included) fails and keeps the old. */
int ses_cache_rename(ses_cache_t* cache, ses_cache_entry** entry, const char* newKey,
                     int newLength);
void* ses_cache_get_data(ses_cache_entry* entry);
ses_cache_destroy_fn ses_cache_get_destroy_function(ses_cache_entry* entry);
void ses_cache_set_destroy_function(ses_cache_t* cache, ses_cache_entry* entry,
                                    ses_cache_destroy_fn destroy);
long ses_cache_get_lifetime_timeout(ses_cache_entry* entry);
void ses_cache_set_lifetime_timeout(ses_cache_t* cache, ses_cache_entry* entry, long expiry);
int ses_cache_is_inactive(ses_cache_entry* entry);
void ses_cache_revert_inactivity_time(ses_cache_entry* entry);
void ses_cache_entry_set_inactivity_timeout(ses_cache_t* cache, ses_cache_entry* entry,
                                            int seconds);
void ses_cache_entry_reactivate(ses_cache_t* cache, ses_cache_entry* entry);

/* Any thread. */
int ses_cache_entry_get_inactivity_timeout(ses_cache_entry* entry);

/* Free entries are destroyed with reason 4; entries held by other threads
 * are destroyed when released; the caller's own are left. */
void ses_cache_flush(ses_cache_t* cache);

void ses_cache_get_config(ses_cache_t* cache, unsigned int* lifetime,
                          unsigned int* inactivityTimeout, unsigned int* flushInterval,
                          unsigned int* partitionLimit, int* keepInactive, int* resetLifetime,
                          int* extendLifetime);
unsigned int ses_cache_partition_count(ses_cache_t* cache);
/* Seconds between two passes of the time-out thread; 0 when it has none. */
unsigned int ses_cache_timeout_period(ses_cache_t* cache);
/* Entries in all partitions (a snapshot). */
unsigned long ses_cache_entry_count(ses_cache_t* cache);

#ifdef __cplusplus
}
#endif
#endif
