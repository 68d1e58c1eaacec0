// The monitor thread of a back-end server may be cancelled while it pings
// (the last resort when it does not stop in time), so cancellation is
// enabled only around the ping's network exchange. Code on that path that
// must not be cut short in the middle (logging under the log's own lock,
// closing a connection inside a destructor) runs inside a CancelOffScope;
// any thread that never enables cancellation is unaffected by it.
#ifndef JUNCTIONS_REMOTE_SERVER_CANCEL_SCOPE_H
#define JUNCTIONS_REMOTE_SERVER_CANCEL_SCOPE_H

#include <pthread.h>

class CancelOffScope {
  public:
    CancelOffScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancelOffScope() { pthread_setcancelstate(previous_, nullptr); }
    CancelOffScope(const CancelOffScope&) = delete;
    CancelOffScope& operator=(const CancelOffScope&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

class CancelOnScope {
  public:
    CancelOnScope() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
    ~CancelOnScope() { pthread_setcancelstate(previous_, nullptr); }
    CancelOnScope(const CancelOnScope&) = delete;
    CancelOnScope& operator=(const CancelOnScope&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_DISABLE;
};

#endif
