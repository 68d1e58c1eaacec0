// A back-end server reached over TLS through an HTTP proxy ("https", port
// 443 by default). Each connection is a tunnel opened with CONNECT to the
// proxy (the server's resolved address), then a TLS connection to the back
// end inside the tunnel with the same checks as a direct TLS server: the
// chain must lead to a signer of the junction key database and, when a
// server DN is configured, the certificate must carry exactly that subject.
#ifndef JUNCTIONS_REMOTE_SSLPROXYJUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_SSLPROXYJUNCTIONSERVER_H

#include <string>

#include "junctions/remote/BackendTls.h"
#include "junctions/remote/ThirdPartyServer.h"

class SSLProxyJunctionServer : public ThirdPartyServer {
  public:
    // Largest answer of the proxy to a CONNECT.
    static constexpr uint64_t kMaxProxyAnswer = 65536;

    explicit SSLProxyJunctionServer(const kv_uuid_t& uuid);
    ~SSLProxyJunctionServer() override;

    uint32_t getType() const override;
    unsigned long buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                            const JunctionConfig* settings) override;
    void getURLInfo(std::string* scheme, uint16_t* defaultPort) const override;
    unsigned long openConnection(const sockaddr* address, socklen_t length,
                                 DuplexByteStream** stream) override;
    // testConnection tunnels and runs the handshake once; *message receives
    // the subject the back end presented, when there was one to compare.
    unsigned long openTestConnection(const sockaddr* address, socklen_t length,
                                     DuplexByteStream** stream, std::string* message) override;
    // A tunnel through the proxy at the address, then TLS inside it, behind
    // a buffered stream; message (may be null) as for openTestConnection.
    unsigned long getConnection(const sockaddr* address, socklen_t length, DuplexByteStream** stream,
                                std::string* message);
    // Connects to the proxy and asks it for a tunnel to the back end. On
    // success *socket is the tunnel; on failure no socket is left open. A
    // proxy that answers anything but 200 gives 0x38d534b3.
    unsigned long openProxyConnection(const sockaddr* address, socklen_t length, int* socket);

    SSLConnectionState& tlsState() { return tls_.state(); }

  private:
    BackendTls tls_;
};

#endif
