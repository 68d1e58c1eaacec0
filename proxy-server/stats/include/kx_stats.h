// The reverse proxy's statistics components.
//
// Counting components (authentication, authorization, HTTP, HTTPS, one per
// junction) keep their own counters; the queue, threads, junction-mapping-
// table, drains and document-cache components ask callbacks of the core for
// their figures; the three cache components count the events their caches
// report; the audit-files component reads the audit library's counts of
// lost records. Every component registers with the statistics framework, which
// switches it on and off, resets it and reads its report; most also write
// performance records to an audit sink.
//
// Callers test a component's exported flag before counting. Counters are
// relaxed atomics: the request path pays one increment and never loses a
// count; the session-cache component additionally serialises under its own
// mutex.
#ifndef KX_STATS_H
#define KX_STATS_H

#include <cstdint>

#include "kv/kv_audit.h"
#include "kv/kv_stats.h"

extern "C" {

// A timer owned by the caller.
struct kx_stats_timer_t {
    int32_t started;  // 1 once started
    int64_t start;    // milliseconds since the epoch
};

// ---- library-wide --------------------------------------------------------
// enabledNames: NULL-terminated list (or NULL); each entry names a component
// that starts switched on (text after a blank is ignored).
void kx_stats_setup(int workLists, const char* instanceName, char** enabledNames);
void kx_stats_cleanup(void);
int kx_stats_enabled(const char* name);
int64_t kx_stats_get_time(void);
void kx_stats_audit(kv_audit_sink_t* sink, const char* name, const char* description, uint32_t count,
                    const char* units, uint32_t maximum, uint32_t minimum, uint32_t value,
                    const char* aggregation, const char* resourceName, const char* resourceType);
// A new 40-byte text "<label> : [h:]mm:ss.mmm" for a duration (freed with free).
char* kx_stats_duration_text(const char* label, uint32_t milliseconds);
// Replaces the clock (NULL restores the system clock); for tests of the
// timing rules.
void kx_stats_set_clock(int64_t (*clock)(void));

// ---- authentication ("kvweb.authn") -------------------------------------
extern int32_t _kx_stats_authn_enabled;
void kx_stats_authn_authn_pass(void);
void kx_stats_authn_authn_fail(void);
void kx_stats_authn_passwd_exp(void);
void kx_stats_authn_time_start(kx_stats_timer_t* timer);
void kx_stats_authn_time_stop(kx_stats_timer_t timer);
int32_t* kx_stats_authn_on(void* context = nullptr);
int32_t* kx_stats_authn_off(void* context = nullptr);
void kx_stats_authn_reset(void* context = nullptr);
void kx_stats_authn_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_authn_free(void* context, char* text);
unsigned long kx_stats_authn_setup(const char* instanceName);
void kx_stats_authn_cleanup(void);

// ---- authorization ("kvweb.authz") --------------------------------------
extern int32_t _kx_stats_authz_enabled;
void kx_stats_authz_pass(void);
void kx_stats_authz_fail(void);
int32_t* kx_stats_authz_on(void* context = nullptr);
int32_t* kx_stats_authz_off(void* context = nullptr);
void kx_stats_authz_reset(void* context = nullptr);
void kx_stats_authz_get(void* context, kv_stats_record_t* lines, int* count);
unsigned long kx_stats_authz_setup(void);
void kx_stats_authz_cleanup(void);

// ---- HTTP and HTTPS ("kvweb.http", "kvweb.https") -----------------------
// Class 0: a worker's whole handling of a connection; class 1: the daemon's
// own handling of one request.
extern int32_t _kx_stats_http_enabled;
extern int32_t _kx_stats_https_enabled;
void kx_stats_http_req(void);
void kx_stats_https_req(void);
// A write to a client that failed: counted as every other event of the
// component, while it is on.
void kx_stats_http_write_fail(void);
void kx_stats_https_write_fail(void);
void kx_stats_http_time_start(kx_stats_timer_t* timer, int requestClass);
void kx_stats_https_time_start(kx_stats_timer_t* timer, int requestClass);
void kx_stats_http_time_stop(kx_stats_timer_t* timer, int requestClass);
void kx_stats_https_time_stop(kx_stats_timer_t* timer, int requestClass);
int32_t* kx_stats_http_on(void* context = nullptr);
int32_t* kx_stats_http_off(void* context = nullptr);
int32_t* kx_stats_https_on(void* context = nullptr);
int32_t* kx_stats_https_off(void* context = nullptr);
void kx_stats_http_reset(void* context = nullptr);
void kx_stats_https_reset(void* context = nullptr);
void kx_stats_http_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_https_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_http_free(void* context, char* text);
void kx_stats_https_free(void* context, char* text);
unsigned long kx_stats_http_setup(void);
unsigned long kx_stats_https_setup(void);
void kx_stats_http_cleanup(void);
void kx_stats_https_cleanup(void);

// ---- junctions ("kvweb.jct.<n>", "kvweb.vhj.<n>") -----------------------
struct kx_stats_jct_t;  // starts with its 32-bit on/off flag
int32_t kx_stats_jct_is_on(const kx_stats_jct_t* object);
const char* kx_stats_jct_component_name(const kx_stats_jct_t* object);
unsigned long kx_stats_jct_setup(const char* instanceName);
void kx_stats_jct_cleanup(void);
kx_stats_jct_t* kx_stats_jct_create(const char* junctionName, int virtualHost);
void kx_stats_jct_delete(kx_stats_jct_t* object);
void kx_stats_jct_req(kx_stats_jct_t* object);
void kx_stats_jct_reprocess(kx_stats_jct_t* object);
void kx_stats_jct_time_start(kx_stats_jct_t* object, kx_stats_timer_t* timer);
void kx_stats_jct_time_stop(kx_stats_jct_t* object, kx_stats_timer_t* timer);
void* kx_stats_jct_on(void* object);
void* kx_stats_jct_off(void* object);
void kx_stats_jct_reset(void* object);
void kx_stats_jct_get(void* object, kv_stats_record_t* lines, int* count);
void kx_stats_jct_free(void* context, char* text);
void kx_stats_jct_audit(kx_stats_jct_t* object);

// ---- queue ("kvweb.queue") -----------------------------------------------
typedef void (*kx_stats_ctx_fn)(void* context);
typedef void (*kx_stats_lines_fn)(kv_stats_record_t* lines, int* count);
typedef void (*kx_stats_free_string_fn)(char* text);
typedef void (*kx_stats_int_fn)(int32_t* value);
void kx_stats_queue_register_reset(kx_stats_ctx_fn fn);
void kx_stats_queue_register_enable(kx_stats_ctx_fn fn);
void kx_stats_queue_register_disable(kx_stats_ctx_fn fn);
void kx_stats_queue_register_perworklist(kx_stats_lines_fn fn);
void kx_stats_queue_register_free_string(kx_stats_free_string_fn fn);
void kx_stats_queue_reset(void* context);
void* kx_stats_queue_enable(void* context);
void* kx_stats_queue_disable(void* context);
void kx_stats_queue_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_queue_free_string(void* context, char* text);
unsigned long kx_stats_queue_setup(int workLists, const char* instanceName);
void kx_stats_queue_cleanup(void);
void kx_stats_queue_audit(uint32_t waits, uint32_t old, uint32_t busy, uint32_t maxEntries,
                          uint32_t maxQueueTime, const char* groupName);

// ---- threads ("kvweb.threads") -------------------------------------------
void kx_stats_threads_register_active(kx_stats_int_fn fn);
void kx_stats_threads_register_total(kx_stats_int_fn fn);
void kx_stats_threads_register_perworklist(kx_stats_lines_fn fn);
void kx_stats_threads_register_free_string(kx_stats_free_string_fn fn);
void kx_stats_threads_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_threads_reset(void* context);
void kx_stats_threads_free_string(void* context, char* text);
unsigned long kx_stats_threads_setup(int workLists, const char* instanceName);
void kx_stats_threads_cleanup(void);
void kx_stats_threads_audit(uint32_t active, const char* groupName);

// ---- junction mapping table ("kvweb.jmt") --------------------------------
void kx_stats_jmt_register_hits(kx_stats_int_fn fn);
void kx_stats_jmt_register_reset(kx_stats_ctx_fn fn);
void kx_stats_jmt_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_jmt_reset(void* context);
unsigned long kx_stats_jmt_setup(void);
void kx_stats_jmt_cleanup(void);

// ---- drains ("kvweb.drains") ---------------------------------------------
struct kx_stats_drains_stats {
    int64_t maxDrainingFds;
    int64_t failedCloses;
    int64_t failedSelects;
    int64_t closedAboveHiwat;
    int64_t closedOnFlood;
    int64_t timedOutFds;
    int64_t idleAwakenings;
    int64_t bytesDrained;
    int64_t drainedFds;
    int64_t averageBytesDrained;
};
typedef void (*kx_stats_drains_fn)(kx_stats_drains_stats* stats);
void kx_stats_drains_register_stat_acquirer(kx_stats_drains_fn fn);
void kx_stats_drains_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_drains_reset(void* context);
unsigned long kx_stats_drains_setup(void);
void kx_stats_drains_cleanup(void);

// ---- audit files ("kvweb.audit") -----------------------------------------
// The server's audit files that could not be opened (each a sink that was
// not attached) and its audit records that could not be written, as the
// audit library counts them; always on, and a reset counts from there.
void kx_stats_auditfiles_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_auditfiles_reset(void* context);
unsigned long kx_stats_auditfiles_setup(void);
void kx_stats_auditfiles_cleanup(void);

// ---- document cache ("kvweb.doccache") -----------------------------------
// One cache's figures, 88 bytes.
struct kx_stats_doccache_record {
    const char* mimeType;  // not freed
    uint32_t size, count, maxSize, defaultMaxAge, maxEntrySize, hits, hitsSinceRead, unused36,
        staleHits, createWaits, noRoom, additions, additionsSinceRead, aborts, deletionsSinceRead,
        deletes, updates, tooBig, mimeTypeErrors, unused84;
};
// summary: uncachable, pending size, pending deletes, general errors,
// misses, misses since the last read. The array is freed with free().
typedef void (*kx_stats_doccache_get_fn)(uint32_t summary[6], int* caches,
                                         kx_stats_doccache_record** records, unsigned long* error);
unsigned long kx_stats_doccache_setup(int caches, kx_stats_ctx_fn resetFn, kx_stats_doccache_get_fn getFn,
                                      const char* instanceName);
void kx_stats_doccache_get(void* context, kv_stats_record_t* lines, int* count);
void kx_stats_doccache_reset(void* context);
void kx_stats_doccache_free(void* context, char* text);
void kx_stats_doccache_audit(const kx_stats_doccache_record* record);
void kx_stats_doccache_cleanup(void);

// ---- caches ("kvweb.sescache", "kvweb.certcallbackcache",
//      "kvweb.usersessidcache") ---------------------------------------------
#define KX_STATS_CACHE_DECLARE(prefix)                                                  \
    extern int32_t _kx_stats_##prefix##_enabled;                                        \
    void kx_stats_##prefix##_hit(void);                                                 \
    void kx_stats_##prefix##_miss(void);                                                \
    void kx_stats_##prefix##_add(void);                                                 \
    void kx_stats_##prefix##_del(void);                                                 \
    void kx_stats_##prefix##_inactive_timeout(void);                                    \
    void kx_stats_##prefix##_lifetime_timeout(void);                                    \
    void kx_stats_##prefix##_lru_expired(void);                                         \
    int32_t* kx_stats_##prefix##_on(void* context = nullptr);                           \
    int32_t* kx_stats_##prefix##_off(void* context = nullptr);                          \
    void kx_stats_##prefix##_reset(void* context = nullptr);                            \
    void kx_stats_##prefix##_interval_reset(void);                                      \
    void kx_stats_##prefix##_get(void* context, kv_stats_record_t* lines, int* count);  \
    void kx_stats_##prefix##_free(void* context, char* text);                           \
    void kx_stats_##prefix##_audit(void);                                               \
    unsigned long kx_stats_##prefix##_setup(const char* instanceName);                  \
    void kx_stats_##prefix##_cleanup(void);

KX_STATS_CACHE_DECLARE(sescache)
KX_STATS_CACHE_DECLARE(certcallbackcache)
KX_STATS_CACHE_DECLARE(usersessidcache)

}  // extern "C"

#endif
