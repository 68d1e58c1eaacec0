// A back-end server of a mutual junction: one host with a TCP port and a
// TLS port. Each side has its own resolved address, its own virtual host
// name (sent as "host") and its own pool of persistent connections; a
// request takes the TLS side when its client connection was HTTPS. The TLS
// side makes the same checks as a direct TLS server (chain to a signer of
// the junction key database, the configured server DN).
#ifndef JUNCTIONS_REMOTE_MUTUALJUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_MUTUALJUNCTIONSERVER_H

#include <string>

#include "junctions/remote/BackendTls.h"
#include "junctions/remote/ThirdPartyServer.h"

class MutualJunctionServer : public ThirdPartyServer {
  public:
    explicit MutualJunctionServer(const kv_uuid_t& uuid);
    ~MutualJunctionServer() override;

    uint32_t getType() const override;
    // The TLS virtual host name for a request of the TLS side.
    std::string getVirtualHostName(HTTPRequest* request) const override;
    // Each side has its own name: a request's value is its own.
    const ZUTF8String_7_0_0* fixedHostValue() const override { return nullptr; }
    // One TCP and then one TLS connection, each opened and closed; the
    // first failure is returned. *message gets what the TLS side reports.
    unsigned long testConnection(std::string* message) override;
    unsigned long buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                            const JunctionConfig* settings) override;
    // Beyond the common checks, two servers at one address may not share
    // their TLS port either.
    unsigned long checkConflicts(JunctionServer* other) override;
    // The TCP side's scheme and default port (the alias list names both
    // sides itself).
    void getURLInfo(std::string* scheme, uint16_t* defaultPort) const override;
    // A ping on the TCP side, then, when that worked, on the TLS side.
    unsigned long doPing(HTTPRequest* request, HTTPResponse* response) override;
    unsigned long doConvert(tarv_jct_server_s_t* record) override;
    unsigned long loadIPAddress() override;
    unsigned long getPooledConnection(HTTPRequest* request, JunctionConnectionPool::Entry** entry,
                                      JunctionConnectionPool** pool, bool* reused) override;
    unsigned long buildAliasList() override;
    // A TCP connection when the address carries the TCP port, else TLS.
    unsigned long openConnection(const sockaddr* address, socklen_t length,
                                 DuplexByteStream** stream) override;

    unsigned long getTCPConnection(const sockaddr* address, socklen_t length,
                                   DuplexByteStream** stream);
    // message (may be null) receives the subject the server presented when
    // there was a DN to compare.
    unsigned long getSSLConnection(const sockaddr* address, socklen_t length,
                                   DuplexByteStream** stream, std::string* message);
    // The address a new connection of one side goes to (resolved again
    // with "dynamic-addresses" on).
    unsigned long getConnAddr(bool tls, sockaddr_storage* storage, socklen_t* length,
                              const sockaddr** address);

    uint16_t sslPort() const { return sslPort_; }
    const std::string& sslVirtualHostName() const { return sslVirtualHostName_; }
    JunctionConnectionPool* sslPool() const { return sslPool_.get(); }
    SSLConnectionState& tlsState() { return tls_.state(); }

  private:
    static bool isTlsSide(const HTTPRequest* request);
    void addSideAliases(const char* scheme, uint16_t port, uint16_t defaultPort,
                        const std::string& virtualHostName);

    uint16_t sslPort_ = 0;
    std::string sslVirtualHostName_;
    bool sslVirtualHostConfigured_ = false;
    ServerAddress sslAddress_;
    BackendTls tls_;
    JunctionConnectionPool::Reference sslPool_;
    // Set while the common build runs: the alias list waits for the TLS
    // side's names, made once the host name is final.
    bool building_ = false;
};

#endif
