// A back-end server reached over plain TCP ("http", port 80 by default).
// Each connection is a TCP connection from the configured local address,
// with the server's time-out, behind a buffered stream.
#ifndef JUNCTIONS_REMOTE_TCPJUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_TCPJUNCTIONSERVER_H

#include "junctions/remote/ThirdPartyServer.h"

class TCPJunctionServer : public ThirdPartyServer {
  public:
    explicit TCPJunctionServer(const kv_uuid_t& uuid) : ThirdPartyServer(uuid) {}

    uint32_t getType() const override;
    void getURLInfo(std::string* scheme, uint16_t* defaultPort) const override;
    unsigned long openConnection(const sockaddr* address, socklen_t length,
                                 DuplexByteStream** stream) override;
};

#endif
