// Sends one request to one back-end server and reads the status line and
// headers of its answer, over a pooled persistent connection when one is
// idle. A pooled connection the back end closed while it sat idle yields no
// status line; the request is then sent once more over a fresh connection,
// provided its body can be rewound. The response body is left attached to
// the response as a PooledConnection, so closing it after it has been read
// hands the connection back to the pool.
#ifndef JUNCTIONS_REMOTE_SERVERDISPATCH_H
#define JUNCTIONS_REMOTE_SERVERDISPATCH_H

#include <cstdint>
#include <string>

#include "junctions/remote/JunctionConnectionPool.h"

class HTTPRequest;
class HTTPResponse;
class ServerAddress;

class ServerDispatch {
  public:
    // The pool and address belong to the server and outlive the dispatch.
    ServerDispatch(JunctionConnectionPool* pool, ServerAddress* address, int32_t timeoutSeconds,
                   uint64_t maxRead, bool failoverOnRead);

    // An idle pooled connection (*reused true) or a new one to the address
    // (a buffered TCP connection). An open failure is reported as the
    // server not responding.
    unsigned long getPooledConnection(HTTPRequest* request, JunctionConnectionPool::Entry** entry,
                                      bool* reused);
    // 0, the write or parse failure, 0x38cf04c6 for a 503 answer (after it
    // was parsed) or 0x38cf04c1 when a stale connection cannot be retried.
    unsigned long dispatchRequest(HTTPRequest* request, HTTPResponse* response);

  private:
    JunctionConnectionPool* pool_;
    ServerAddress* address_;
    int32_t timeout_;
    uint64_t maxRead_;
    bool failoverOnRead_;
};

#endif
