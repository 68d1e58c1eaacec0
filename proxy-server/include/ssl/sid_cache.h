// The TLS session-id cache: one process-wide store of the sessions that
// clients may resume, shared by every TLS listener. 256 buckets, each with
// its own mutex, a per-bucket limit with least-recently-used eviction, and a
// count of users per entry so that data the toolkit still holds is never
// freed under it. The TLS toolkit reaches it through the four callbacks that
// sid_cache_create registers on an environment; the session layer removes an
// id when it ends the server session bound to it.
//
// Ids shorter than 4 bytes have no bucket and are refused: add and get
// return null and remove does nothing.
#ifndef KX_SSL_SID_CACHE_H
#define KX_SSL_SID_CACHE_H

#include "tlk/tlk.h"

extern "C" {

// Registers the cache on a TLS environment; the first registration sizes
// the buckets from maxEntries ("ssl-max-entries": 0 no limit, 1..255 one
// entry per bucket, else maxEntries / 256). Returns the toolkit's result.
int sid_cache_create(tlk_env_handle environment, unsigned maxEntries);
// Gives a registration back; the last one frees every entry. The result of
// the last mutex destruction, or the number of registrations left.
int sid_cache_destroy();

tlk_sid_data* sid_cache_add(tlk_sid_data* data, const char* id, int length);
tlk_sid_data* sid_cache_get(const char* id, int length);
void sid_cache_remove(const char* id, int length, ...);
void sid_data_free(tlk_sid_data* data);

}

// Introspection for tests: entries held in the bucket of the id (-1 for an
// id without a bucket), and the current per-bucket limit.
int sid_cache_bucket_count(const char* id, int length);
unsigned sid_cache_bucket_limit();
// The bucket of an id, or -1.
int sid_cache_bucket_of(const char* id, int length);

#endif
