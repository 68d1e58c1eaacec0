// A plain TCP client connection: time-limited reads and writes on the raw
// socket with their snoop tracing and error reporting.
#ifndef KX_HTTP_SERVER_KXTCPCONNECTOR_H
#define KX_HTTP_SERVER_KXTCPCONNECTOR_H

#include <sys/types.h>

#include "http/server/KxConnector.h"

class KxTcpConnector : public KxConnector {
public:
    KxTcpConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length)
        : KxConnector(listener, socket, address, length) {}

    int32_t setup() override;
    bool canPeekRequest() const override { return true; }
    bool staysArmed() const override { return true; }
    unsigned long write(h_s_t* request, const char* data, unsigned long length,
                        unsigned long* written) override;
    unsigned long writeNow(h_s_t* request, const char* data, unsigned long length,
                           unsigned long* written) override;
    bool writesWithoutWaiting() const override { return true; }
    unsigned long read(h_s_t* request, char* buffer, unsigned long size, unsigned long* got) override;

    // Byte count or -1 (0 after a time-out).
    ssize_t kv_tcp_read(h_s_t* request, char* buffer, unsigned long size);
    ssize_t kv_tcp_write(h_s_t* request, const char* data, unsigned long length);

private:
    enum class Sent { All, Full, TimedOut, Failed };
    // Sends until all of `data` is out (All) or, unless `wait`, the socket
    // has no room (Full); each wait for room is limited by the read/write
    // time-out. *sent is what went. TimedOut and Failed mark the connection
    // failed (errno set).
    Sent sendFrom(const char* data, unsigned long length, bool wait, unsigned long* sent);
    unsigned long transfer(h_s_t* request, const char* data, unsigned long length, unsigned long* written,
                           bool wait);
};

#endif
