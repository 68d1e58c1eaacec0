// A back-end server reached over TLS ("https", port 443 by default). It
// owns its TLS state (a toolkit environment over the junction key database,
// its connections' time-out and the session offered again for resumption)
// and a watcher of the server's session identifiers. Each connection is a
// TLS connection behind a buffered stream; the server's certificate must
// chain to a signer of the key database and, when a server DN is
// configured, carry exactly that subject.
#ifndef JUNCTIONS_REMOTE_SSLJUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_SSLJUNCTIONSERVER_H

#include <string>

#include "junctions/remote/BackendTls.h"
#include "junctions/remote/ThirdPartyServer.h"

class SSLJunctionServer : public ThirdPartyServer {
  public:
    explicit SSLJunctionServer(const kv_uuid_t& uuid);
    ~SSLJunctionServer() override;

    uint32_t getType() const override;
    unsigned long buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                            const JunctionConfig* settings) override;
    void getURLInfo(std::string* scheme, uint16_t* defaultPort) const override;
    unsigned long openConnection(const sockaddr* address, socklen_t length,
                                 DuplexByteStream** stream) override;
    // testConnection connects and runs the handshake once; *message receives
    // the subject the server presented, when there was one to compare.
    unsigned long openTestConnection(const sockaddr* address, socklen_t length,
                                     DuplexByteStream** stream, std::string* message) override;
    // A new TLS connection to the address behind a buffered stream;
    // message (may be null) as for openTestConnection.
    unsigned long getConnection(const sockaddr* address, socklen_t length, DuplexByteStream** stream,
                                std::string* message);

    SSLConnectionState& tlsState() { return tls_.state(); }

  private:
    BackendTls tls_;
};

#endif
