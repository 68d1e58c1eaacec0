// The session, certificate-callback and user-session-id cache components:
// event counts that the caches report, totals in the report and interval
// counts in the audit records. The session-cache component serialises its
// counting and reading under a mutex of its own.
#include <pthread.h>

#include "kx_stats_internal.h"

namespace {

// Counts seven kinds of cache event for three caches through one shared implementation. Each event
// raises a lifetime total, shown in the report, and an interval count, used for audit records. A
// read of the report prints the totals, audits the interval and then clears it. The first four
// events also index the audit names, descriptions and units, so hit, miss, add and del must stay
// first and in this order, and kEvents must stay last because it sizes the arrays.
enum Event { kHit, kMiss, kAdd, kDel, kInactive, kLifetime, kLru, kEvents };

// The instances below are initialised by position, so a field that is added, removed or moved here
// needs the same change in all three initialisers.
struct Cache {
    const char* name;
    const char* sinkName;
    int32_t* flag;
    // Selects whether counting and reading take the mutex; of the three instances only the session
    // cache sets it.
    bool locked;
    const char* recordNames[4];
    const char* descriptions[4];
    // Cleared by reset() alone, so the totals keep growing across reads of the report.
    kxstats::Counter totals[kEvents];
    // Cleared by intervalReset(), which get() calls after each audit. The three timeout and expiry
    // events are counted here too, though audit() sends only the first four.
    kxstats::Counter interval[kEvents];
    kv_audit_sink_t* sink = nullptr;
    pthread_mutex_t mutex;
    bool haveMutex = false;

    // Holds the mutex for the life of a scope, and does nothing for an unlocked cache or before
    // setup has created the mutex. The destructor repeats the constructor's test, so locked and
    // haveMutex must not change while a Guard is alive. The mutex is not recursive: a method
    // holding a Guard must not call another that takes one.
    struct Guard {
        Cache& c;
        explicit Guard(Cache& cache) : c(cache) {
            if (c.locked && c.haveMutex) pthread_mutex_lock(&c.mutex);
        }
        ~Guard() {
            if (c.locked && c.haveMutex) pthread_mutex_unlock(&c.mutex);
        }
    };

    // Both counters move under one Guard, so in the locked cache a reader cannot see the total
    // raised without the interval.
    void count(Event e) {
        Guard g(*this);
        totals[e].bump();
        interval[e].bump();
    }
    // Interval counts are left alone, so the next audit still covers events from before a reset of
    // the totals.
    void reset() {
        Guard g(*this);
        for (auto& t : totals) t.clear();
    }
    void intervalReset() {
        Guard g(*this);
        for (auto& i : interval) i.clear();
    }
    void get(kv_stats_record_t* lines, int* count) {
        static const char* const kFormats[kEvents] = {"hit\t : %ld",      "miss\t : %ld",     "add\t : %ld",
                                                      "del\t : %ld",      "inactive : %ld",  "lifetime : %ld",
                                                      "LRU expired : %ld"};
        {
            // The inner block ends the Guard before audit() and intervalReset() run, since each
            // takes the mutex itself and would otherwise block on it.
            Guard g(*this);
            for (int e = 0; e < kEvents; ++e) kxstats::number_line(&lines[e], kFormats[e], totals[e].get());
        }
        *count = kEvents;
        // The audit has to come before the clearing, or its records would carry zeros.
        audit();
        intervalReset();
    }
    void audit() {
        static const char* const kUnits[4] = {"hits", "misses", "additions", "deletions"};
        uint32_t values[4];
        {
            // The counts are copied under the Guard and the records written after it is released,
            // so threads that are counting do not wait for the audit output.
            Guard g(*this);
            for (int i = 0; i < 4; ++i) values[i] = interval[i].get();
        }
        for (int i = 0; i < 4; ++i) {
            // The interval count serves as count, maximum and value, with a minimum of 0. With 12
            // hits since the last clearing, the first record carries 12, 12, 0 and 12 with the
            // unit "hits".
            kx_stats_audit(sink, recordNames[i], descriptions[i], values[i], kUnits[i], values[i], 0, values[i],
                           "addition", nullptr, nullptr);
        }
    }
    unsigned long setup(const char* instanceName, kv_stats_onoff_fn on, kv_stats_onoff_fn off,
                        kv_stats_reset_fn resetFn, kv_stats_get_fn getFn, kv_stats_free_fn freeFn) {
        // The mutex is created before registration, so it exists by the time a callback can run.
        // If registration then fails it is kept, and haveMutex stops a later setup from
        // initialising it a second time.
        if (locked && !haveMutex) {
            if (pthread_mutex_init(&mutex, nullptr) != 0) return 1;
            haveMutex = true;
        }
        kv_trace_component_public* handle = nullptr;
        const unsigned long status = kxstats::register_trace(name, &handle);
        if (status != 0) return status;
        *flag = kx_stats_enabled(name);
        reset();
        intervalReset();
        // The 7 must equal kEvents, the number of lines that get() writes.
        kxstats::register_stats(handle, nullptr, on, off, resetFn, getFn, 7, freeFn);
        sink = kxstats::attach_sink(sinkName, instanceName);
        return 0;
    }
    void cleanup() {
        reset();
        // Unregistering comes before the sink is detached and the mutex destroyed, because the
        // registered callbacks use both.
        kxstats::unregister(name, false);
        kxstats::detach_sink(&sink);
        if (haveMutex) {
            pthread_mutex_destroy(&mutex);
            // With haveMutex false, later Guards skip the destroyed mutex and a new setup creates
            // it again.
            haveMutex = false;
        }
    }
};

}  // namespace

// Generates the exported C functions for one cache. These functions receive no usable object
// pointer, since the context argument is ignored, so each set is tied to its Cache object by name.
// The prefix forms the exported names and must match a KX_STATS_CACHE_DECLARE in the header; the
// object must already be defined where the macro is expanded.
#define KX_STATS_CACHE_DEFINE(prefix, object)                                                          \
    extern "C" {                                                                                       \
    int32_t _kx_stats_##prefix##_enabled = 0;                                                          \
    }                                                                                                  \
    namespace {                                                                                        \
    void* prefix##_on_fn(void* c) { return kx_stats_##prefix##_on(c); }                                \
    void* prefix##_off_fn(void* c) { return kx_stats_##prefix##_off(c); }                              \
    }                                                                                                  \
    extern "C" {                                                                                       \
    void kx_stats_##prefix##_hit(void) { object.count(kHit); }                                         \
    void kx_stats_##prefix##_miss(void) { object.count(kMiss); }                                       \
    void kx_stats_##prefix##_add(void) { object.count(kAdd); }                                         \
    void kx_stats_##prefix##_del(void) { object.count(kDel); }                                         \
    void kx_stats_##prefix##_inactive_timeout(void) { object.count(kInactive); }                       \
    void kx_stats_##prefix##_lifetime_timeout(void) { object.count(kLifetime); }                       \
    void kx_stats_##prefix##_lru_expired(void) { object.count(kLru); }                                 \
    int32_t* kx_stats_##prefix##_on(void*) {                                                           \
        _kx_stats_##prefix##_enabled = 1;                                                              \
        return &_kx_stats_##prefix##_enabled;                                                          \
    }                                                                                                  \
    int32_t* kx_stats_##prefix##_off(void*) {                                                          \
        _kx_stats_##prefix##_enabled = 0;                                                              \
        return &_kx_stats_##prefix##_enabled;                                                          \
    }                                                                                                  \
    void kx_stats_##prefix##_reset(void*) { object.reset(); }                                          \
    void kx_stats_##prefix##_interval_reset(void) { object.intervalReset(); }                          \
    void kx_stats_##prefix##_get(void*, kv_stats_record_t* lines, int* count) { object.get(lines, count); } \
    void kx_stats_##prefix##_free(void* context, char* text) { kxstats::free_text(context, text); }   \
    void kx_stats_##prefix##_audit(void) { object.audit(); }                                           \
    unsigned long kx_stats_##prefix##_setup(const char* instanceName) {                                \
        return object.setup(instanceName, prefix##_on_fn, prefix##_off_fn, kx_stats_##prefix##_reset,  \
                            kx_stats_##prefix##_get, kx_stats_##prefix##_free);                        \
    }                                                                                                  \
    void kx_stats_##prefix##_cleanup(void) { object.cleanup(); }                                       \
    }

namespace {

// The flag's address can be taken here because the header declares it; the macro expansion further
// down defines it.
Cache sescache{"kvweb.sescache",
               "stats.kvweb.sescache",
               &_kx_stats_sescache_enabled,
               true,
               {"session-cache hits", "session-cache misses", "session-cache additions",
                "session-cache deletions"},
               {"The number of requests that resulted in a session cache hit - that is, the user had a "
                "session cache entry and it was successfully referenced",
                "The number of requests that missed a session cache hit",
                "The number of entries that have been added to the session cache",
                "The number of entries that have been deleted from the cache"},
               {},
               {},
               nullptr,
               PTHREAD_MUTEX_INITIALIZER,
               false};

// With locked false, setup() never initialises the mutex and each Guard is a no-op, so this cache
// relies on its atomic counters alone.
Cache certcache{"kvweb.certcallbackcache",
                "stats.kvweb.certcallbackcache",
                &_kx_stats_certcallbackcache_enabled,
                false,
                {"certcallback-cache hits", "certcallback-cache misses", "certcallback-cache additions",
                 "certcallback-cache deletions"},
                {"The number of requests that resulted in a stepup to certificate callback cache hit",
                 "The number of requests that missed a stepup to certificate callback cache hit",
                 "The number of entries that have been added to the stepup to certificate callback cache",
                 "The number of entries that have been deleted from the stepup to certificate callback cache"},
                {},
                {},
                nullptr,
                PTHREAD_MUTEX_INITIALIZER,
                false};

// Also unlocked, like the certificate-callback cache.
Cache usercache{"kvweb.usersessidcache",
                "stats.kvweb.usersessidcache",
                &_kx_stats_usersessidcache_enabled,
                false,
                {"usersessid-cache hits", "usersessid-cache misses", "usersessid-cache additions",
                 "usersessid-cache deletions"},
                {"The number of requests that resulted in a user session id cache hit",
                 "The number of requests that missed a user session id cache hit",
                 "The number of entries that have been added to the user session id cache",
                 "The number of entries that have been deleted from the user session id cache"},
                {},
                {},
                nullptr,
                PTHREAD_MUTEX_INITIALIZER,
                false};

}  // namespace

// The expansions stand outside the anonymous namespace so that the flags and functions they define
// have external linkage and match the header's declarations.
KX_STATS_CACHE_DEFINE(sescache, sescache)
KX_STATS_CACHE_DEFINE(certcallbackcache, certcache)
KX_STATS_CACHE_DEFINE(usersessidcache, usercache)
