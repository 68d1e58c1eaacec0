// The cache check of request dispatch: answers a request from the document
// cache when it may, drops stored variants a write makes stale, and tells
// the cache stage under which URL the coming response may be stored.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "azn/request_authorize.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ObjCacheBufferInStream.h"
#include "http/filters/cache_filter.h"
#include "http/filters/cache_parse.h"
#include "http/filters/objcache.h"
#include "http/http_date.h"
#include "http/http_header_table.h"
#include "http/http_header_token_iterator.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/Junction.h"
#include "junctions/remote/ThirdPartyJunction.h"
#include "server/config/kx_config.h"

namespace {

// The comparison is exact, so "get" is not GET.
bool method_is(HTTPRequest* request, const char* name) { return request->method.str() == name; }

// The object name with the junction's place in the object space made the
// key: a virtual host's "/@label" becomes its junction point, any other
// name gets the listener's "/HTTP" or "/HTTPS" in front.
std::string cache_url(Junction* junction, const char* objectName, int webType) {
    std::string name = objectName != nullptr ? objectName : "";
    if (junction != nullptr && junction->isVirtualHost()) {
        // With junction point "/vh", "/@shop/a.html" becomes "/vh/a.html" and "/@shop" alone
        // becomes "/vh". The search starts at 2 to step over the leading slash. On a virtual host,
        // a name without "/@" is returned unchanged.
        if (name.rfind("/@", 0) == 0) {
            const size_t end = name.find('/', 2);
            name = junction->point() + (end == std::string::npos ? std::string() : name.substr(end));
        }
        return name;
    }
    return (webType == 2 ? "/HTTPS" : "/HTTP") + name;
}

// The HTML stage writes the client's Host header into rewritten pages when
// the absolute prefix or a kept BASE href is on: such a page must only be
// served to requests with the same Host, so the key names it (with its
// length, so that no host and name pair can pass for another).
std::string host_keyed(Junction* junction, HTTPRequest* request, std::string url) {
    if (junction == nullptr || !junction->filterHTML()) return url;
    if (kxcfg.script_filtering_rewrite_absolute_with_absolute == 0 && kxcfg.server_preserve_base_href == 0) {
        return url;
    }
    const char* host = request->headers.get(HDR_HOST);
    const std::string value = host != nullptr ? host : "";
    // Host example.com and "/HTTP/a.html" give "[11:example.com]/HTTP/a.html"; a request without a
    // Host header gets "[0:]" in front.
    return "[" + std::to_string(value.size()) + ":" + value + "]" + url;
}

// Whether the junction answers with something personal to the user:
// credentials of its own, or the user's identity in the request.
bool request_authorized(Junction* junction, HTTPRequest* request) {
    // These defaults stand for a null junction and for one that is not a ThirdPartyJunction, since
    // the cast then yields null.
    uint32_t mode = 0;
    bool insertsIdentity = false;
    if (auto* remote = dynamic_cast<ThirdPartyJunction*>(junction)) {
        mode = remote->basicAuthMode();
        insertsIdentity = (remote->flags() & (JCT_FLAG_YT_USER | JCT_FLAG_YT_GROUPS |
                                               JCT_FLAG_YT_CREDS |
                                               JCT_FLAG_YT_USER_L)) != 0;
    }
    if (mode == JCT_BASICAUTH_SUPPLY || mode == JCT_BASICAUTH_VYN) return true;
    // The client's own Authorization header marks the answer as personal, except in the filter
    // mode.
    if (mode != JCT_BASICAUTH_FILTER && request->headers.get(HDR_AUTHORIZATION) != nullptr) {
        return true;
    }
    return insertsIdentity;
}

// Serving and storing are separate: a no-cache request skips the stored copy, yet its fresh
// response may still be kept. In the two limits, -1 means not given.
struct RequestDirectives {
    bool serve = true;
    bool store = true;
    int32_t maxAge = -1;
    int32_t minFresh = -1;
};

void read_request_directives(HTTPRequest* request, RequestDirectives* out) {
    if (const char* pragma = request->headers.get("pragma")) {
        HTTPHeaderTokenIterator it(pragma, 0);
        if (it.hasTokenIgnoreCase("no-cache")) out->serve = false;
    }
    cache_filter_each_directive(request->headers.get("cache-control"), [&](const char* name, const char* value) {
        if (strcasecmp(name, "no-cache") == 0) {
            out->serve = false;
        } else if (strcasecmp(name, "no-store") == 0) {
            out->serve = false;
            out->store = false;
        } else if (strcasecmp(name, "max-age") == 0) {
            // A negative result, the sign of an unreadable number, acts like a directive that was
            // not sent, because the later tests ask for 0 or more.
            out->maxAge = cache_filter_get_uint(value);
        } else if (strcasecmp(name, "min-fresh") == 0) {
            out->minFresh = cache_filter_get_uint(value);
        }
        return true;
    });
    // Stored bodies are sent whole, so a range request goes past the cache.
    if (request->headers.get("range") != nullptr) out->serve = false;
}

// Deletes the entry for later requests as well, then gives up this reference. cacheCheckRequest
// tests the pointer again afterwards and depends on the release having cleared it.
void drop(objcache_entry_s_t** entry) {
    unsigned long status = 0;
    objcache_entry_delete(*entry, &status);
    objcache_entry_release(entry, &status);
}

// A write makes every stored variant of the URL stale.
void invalidate(const std::string& url) {
    unsigned long status = 0;
    char** variants = nullptr;
    objcache_find_variants(url.c_str(), &variants, &status);
    if (variants == nullptr) return;
    // The list holds one content encoding per variant and ends with a null pointer.
    for (char** encoding = variants; *encoding != nullptr; ++encoding) {
        objcache_found_s_t found;
        objcache_entry_lookup(url.c_str(), *encoding, OBJCACHE_ANY_USER_AGENT, &found, &status);
        if (found.entry != nullptr) drop(&found.entry);
    }
    objcache_free_variants(variants, &status);
}

// True when If-Modified-Since allows a 304: its date parses and the stored
// Last-Modified parses and is not later.
bool not_modified(HTTPRequest* request, objcache_entry_s_t* entry) {
    const char* since = request->headers.get(HDR_IF_MODIFIED_SINCE);
    if (since == nullptr) return false;
    // Some clients add a parameter such as "; length=5" after the date, which has to go before
    // parsing.
    const std::string date(since, std::strcspn(since, ";"));
    int64_t sinceTime = 0;
    if (!parse_http_date(date.c_str(), nullptr, &sinceTime)) return false;
    unsigned long status = 0;
    char* stored = objcache_entry_get_header(entry, "last-modified", &status);
    if (stored == nullptr) return false;
    int64_t modified = 0;
    const bool ok = parse_http_date(stored, nullptr, &modified);
    std::free(stored);
    // Equal times count as unchanged: a page modified at 1000 gives a 304 for a since time of
    // 1000, but not for 999.
    return ok && modified <= sinceTime;
}

}  // namespace

// On a result of 0 the entry reference has been used up, either passed to the body stream or
// released here, and the caller must not touch it again. On any other result the caller still
// holds it and must release it.
unsigned long cacheHandleRequest(HTTPRequest* request, HTTPResponse* response, objcache_entry_s_t* entry,
                                 uint32_t bodyLength, const char* body, bool notModified) {
    unsigned long status = 0;
    objcache_entry_copy_response(entry, response, &status);
    if (status != 0) return status;
    const bool noEntityHeaders = notModified && kxcfg.server_not_modified_no_entity_headers != 0;
    if (noEntityHeaders) {
        for (const char* name : {"allow", "content-encoding", "content-language", "content-length", "content-md5",
                                 "content-type", "content-range", "last-modified"}) {
            response->headers.remove(name);
        }
    }
    const bool head = method_is(request, "HEAD");
    if (!notModified && !head) {
        response->headers.put(HDR_CONTENT_LENGTH, static_cast<uint64_t>(bodyLength));
        // The body points into the entry's memory, so the reference moves to the stream, whose
        // destructor releases it.
        response->setMessageBody(new ObjCacheBufferInStream(entry, body, bodyLength), true);
        return 0;
    }
    // A HEAD answer carries the length a GET would get; a 304 none.
    if (head && !notModified) {
        response->headers.put(HDR_CONTENT_LENGTH, static_cast<uint64_t>(bodyLength));
    } else if (!noEntityHeaders) {
        // Replaces the length copied from the stored head, since no body follows. It is skipped
        // when the entity headers were just removed, as it would bring one back.
        response->headers.put(HDR_CONTENT_LENGTH, "0");
    }
    response->clearMessageBody();
    // No body refers to the entry's memory now, so the reference can go at once.
    objcache_entry_release(&entry, &status);
    return 0;
}

// The outcome is left in outputInfo: answered from the cache, a cache URL under which the coming
// response may be stored, or the cache stage switched off. The status is nonzero only when a hit
// was found but could not be turned into a response.
void cacheCheckRequest(Junction* junction, ResourceInfo* resource, HTTPRequest* request, const char* objectName,
                       ClientOutputInfo* outputInfo, HTTPResponse* response, uint32_t aclFlags, int webType,
                       unsigned long* status) {
    *status = 0;
    if (!outputInfo->cacheFilterEnabled()) return;
    if (request->url.hasEncodedQuery() || (resource != nullptr && resource->bypassCache() != 0)) {
        outputInfo->setCacheFilterEnabled(false);
        return;
    }
    // This leaves the stage enabled but sets no cache URL, and cache_filter_handle_hdr keeps
    // nothing while its URL is null.
    if ((aclFlags & ACL_FLAG_CACHE_NO_CACHE) != 0) return;
    // The writes, the lookup and the later store must share one key, so it is built before the
    // method is examined.
    const std::string url = host_keyed(junction, request, cache_url(junction, objectName, webType));

    bool store = false;
    if (method_is(request, "PUT") || method_is(request, "POST") || method_is(request, "DELETE")) {
        // Stored variants go before the write is passed on, whatever its result will be.
        invalidate(url);
        outputInfo->setCacheFilterEnabled(false);
        return;
    }
    if (method_is(request, "GET")) {
        // HEAD may be answered from a stored GET, but its own response has no body worth storing.
        store = true;
    } else if (!method_is(request, "HEAD")) {
        outputInfo->setCacheFilterEnabled(false);
        return;
    }
    RequestDirectives directives;
    read_request_directives(request, &directives);
    store = store && directives.store;
    if ((aclFlags & ACL_FLAG_CACHE_PUBLIC) == 0 && request_authorized(junction, request)) {
        // The flag does not hinder the lookup below. In cache_filter_handle_hdr it prevents
        // storing unless the response says public or carries Expires.
        outputInfo->setCacheFlags(CACHE_FLAG_AUTHORIZED);
    }

    if (directives.serve) {
        objcache_found_s_t hit;
        unsigned long found = 0;
        // The client's User-Agent takes part in the lookup only when the configuration asks for
        // it; otherwise one stored copy serves all browsers.
        const char* userAgent = kxcfg.server_use_compress_user_agent_in_caching != 0
                                    ? request->headers.get(HDR_USER_AGENT)
                                    : OBJCACHE_ANY_USER_AGENT;
        objcache_entry_lookup(url.c_str(), request->headers.get(HDR_ACCEPT_ENCODING), userAgent, &hit, &found);
        objcache_entry_s_t*& entry = hit.entry;
        const uint32_t length = hit.dataLength;
        const char* data = hit.data;
        const int64_t expiry = hit.expiry;
        const uint32_t lifetime = hit.lifetime;
        if (entry != nullptr && found != 0) {
            drop(&entry);
        } else if (entry != nullptr) {
            const int64_t now = objcache_now();
            // The expiry was set to store time plus lifetime minus age, so this recovers the age.
            // With now 1000, lifetime 600 and expiry 1500 the age is 100 and 500 seconds remain:
            // max-age=60 refuses the entry, and so does min-fresh=501. The lower bound of 0 covers
            // a clock that was set back.
            const int64_t age = std::max<int64_t>(now + lifetime - expiry, 0);
            if ((directives.maxAge >= 0 && directives.maxAge < age) ||
                (directives.minFresh >= 0 && directives.minFresh > expiry - now)) {
                drop(&entry);
            }
        }
        if (entry != nullptr) {
            // Has to be worked out before cacheHandleRequest, which may release the entry.
            const bool notModified = not_modified(request, entry);
            // The stored page has already been through the HTML stage and must not be rewritten
            // again.
            if (junction != nullptr && junction->filterHTML()) outputInfo->setHTMLFilterEnabled(false);
            outputInfo->setCacheURL(url.c_str());
            // Taken from local copies, as the entry may be gone after the next call.
            const int64_t age = std::max<int64_t>(objcache_now() + lifetime - expiry, 0);
            *status = cacheHandleRequest(request, response, entry, length, data, notModified);
            if (*status != 0) {
                unsigned long ignored = 0;
                objcache_entry_release(&entry, &ignored);
                return;
            }
            if (notModified) {
                // Set after the stored head has been copied, so that the copy cannot overwrite it.
                response->statusCode = 304;
                response->reasonPhrase = "Not Modified";
            }
            // The cache stage removes Age before storing, so the value for this moment is supplied
            // here.
            response->headers.put("age", static_cast<uint64_t>(age));
            outputInfo->setResponseFromCache(true);
            return;
        }
    }
    if (store) {
        // Reached by a GET without a usable entry; a HEAD or a no-store request takes the other
        // branch.
        outputInfo->setCacheURL(url.c_str());
    } else {
        outputInfo->setCacheFilterEnabled(false);
    }
}
