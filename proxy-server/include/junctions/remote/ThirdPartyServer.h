// One HTTP back-end server of a back-end junction, the base of the TCP, TLS,
// through-a-proxy and mutual server kinds. It resolves the server's address
// (at build, or on the first request when the build could not), builds the
// host aliases by which the server's absolute URLs are recognised, checks
// that two servers of one junction do not collide, and writes each request
// over a pooled persistent connection, retrying once on a stale one. The
// kinds supply the type, the scheme and default port, and the way a
// connection is opened (openConnection).
#ifndef JUNCTIONS_REMOTE_THIRDPARTYSERVER_H
#define JUNCTIONS_REMOTE_THIRDPARTYSERVER_H

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "junctions/remote/JunctionConnectionPool.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/ServerAddress.h"
#include "zfc/ZUTF8String.h"

class DuplexByteStream;
class HTTPParser;
class PooledConnection;

class ThirdPartyServer : public JunctionServer {
  public:
    // Server flags: case-insensitive URLs, Windows file-name rules (implies
    // case-insensitive), and "register no aliases".
    static constexpr uint32_t CASEINS = 0x1u;
    static constexpr uint32_t WIN32SUP = 0x2u;
    static constexpr uint32_t NO_ALIASES = 0x1000000u;
    static constexpr uint32_t kAllowedServerFlags = CASEINS | WIN32SUP | NO_ALIASES;
    // Junction flags read here: the mutual-authentication kinds.
    static constexpr uint32_t MUTAUTHCERT = 0x200u;
    static constexpr uint32_t MUTAUTHBA = 0x400u;
    // The listing program of a back end unless the record names another;
    // "disabled" turns listings off.
    static constexpr const char* kDefaultQueryContents = "/cgi-bin/query_contents";

    explicit ThirdPartyServer(const kv_uuid_t& uuid);
    ~ThirdPartyServer() override;

    // --- JunctionServer -----------------------------------------------------
    const std::string& getFQHostName() const override;
    std::string getVirtualHostName(HTTPRequest* request) const override;
    const std::string& getVirtualHost() const override;
    // Opens a connection to the stored address and closes it.
    unsigned long testConnection(std::string* message) override;
    unsigned long buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                            const JunctionConfig* settings) override;
    unsigned long checkConflicts(JunctionServer* other) override;
    unsigned long doConvert(tarv_jct_server_s_t* record) override;
    unsigned long doDispatchRequest(HTTPRequest* request, HTTPResponse* response) override;
    unsigned long doListDir(const char* path, tarv_dirlist_s_t* listing) override;

    // --- the kinds' hooks ------------------------------------------------------
    // Nothing when resolved; otherwise resolves as the build does, then
    // builds the alias list.
    virtual unsigned long loadIPAddress();
    // An idle pooled connection (*reused true) or a new one through
    // openConnection. *pool is the pool the entry goes back to. The server
    // certificate failures of the TLS kinds are returned as they are; any
    // other open failure is the server not responding (0x38cf04c6).
    virtual unsigned long getPooledConnection(HTTPRequest* request,
                                              JunctionConnectionPool::Entry** entry,
                                              JunctionConnectionPool** pool, bool* reused);
    virtual unsigned long buildAliasList();
    // A new connected stream to the resolved address (the kind's way: TCP,
    // TLS, ...); *stream owned by the caller.
    virtual unsigned long openConnection(const sockaddr* address, socklen_t length,
                                         DuplexByteStream** stream) = 0;
    // The connection testConnection opens: openConnection, unless the kind
    // has something to say about the peer (*message may be null).
    virtual unsigned long openTestConnection(const sockaddr* address, socklen_t length,
                                             DuplexByteStream** stream, std::string* message);
    // A plain TCP connection to the address (from the local address when
    // one is set) with the server's time-out, behind a buffered stream of
    // [junction] io-buffer-size.
    unsigned long openBufferedTcp(const sockaddr* address, socklen_t length,
                                  DuplexByteStream** stream) const;
    // After an answer's head was read over a pooled connection: whether the
    // connection may go back to the pool once the body is read, and an
    // answer that has no body left without one (its connection handed back
    // at once unless the back end said 503).
    static void settleResponseHead(HTTPRequest* request, HTTPResponse* response,
                                   PooledConnection* body);
    // One exchange on a connection (reused: it came from the pool): writes
    // the request and reads the head of its answer. 0: *answered holds the
    // connection, attached to the response as its body. Otherwise the
    // connection is closed and gone, the request's delivery and dropped
    // marks are set (the delivery mark says whether another server may be
    // given it), and *resend says whether none of it reached the back end,
    // so that it may go to this server again on a new connection (never
    // after a failure of the client's own body, whose status is then
    // returned). `asking`, the request's count of the connection as in
    // use, is taken over by the answer's body.
    static unsigned long exchange(HTTPParser* parser, HTTPRequest* request, HTTPResponse* response,
                                  JunctionConnectionPool::Entry* entry,
                                  JunctionConnectionPool* pool, bool reused, bool* resend,
                                  PooledConnection** answered, JunctionConnectionPool::Asking* asking = nullptr);
    // Whether a request whose exchange failed may be sent again without
    // being done twice: no byte of an answer came, no read or write ran out
    // of time (the back end may still be at work), and either none of the
    // request reached the back end or its method is idempotent.
    static bool mayResend(const HTTPRequest* request, uint64_t responseBytes, bool timedOut,
                          bool nothingSent);
    // The idempotent methods of HTTP: doing one twice does what once does.
    static bool idempotent(const HTTPRequest* request);

    // One resolution of host and port (see ServerAddress::getIpAddrStr).
    static unsigned long getIpAddrStr(const char* host, uint16_t port, int* family,
                                      std::string* addressText, sockaddr_storage* address,
                                      socklen_t* length, bool wantCanonical,
                                      std::string* canonicalName);
    // The address a new connection goes to: resolved again into storage with
    // "dynamic-addresses" on, else the stored one. Fails when unresolved.
    unsigned long getConnAddr(sockaddr_storage* storage, socklen_t* length,
                              const sockaddr** address);
    // True when both servers are reached at the same address.
    bool checkIPConflicts(ThirdPartyServer* other) const;
    uint32_t getFlags() const { return serverFlags_; }

    // --- what the kinds read ----------------------------------------------------
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    const std::string& proxyHost() const { return proxyHost_; }
    uint16_t proxyPort() const { return proxyPort_; }
    uint32_t serverFlags() const { return serverFlags_; }
    uint32_t junctionFlags() const { return junctionFlags_; }
    const std::string& serverDN() const { return serverDN_; }
    // Key label (MUTAUTHCERT) or user "\n" password (MUTAUTHBA).
    const std::string& mutualAuth() const { return mutualAuth_; }
    const std::string& localAddress() const { return localAddress_; }
    const std::string& queryContentsPath() const { return queryContents_; }
    // Per-junction http-timeout, or https-timeout for the TLS kind.
    int32_t timeoutSeconds() const { return timeout_; }
    // Read and write buffer of each connection: [junction] io-buffer-size.
    static uint64_t ioBufferSize();
    // The kinds that reach the server through an HTTP proxy (4 and 5).
    bool usesProxy() const;
    bool dynamicAddresses() const;
    const ServerAddress& resolvedAddress() const { return address_; }
    JunctionConnectionPool* pool() const { return pool_.get(); }
    // The "host" value every request to the server carries, as the value
    // its headers may show where the server keeps it (fixed by the build,
    // like the name it holds), or null when a request's value is its own
    // (a kind that names the host by the request) or the name could break
    // its line.
    virtual const ZUTF8String_7_0_0* fixedHostValue() const {
        return hostValueFixed_ ? &hostValue_ : nullptr;
    }

  private:
    unsigned long resolve();
    // The host name's first label, or "" when it has no ".".
    static std::string firstLabel(const std::string& name);

    uint32_t serverFlags_ = 0;
    uint16_t port_ = 0;
    uint16_t proxyPort_ = 0;
    std::string host_;
    // The resolver's name for a host given without a domain; published with
    // the address (see getFQHostName).
    std::string canonicalHost_;
    std::string proxyHost_;
    std::string virtualHostName_;
    // virtualHostName_ as a header value (see fixedHostValue).
    ZUTF8String_7_0_0 hostValue_;
    bool hostValueFixed_ = false;
    std::string virtualHost_;
    bool virtualHostConfigured_ = false;
    ServerAddress address_;
    std::string queryContents_ = kDefaultQueryContents;
    std::string serverDN_;
    std::string localAddress_;
    uint32_t junctionFlags_ = 0;
    std::string mutualAuth_;
    int32_t timeout_ = 0;
    uint64_t maxRead_ = 65536;
    JunctionConnectionPool::Reference pool_;
};

#endif
