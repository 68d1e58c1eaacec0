/*
 * Keeps a request that has to wait for a login and puts it back in place afterwards. set_req_data
 * stores a copy of the request and its body in the session entry, or the reason why it could not.
 * After the login reset_h compares the new request with the kept one and, on a match, overwrites
 * it with the kept headers and body. authn_keep_request_for_login wraps the storing half for
 * callers that hold no session entry yet.
 */
#include "authn/request_caching.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_flow_trace.h"
#include "authn/dispatch_authn.h"
#include "authn/last_url.h"
#include "authn/login_responses.h"
#include "authn/road_authn.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "wwa_msgs.h"

namespace {

// A kept request is replayed later: a condition of the original moment
// would only turn the answer into "not modified" or a part of it.
constexpr const char* kDroppedHeaders[] = {"if-modified-since", "if-unmodified-since", "if-match",
                                           "if-none-match", "if-range", "range"};

// A cookie the login request lacks is passed over, leaving the kept request as it was. The copy is
// handed to the target's cookie table.
void copy_cookie(HTTPRequest* from, HTTPRequest* to, const char* name) {
    if (name == nullptr) return;
    const Cookie* cookie = from->cookies.getByName(name);
    if (cookie == nullptr) return;
    auto* copy = new Cookie();
    copy->copyFrom(*cookie);
    to->cookies.put(copy, byName);
}

}  // namespace

// The take calls hand over ownership, so the objects are deleted here; deleting null is harmless
// when nothing was kept.
void req_data_clear(KXCredsCacheEntry* entry) {
    entry->setReqCacheInProgress(0);
    entry->setReqCacheStatus(0);
    delete entry->takeReqCacheRequest();
    delete entry->takeReqCacheBody();
    entry->setAdiUrl(nullptr);
}

// Mode 1 also records the decoded path, which reset_h then requires the next request to match.
void set_req_data(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, int mode) {
    if (kxcfg.server_disable_req_caching || entry == nullptr) return;
    req_data_clear(entry);
    // Set before anything can fail: reset_h ignores an entry without this mark, and a stored
    // failure code would never reach the client.
    entry->setReqCacheInProgress(1);
    if (h != nullptr && (h->flags & H_FLAG_EXPECT_CONTINUE) != 0) {
        // The client has not sent the body: it waits for "100 Continue",
        // which a refused request never gets. The request is not kept.
        entry->setReqCacheStatus(QNFWA0345E);
        return;
    }
    std::string adiUrl;
    if (mode == 1) {
        adiUrl = request->url.decodedPath();
        entry->setAdiUrl(adiUrl.c_str());
    }
    const char* data = nullptr;
    size_t length = 0;
    uint8_t complete = 0;
    const unsigned long peeked = request->body.peekBody(&data, &length, &complete);
    if (peeked != 0) {
        entry->setReqCacheStatus(peeked);
        return;
    }
    // The limit covers headers, body and the recorded path with its terminator: 300 and 200 bytes
    // with "/a" make 503. A size equal to the limit is still kept.
    uint64_t size = request->getSize() + length;
    if (!adiUrl.empty()) size += adiUrl.size() + 1;
    const bool tooLarge = size > static_cast<uint64_t>(kxcfg.server_request_max_cache) ||
                          length > static_cast<size_t>(kxcfg.server_request_body_max_read);
    // A body that has not been read completely cannot be replayed, so it is refused like one that
    // is too large.
    if (complete == 0 || tooLarge) {
        DVWTRACE(authn_flow_trace(), 4, "request of %lu bytes not kept", static_cast<unsigned long>(size));
        entry->setReqCacheStatus(QNFWA0345E);
        return;
    }
    auto* kept = new KeptHTTPRequest();
    kept->copyFrom(*request, kxcfg.server_reuse_cached_cookies ? HTTPMessage::copyHeadersAndCookies
                                                                : HTTPMessage::copyHeadersOnly);
    for (const char* name : kDroppedHeaders) kept->headers.remove(name);
    // The extra byte holds the terminator and is not counted in length. It also gives an empty
    // body a real buffer.
    char* bytes = static_cast<char*>(std::malloc(length + 1));
    if (length > 0) std::memcpy(bytes, data, length);
    bytes[length] = '\0';
    entry->setReqCacheRequestNoCopy(kept);
    entry->setReqCacheBodyNoCopy(new BufferInStream(bytes, length, true));
}

// Returns 0 only when a recorded path exists and this request is for another one; the kept data
// then stays for later. *replay ends as 1 only if the request was replaced.
int reset_h(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
            KXCredsCacheEntry* entry, KXCacheKey*, int* replay) {
    *replay = 0;
    if (entry->getReqCacheInProgress() == 0) return 1;
    const bool hasAdi = entry->hasAdiUrl();
    // A login with nothing kept and no failure noted has no page to return to, so the success page
    // is sent.
    if (!entry->hasReqCacheRequest() && entry->getReqCacheStatus() == 0 && !hasAdi) {
        ZUTF8String_7_0_0 name;
        entry->getLoginUserName(name);
        send_login_success(h, request, response, info, name.getChars());
        req_data_clear(entry);
        return 1;
    }
    if (hasAdi) {
        ZUTF8String_7_0_0 adi;
        entry->getAdiUrl(adi);
        if (request->url.decodedPath() != adi.getChars()) return 0;
    } else {
        uint8_t known = 0;
        // A request that brings its own body (the login post itself) is
        // never replaced.
        if (request->getContentLength(&known) != 0 || request->isChunked() ||
            cached_request_matches_uri(h, request, entry) == 0) {
            req_data_clear(entry);
            return 1;
        }
    }
    *replay = 1;
    if (entry->getReqCacheStatus() != 0) {
        // The code must be read before the clearing below, which sets it back to 0.
        http_error(h, request, response, info, entry->getReqCacheStatus());
        *replay = 0;
        req_data_clear(entry);
        return 1;
    }
    // Taken out of the entry first, as req_data_clear would otherwise delete both objects while
    // they are still needed.
    HTTPRequest* kept = entry->takeReqCacheRequest();
    BufferInStream* body = entry->takeReqCacheBody();
    if (kept == nullptr) {
        *replay = 0;
        delete body;
        req_data_clear(entry);
        return 1;
    }
    h->user_agent = nullptr;
    h->mgmt_url = 0;
    if (kxcfg.server_reuse_cached_cookies) {
        // The cookies of the login (the new session's) travel on.
        copy_cookie(request, kept, kxcfg.session_tcp_session_cookie_name);
        copy_cookie(request, kept, kxcfg.session_ssl_session_cookie_name);
        copy_cookie(request, kept, kxcfg.failover_failover_cookie_name);
        copy_cookie(request, kept, "KV-ECC");
        // The login's cookies were put into the kept request beforehand because this copy brings
        // over its cookies too.
        request->copyFrom(*kept, HTTPMessage::copyHeadersAndCookies);
    } else {
        // The kept copy was made without cookies in this configuration, so the current ones
        // remain.
        request->copyFrom(*kept, HTTPMessage::copyHeadersKeepCookies);
    }
    const uint64_t bodyLength = body != nullptr ? body->bufferLength() : 0;
    // The length comes from the kept buffer, with 0 for no body, so that it agrees with what is
    // replayed. A chunked request gets no length.
    if (!request->isChunked()) request->headers.put(HDR_CONTENT_LENGTH, bodyLength);
    if (body != nullptr) request->setMessageBody(body, true);
    delete kept;
    req_data_clear(entry);
    return 1;
}

// Looks up the client's session, creates one if there is none, and stores the URL and the request
// in it.
unsigned long authn_keep_request_for_login(h_s_t* h, HTTPRequest* request, HTTPResponse*) {
    KXCacheKey* key = nullptr;
    KXCredsCacheEntry* entry = nullptr;
    unsigned long st = 0;
    const unsigned sessTypes = get_valid_sess_types(h);
    getSessionId(h, request, sessTypes, &key, &st);
    if (st == 0 && key != nullptr) entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &st);
    if (st == 0 && entry == nullptr) st = create_sess_and_cache_entry(h, sessTypes, &key, &entry);
    if (st == 0 && entry != nullptr && replaces_last_url(request, entry)) {
        set_last_url(h, request, entry, request->url.origUrl().c_str(), 1);
        set_req_data(h, entry, request, 0);
    }
    unsigned long released = 0;
    // Runs after a failure too, so a found entry is not left held. Its separate status keeps an
    // earlier error from being overwritten; that one is returned first.
    if (entry != nullptr) cache_entry_release(entry, nullptr, &released);
    free_session_id(&key);
    return st != 0 ? st : released;
}
