// The thread's kept requests.
#include "http/thread_kept_request.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "dvweb/thread_keeping_end.h"

namespace {

// Plain data (zero at the thread's start), so that reaching it costs no
// initialisation check; its end is watched from the first request kept.
struct KeptRequests {
    // About as many as a thread's requests wait on back ends at once.
    static constexpr std::size_t kCount = 32;
    HTTPRequest* requests[kCount];
    std::size_t count;
    // Set once the thread's keeping is gone (its exit): requests given
    // back after that are destroyed.
    bool gone;
    bool watched;

    [[gnu::noinline]] static KeptRequests* mine() {
        static thread_local KeptRequests kept;
        return &kept;
    }
    void endOfThread() {
        gone = true;
        while (count > 0) delete requests[--count];
    }
};

// A URL text larger than this is not kept with a request.
constexpr std::size_t kKeptText = 1024;

bool urlTextsSmall(const HTTPUrl& url) {
    // Emptied, each form answers its own text.
    for (const std::string* text : {&url.rawUrl(), &url.origUrl(), &url.decodedUrl(), &url.origPath(),
                                    &url.decodedPath(), &url.origQuery(), &url.decodedQuery()}) {
        if (text->capacity() > kKeptText) return false;
    }
    return true;
}

// Whether the request had a body to send: reading it may have given the
// body a read chunk of 16 KB, which would stay with a kept request.
bool hadBody(const HTTPMsgBody& body) {
    if (body.getBytesRead() != 0) return true;
    return body.hasStream() && !(body.isLengthKnown() && body.getContentLength() == 0);
}

// Empties the request back to what a new one is. False when it holds
// more than a kept request should: it had a body, or its URL grew large.
bool renew(HTTPRequest* request) {
    const bool body = hadBody(request->body);
    request->clear();
    if (body || !urlTextsSmall(request->url)) return false;
    request->version = "HTTP/1.1";
    request->deliveryUncertain = 0;
    request->connectionDropped = HTTPRequest::DROPPED_NONE;
    request->backendTimedOut = 0;
    request->staleRetried = 0;
    return true;
}

}  // namespace

ThreadKeptRequest::ThreadKeptRequest() {
    KeptRequests* kept = KeptRequests::mine();
    request_ = kept->count > 0 && !kept->gone ? kept->requests[--kept->count] : new HTTPRequest();
}

ThreadKeptRequest::~ThreadKeptRequest() {
    KeptRequests* kept = KeptRequests::mine();
    if (kept->gone || kept->count == KeptRequests::kCount) {
        delete request_;
        return;
    }
    // Emptied as it is given back, not as it is taken: a kept request
    // holds none of its last user's values, head or borrowed cookies.
    if (!renew(request_)) {
        // Destroyed and made again where it lies: what it held goes back
        // as a destroyed request's does, and the next request costs no
        // heap call for it.
        std::destroy_at(request_);
        try {
            request_ = std::construct_at(request_);
        } catch (...) {
            ::operator delete(static_cast<void*>(request_));
            return;
        }
    }
    if (!kept->watched) thread_keeping::watchEnd(kept);
    kept->requests[kept->count++] = request_;
}
