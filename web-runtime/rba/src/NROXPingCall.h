// The health check of a decision-service member: a GET of the member's URL
// (over TLS when the member has a key database) answered "HTTP/1.1 200 OK".
#ifndef RBA_NROXPINGCALL_H
#define RBA_NROXPINGCALL_H

#include <string>

#include "dvwsoap/DVWSOAPCall.h"

class NROXPingCall : public DVWSOAPCall {
public:
    NROXPingCall(const char* name, bool recovery, DVWSOAPClusterMember* member, DVWSOAPTrace* trace)
        : DVWSOAPCall(name, recovery, member, trace) {}
    // 0 when the member answered; 0x38cf043f, 1 (no address), 2 (no
    // connection) or the status of the TLS or socket step that failed.
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;

    // 0 or 0x38cf043f. An IPv6 host is written in brackets; the host given
    // back has none.
    static unsigned long parseURL(const char* url, bool useTls, std::string* host, int* port, std::string* path);
    static unsigned long extractHostAndPort(const std::string& hostAndPort, bool useTls, std::string* host,
                                            int* port);
};

// Connects to host and port: 0, 1 when the name does not resolve, 2 when no
// address accepts; *fd is the socket (TCP_NODELAY) or -1.
class RBASocket {
public:
    static int socketConnect(const std::string& host, int port, int* fd);
};

#endif
