// The document cache as junction dispatch sees it: whether any cache is
// configured, and the check that answers a request from the cache or arms
// the cache filter for its response.
#ifndef KX_TEMPLATES_OBJCACHE_H
#define KX_TEMPLATES_OBJCACHE_H

#include <cstdint>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class Junction;
class ResourceInfo;

// True when the document cache has at least one cache.
bool objcache_enabled();
// Answers the request from the cache (outputInfo->responseFromCache()
// becomes true and the response is filled) or arms the cache filter.
// webType 1 HTTP, 2 HTTPS.
void cacheCheckRequest(Junction* junction, ResourceInfo* resource, HTTPRequest* request,
                       const char* objectName, ClientOutputInfo* outputInfo,
                       HTTPResponse* response, uint32_t aclFlags, int webType,
                       unsigned long* status);

#endif
