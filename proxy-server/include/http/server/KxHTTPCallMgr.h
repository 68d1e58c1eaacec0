// The internal-request manager: requests the server makes by itself, with
// no client connection (the sign-off of an ended session at back ends). It
// takes requests only between the end of the start-up (initialize) and the
// start of the shut-down (shutdown); requests offered outside that window
// are dropped.
#ifndef HTTP_SERVER_KXHTTPCALLMGR_H
#define HTTP_SERVER_KXHTTPCALLMGR_H

#include "http/server/KxWorker.h"

class KXCredsCacheEntry;

class KxHTTPCallMgr {
  public:
    // Finds the default worker pool: 0, or (no pool) 0x38cf0096 after the
    // fatal 0x38cf0131.
    static unsigned long initialize();
    // The same with the pool given (null: the failure).
    static unsigned long initialize(KxWorker* pool);
    static unsigned long shutdown();
    static bool enabled();
    // Queues the sign-off requests of an ending session (uri null: every
    // configured sign-off address) on the default pool. Nothing for a
    // session without a login user name.
    static void sendRequest(KXCredsCacheEntry* entry, const char* uri, KxEntryFn entryFunction);
};

// The worker's entry that makes the sign-off requests of a queued
// KxNullConnector, one after another, and discards their responses.
extern "C" void call_start_sso(h_s_t* h);

#endif
