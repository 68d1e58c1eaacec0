// The thread's kept requests and responses.
#include "http/thread_kept_message.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "dvweb/thread_keeping_end.h"

namespace {

// Plain data (zero at the thread's start), so that reaching it costs no
// initialisation check; its end is watched from the first message kept.
// It keeps as many as the thread once had in use at once, up to kMost: a
// thread serving a thousand clients has hundreds of requests waiting on
// back ends, and a fixed few kept would have most of them make and destroy
// their messages.
template <typename Message>
struct KeptMessages {
    // Room is first made for this many, then doubled as needed.
    static constexpr std::size_t kFirst = 32;
    // Every worker a thread runs holds its client's request and response
    // and a back-end request: room for the shipped thousand workers all on
    // one thread, twice over. Past it, messages given back are destroyed.
    static constexpr std::size_t kMost = 4096;
    Message** messages;
    std::size_t count;
    std::size_t room;
    // Set once the thread's keeping is gone (its exit): messages given
    // back after that are destroyed.
    bool gone;
    bool watched;

    [[gnu::noinline]] static KeptMessages* mine() {
        static thread_local KeptMessages kept;
        return &kept;
    }
    // Room for one more; false when the thread keeps no more.
    [[gnu::noinline]] bool grow() {
        if (room == kMost) return false;
        const std::size_t larger = room == 0 ? kFirst : room * 2;
        Message** moved = new (std::nothrow) Message*[larger];
        if (moved == nullptr) return false;
        for (std::size_t i = 0; i < count; ++i) moved[i] = messages[i];
        delete[] messages;
        messages = moved;
        room = larger;
        return true;
    }
    void endOfThread() {
        gone = true;
        while (count > 0) delete messages[--count];
        delete[] messages;
        messages = nullptr;
        room = 0;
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

// Whether the message had a body: reading it may have given the body a
// read chunk of 16 KB, which would stay with a kept message.
bool hadBody(const HTTPMsgBody& body) {
    // (A body emptied after it was read has its count back at 0.)
    if (body.holdsReadChunk() || body.getBytesRead() != 0) return true;
    return body.hasStream() && !(body.isLengthKnown() && body.getContentLength() == 0);
}

// Empties the message back to what a new one is. False when it holds more
// than a kept message should: it had a body, or a request's URL grew large.
bool renew(HTTPRequest* request) {
    const bool body = hadBody(request->body);
    request->clear();
    if (body || !urlTextsSmall(request->url)) return false;
    if (!request->versionIs('1')) request->version = "HTTP/1.1";
    request->deliveryUncertain = 0;
    request->connectionDropped = HTTPRequest::DROPPED_NONE;
    request->backendTimedOut = 0;
    request->staleRetried = 0;
    return true;
}

// A response's body is mostly read lent from its connection's buffer, and
// emptying it lets the connection go: only a read chunk stays behind.
bool renew(HTTPResponse* response) {
    const bool chunk = response->body.holdsReadChunk();
    response->clear();
    if (chunk) return false;
    if (!response->versionIs('1')) response->version = "HTTP/1.1";
    response->jctStats = nullptr;
    response->jctTimer = {};
    return true;
}

HTTPRequest* makeNew(HTTPRequest* at) { return at != nullptr ? std::construct_at(at) : new HTTPRequest(); }
HTTPResponse* makeNew(HTTPResponse* at) { return at != nullptr ? std::construct_at(at, 0) : new HTTPResponse(0); }

}  // namespace

template <typename Message>
ThreadKept<Message>::ThreadKept() {
    KeptMessages<Message>* kept = KeptMessages<Message>::mine();
    message_ = kept->count > 0 && !kept->gone ? kept->messages[--kept->count] : makeNew(static_cast<Message*>(nullptr));
}

template <typename Message>
ThreadKept<Message>::~ThreadKept() {
    KeptMessages<Message>* kept = KeptMessages<Message>::mine();
    if (kept->gone || (kept->count == kept->room && !kept->grow())) {
        delete message_;
        return;
    }
    // Emptied as it is given back, not as it is taken: a kept message
    // holds none of its last user's values, head or borrowed cookies.
    if (!renew(message_)) {
        // Destroyed and made again where it lies: what it held goes back
        // as a destroyed message's does, and the next one costs no heap
        // call for it.
        std::destroy_at(message_);
        try {
            message_ = makeNew(message_);
        } catch (...) {
            ::operator delete(static_cast<void*>(message_));
            return;
        }
    }
    if (!kept->watched) thread_keeping::watchEnd(kept);
    kept->messages[kept->count++] = message_;
}

template class ThreadKept<HTTPRequest>;
template class ThreadKept<HTTPResponse>;
