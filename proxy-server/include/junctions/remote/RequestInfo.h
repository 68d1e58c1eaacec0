// What a back-end junction's request preparation hands to its response
// processing for one request: whether the request named its stateful
// server by cookie, and whether that server failed it so that the cookie
// must be cleared; and whether the request is already being sent a second
// time for a sign-on retry.
#ifndef JUNCTIONS_REMOTE_REQUESTINFO_H
#define JUNCTIONS_REMOTE_REQUESTINFO_H

#include <cstddef>
#include <string>

#include "dvweb/thread_block_cache.h"

class RequestInfo {
  public:
    // One per request: the thread keeps the memory for the next.
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }

    // The request carried a valid stateful cookie for this junction.
    bool statefulMatch = false;
    // The server the cookie named could not serve the request.
    bool statefulStale = false;
    // The cookie as received; kept only when a failed stateful server may
    // be replaced (use-new-stateful-on-error).
    std::string statefulName;
    std::string statefulValue;
    // The response processing asked for the request to be sent again with
    // the cookies of a sign-on challenge; a second challenge ends the
    // request instead of asking again.
    bool resendRequested = false;
};

#endif
