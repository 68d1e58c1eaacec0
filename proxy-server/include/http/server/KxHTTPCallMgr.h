// The internal-request manager: requests the server makes by itself, with
// no client connection (the sign-off of an ended session at back ends).
#ifndef HTTP_SERVER_KXHTTPCALLMGR_H
#define HTTP_SERVER_KXHTTPCALLMGR_H

#include "http/server/KxWorker.h"

class KXCredsCacheEntry;

class KxHTTPCallMgr {
  public:
    static unsigned long initialize();
    static unsigned long shutdown();
    // Queues the sign-off requests of an ending session (uri null: every
    // configured sign-off address).
    static void sendRequest(KXCredsCacheEntry* entry, const char* uri, KxEntryFn entryFunction);
};

// The request layer's entry that makes the sign-off requests.
extern "C" void call_start_sso(h_s_t* h);

#endif
