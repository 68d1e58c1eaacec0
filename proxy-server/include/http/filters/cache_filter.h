// The document cache on the request path: the cache check that answers a
// request from the cache or tells the pipe under which URL its response may
// be stored, and the cache stage that applies the HTTP/1.1 freshness rules
// to a back-end response and copies a cacheable body into a cache entry
// while it streams to the client.
#ifndef KX_HTTP_FILTERS_CACHE_FILTER_H
#define KX_HTTP_FILTERS_CACHE_FILTER_H

#include <cstdint>

#include "http/filters/client_pipe.h"

class ClientOutputInfo;
class HTTPHeaderSet;
class HTTPRequest;
class Junction;
class ResourceInfo;
struct objcache_entry_s_t;

// Cache flag: the request carries authorization, so its response is stored
// only when it says it may be.
constexpr uint32_t CACHE_FLAG_AUTHORIZED = 0x10000;

// webType 1 HTTP, 2 HTTPS. Answers from the cache (outputInfo then says
// responseFromCache and the response is filled) or arms the cache stage.
void cacheCheckRequest(Junction* junction, ResourceInfo* resource, HTTPRequest* request,
                       const char* objectName, ClientOutputInfo* outputInfo, HTTPResponse* response,
                       uint32_t aclFlags, int webType, unsigned long* status);
// Fills the response from a referenced entry: a body keeps the reference
// until the response's body stream goes; otherwise it is released here.
unsigned long cacheHandleRequest(HTTPRequest* request, HTTPResponse* response, objcache_entry_s_t* entry,
                                 uint32_t bodyLength, const char* body, bool notModified);

void cache_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, bool responseFromCache,
                       uint32_t* compressed, unsigned long* status);
void cache_filter_set_url(void* filterState, const char* url);
void cache_filter_set_flags(void* filterState, uint32_t flags);

// Parses an HTTP date header once: nothing when *flags already holds `flag`
// or the header is absent (false); otherwise sets the flag and parses, an
// unparsable value setting *status to QNFWA1952E (false).
bool check_date_type_header(HTTPHeaderSet* headers, const char* name, int64_t* out, uint32_t flag,
                            uint32_t* flags, unsigned long* status);

#endif
