// The inspection of one request served on a client connection: it sees the
// client's bytes in both directions, finds the resource of the request line,
// decides with the configuration whether the request is inspected at all,
// opens the engine connection and feeds it.
//
// A kept-alive connection's requests may be served by different workers, and
// each worker has its own engine handle, so this object lives for one
// request: the worker makes it, the request's reads and writes pass through
// it, and the worker deletes it when the request ends.
#ifndef WAF_IXE_KXIXECONNECTION_H
#define WAF_IXE_KXIXECONNECTION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "waf/ixe/ixe_engine.h"

class KXIxeConfig;
class KXIxeHandle;
class KXIxeLibrary;
class KxConnector;

class KXIxeConnection {
public:
    KXIxeConnection() = default;
    ~KXIxeConnection() { disconnect(); }
    KXIxeConnection(const KXIxeConnection&) = delete;
    KXIxeConnection& operator=(const KXIxeConnection&) = delete;

    unsigned long initialize(KXIxeConfig* configuration, KXIxeLibrary* library, KXIxeHandle* handle,
                             KxConnector* connector);
    // After every read from the client: 0, or the status that fails the read.
    unsigned long addRequestData(const char* data, unsigned long length);
    // Before every write to the client: 0, or the status that fails the write.
    unsigned long addResponseData(const char* data, unsigned long length);
    unsigned long connect();
    unsigned long disconnect();

    int parseState() const { return parseState_; }
    bool connected() const { return engineConnection_ != 0; }

private:
    void feed(const char* data, unsigned long length);

    KXIxeConfig* configuration_ = nullptr;
    KXIxeHandle* handle_ = nullptr;
    KXIxeLibrary* library_ = nullptr;
    KxConnector* connector_ = nullptr;
    ixe_conn_t engineConnection_ = 0;
    int parseState_ = 0;  // 0 before the method, 1 inside the resource, 2 resource known
    std::string pendingData_;
};

#endif
