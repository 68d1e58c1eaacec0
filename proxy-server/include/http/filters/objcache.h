// The document cache: complete back-end responses (head and body) kept in
// memory per configured MIME type, in variants by content encoding, for
// later GET and HEAD requests of the same URL. Plain functions over one
// process-wide cache; one mutex guards it, taken per call and never held
// while a caller streams data. References keep an entry's body alive
// outside the mutex.
#ifndef KX_HTTP_FILTERS_OBJCACHE_H
#define KX_HTTP_FILTERS_OBJCACHE_H

#include <cstdint>
#include <string>

#include "kx_stats.h"
#include "server/config/kx_config.h"

class HTTPResponse;
struct objcache_entry_s_t;

// The user-agent argument of objcache_entry_lookup that skips the
// user-agent test.
inline const char* const OBJCACHE_ANY_USER_AGENT = reinterpret_cast<const char*>(-1);

// Entry flags.
enum : uint32_t {
    OBJCACHE_DELETED = 0x1,
    OBJCACHE_PENDING = 0x2,
    OBJCACHE_WAITERS = 0x4,
};

// Builds the cache from the [content-cache] entries. A bad entry ends the
// process with QNFWA0309E naming its type; a second call gives QNFWA0910I.
void objcache_setup(const kvlist_s_t* entries, unsigned long* status);
// The same without ending the process: *badType names the refused entry's
// MIME type and *status is QNFWA0309E.
void objcache_configure(const kvlist_s_t* entries, std::string* badType, unsigned long* status);
// Forgets the whole cache, so that a test may set it up again. Entries still
// referenced must have been released.
void objcache_teardown();
// The clock the cache reads (seconds since the epoch); null restores the
// system clock.
void objcache_set_clock(int64_t (*clock)());
int64_t objcache_now();

bool objcache_enabled();
void objcache_type_is_cachable(const char* type, unsigned long* status);
uint32_t objcache_find_default_max_age(const char* type);

// userAgent: the request's (null counts as empty), or OBJCACHE_ANY_USER_AGENT.
// On status 0 (fresh) or QNFWA0905I (expired) the caller holds a reference.
void objcache_entry_lookup(const char* url, const char* acceptEncoding, const char* userAgent,
                           objcache_entry_s_t** entry, uint32_t* dataLength, const char** data,
                           int64_t* expiry, uint32_t* lifetime, unsigned long* status);
// What a look-up found: the referenced entry (null when none) and its body
// and freshness.
struct objcache_found_s_t {
    objcache_entry_s_t* entry = nullptr;
    uint32_t dataLength = 0;
    const char* data = nullptr;
    int64_t expiry = 0;
    uint32_t lifetime = 0;
};
inline void objcache_entry_lookup(const char* url, const char* acceptEncoding, const char* userAgent,
                                  objcache_found_s_t* found, unsigned long* status) {
    objcache_entry_lookup(url, acceptEncoding, userAgent, &found->entry, &found->dataLength, &found->data,
                          &found->expiry, &found->lifetime, status);
}
// Takes ownership of `stored` (also on failure).
void objcache_entry_reserve(const char* type, const char* url, int64_t expiry, uint32_t lifetime,
                            HTTPResponse* stored, uint64_t expectedSize, objcache_entry_s_t** entry,
                            unsigned long* status);
void objcache_entry_append(objcache_entry_s_t* entry, uint64_t length, const char* data, unsigned long* status);
void objcache_entry_release(objcache_entry_s_t** entry, unsigned long* status);
void objcache_entry_abort(objcache_entry_s_t** entry, unsigned long* status);
void objcache_entry_delete(objcache_entry_s_t* entry, unsigned long* status);
// A copy (free with free()) or null with QNFWA0903I.
char* objcache_entry_get_header(objcache_entry_s_t* entry, const char* name, unsigned long* status);
void objcache_entry_copy_response(objcache_entry_s_t* entry, HTTPResponse* response, unsigned long* status);
// A null-terminated copy of the URL's stored encodings (null when none).
void objcache_find_variants(const char* url, char*** list, unsigned long* status);
void objcache_free_variants(char** list, unsigned long* status);
void objcache_flush(unsigned long* status);
// The statistics callbacks: summary = uncachable, pending size, pending
// deletes, general errors, misses, misses since the last report; *records
// (one per MIME cache) is freed with free().
void objcache_get_stats(uint32_t summary[6], int* caches, kx_stats_doccache_record** records,
                        unsigned long* status);
void objcache_reset_stats(void* context);
void objcache_entry_update_expiry(objcache_entry_s_t* entry, int64_t expiry, uint32_t lifetime,
                                  unsigned long* status);
void objcache_entry_add_uint_header(objcache_entry_s_t* entry, const char* name, uint64_t value,
                                    unsigned long* status);
// Entry fields for the cache stage and tests.
uint32_t objcache_entry_flags(const objcache_entry_s_t* entry);

#endif
