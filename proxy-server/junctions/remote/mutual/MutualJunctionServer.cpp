#include "junctions/remote/MutualJunctionServer.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/SSLConnection.h"
#include "dvweb/TCPConnection.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/JunctionConfig.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Largest ping answer read so that the TCP side's connection can go back to
// its pool before the TLS side is pinged.
constexpr size_t kPingBodyLimit = 65536;

std::string hostFirstLabel(const std::string& name) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// The TLS side's refusals of the server's certificate: reported as they
// are, as on a TLS junction, so the client learns the certificate was
// refused rather than that the server is down.
bool isCertificateFailure(unsigned long status) {
    return status == QNFYT1213E || status == QNFYT1214E || status == QNFYT1218E;
}

uint16_t portOf(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return 0;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

void closeAndDelete(DuplexByteStream* stream) {
    if (stream == nullptr) return;
    stream->closeStream();
    delete stream;
}

// Reads a small answer to its end so that its connection can be reused,
// then lets the body go.
void finishAnswer(HTTPResponse* response) {
    char buffer[4096];
    size_t total = 0;
    size_t got = 0;
    bool complete = false;
    while (total <= kPingBodyLimit && response->body.doRead(buffer, sizeof buffer, &got) == 0) {
        if (got == 0) {
            complete = true;
            break;
        }
        total += got;
    }
    if (complete) {
        uint8_t done = 1;
        response->body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    }
    response->body.clear();
}

}  // namespace

MutualJunctionServer::MutualJunctionServer(const kv_uuid_t& uuid)
    : ThirdPartyServer(uuid), sslPool_(new JunctionConnectionPool()) {}

MutualJunctionServer::~MutualJunctionServer() {
    // The monitor pings through the TLS side's state and pool: it must be
    // gone before they are.
    stopMonitor();
}

uint32_t MutualJunctionServer::getType() const { return JCT_TYPE_MUTUAL; }

void MutualJunctionServer::getURLInfo(std::string* scheme, uint16_t* defaultPort) const {
    *scheme = "http";
    *defaultPort = 80;
}

bool MutualJunctionServer::isTlsSide(const HTTPRequest* request) {
    return request != nullptr && request->secure != 0;
}

std::string MutualJunctionServer::getVirtualHostName(HTTPRequest* request) const {
    if (isTlsSide(request)) return sslVirtualHostName_;
    return ThirdPartyServer::getVirtualHostName(request);
}

unsigned long MutualJunctionServer::buildFrom(const char* junctionPoint,
                                              const tarv_jct_server_s_t* record,
                                              const JunctionConfig* settings) {
    if (record == nullptr) return QNFWA1216E;
    if (record->mutual_ssl_port <= 0 || record->mutual_ssl_port > 65535) return QNFWA1216E;
    sslPort_ = static_cast<uint16_t>(record->mutual_ssl_port);
    sslVirtualHostConfigured_ =
        record->mutual_ssl_virtual_host != nullptr && record->mutual_ssl_virtual_host[0] != '\0';
    building_ = true;
    const unsigned long status = ThirdPartyServer::buildFrom(junctionPoint, record, settings);
    building_ = false;
    if (status != 0) return status;

    tls_.configure(timeoutSeconds(), host(), sslPort_);
    // Made from the host name as the common build left it (the resolver's
    // canonical name when it had one), like the TCP side's.
    if (sslVirtualHostConfigured_) {
        sslVirtualHostName_ = record->mutual_ssl_virtual_host;
    } else {
        sslVirtualHostName_ = host();
        if (sslPort_ != 443) sslVirtualHostName_ += ":" + std::to_string(sslPort_);
    }
    // An unresolvable host does not stop the junction: the first request
    // resolves both sides again.
    sslAddress_.load(host().c_str(), sslPort_, false, nullptr);
    if (settings != nullptr) sslPool_->initialize(junctionPoint, *settings);
    if (resolvedAddress().isResolved()) return buildAliasList();
    return 0;
}

unsigned long MutualJunctionServer::loadIPAddress() {
    if (resolvedAddress().isResolved() && sslAddress_.isResolved()) return 0;
    const unsigned long status = sslAddress_.load(host().c_str(), sslPort_, false, nullptr);
    if (status != 0) return status;
    return ThirdPartyServer::loadIPAddress();
}

unsigned long MutualJunctionServer::getConnAddr(bool tls, sockaddr_storage* storage, socklen_t* length,
                                                const sockaddr** address) {
    if (!tls) return ThirdPartyServer::getConnAddr(storage, length, address);
    if (dynamicAddresses()) {
        int family = 0;
        std::string text;
        const unsigned long status =
            getIpAddrStr(host().c_str(), sslPort_, &family, &text, storage, length, false, nullptr);
        if (status != 0) return status;
        *address = reinterpret_cast<const sockaddr*>(storage);
        return 0;
    }
    if (!sslAddress_.isResolved()) return QNFWA1218E;
    *address = sslAddress_.address();
    *length = sslAddress_.length();
    return 0;
}

unsigned long MutualJunctionServer::getPooledConnection(HTTPRequest* request,
                                                        JunctionConnectionPool::Entry** entry,
                                                        JunctionConnectionPool** pool, bool* reused) {
    const bool tls = isTlsSide(request);
    *pool = tls ? sslPool_.get() : this->pool();
    *entry = request->staleRetried ? nullptr : (*pool)->retrieveConnection(request);
    *reused = *entry != nullptr;
    if (*reused) return 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* address = nullptr;
    unsigned long status = getConnAddr(tls, &storage, &length, &address);
    if (status != 0) return status;
    DuplexByteStream* stream = nullptr;
    // The side is known here: chosen directly, not from the address's port,
    // so a server whose two ports are equal still speaks TLS to HTTPS
    // clients.
    {
        // Counted by the pool while it is being opened, as a connection
        // in use is.
        JunctionConnectionPool::Asking opening(*pool);
        status = tls ? getSSLConnection(address, length, &stream, nullptr)
                     : getTCPConnection(address, length, &stream);
    }
    if (status != 0 || stream == nullptr) {
        closeAndDelete(stream);
        return isCertificateFailure(status) ? status : QNFWA1222E;
    }
    *entry = new JunctionConnectionPool::Entry(stream);
    return 0;
}

unsigned long MutualJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                   DuplexByteStream** stream) {
    if (portOf(address, length) == port()) return getTCPConnection(address, length, stream);
    return getSSLConnection(address, length, stream, nullptr);
}

unsigned long MutualJunctionServer::getTCPConnection(const sockaddr* address, socklen_t length,
                                                     DuplexByteStream** stream) {
    return openBufferedTcp(address, length, stream);
}

unsigned long MutualJunctionServer::getSSLConnection(const sockaddr* address, socklen_t length,
                                                     DuplexByteStream** stream, std::string* message) {
    return tls_.open(*this, address, length, -1, stream, message);
}

unsigned long MutualJunctionServer::testConnection(std::string* message) {
    if (message != nullptr) message->clear();
    unsigned long status = loadIPAddress();
    if (status != 0) return status;
    for (const bool tls : {false, true}) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        const sockaddr* address = nullptr;
        status = getConnAddr(tls, &storage, &length, &address);
        if (status != 0) return status;
        DuplexByteStream* stream = nullptr;
        status = tls ? getSSLConnection(address, length, &stream, message)
                     : getTCPConnection(address, length, &stream);
        closeAndDelete(stream);
        if (status != 0) return status;
    }
    return 0;
}

unsigned long MutualJunctionServer::doPing(HTTPRequest* request, HTTPResponse* response) {
    const int32_t secure = request->secure;
    request->secure = 0;
    unsigned long status = dispatchRequest(request, response);
    if (status == 0) {
        finishAnswer(response);
        response->clear();
        response->statusCode = 0;
        request->secure = 1;
        status = dispatchRequest(request, response);
    }
    request->secure = secure;
    return status;
}

unsigned long MutualJunctionServer::checkConflicts(JunctionServer* other) {
    const unsigned long status = ThirdPartyServer::checkConflicts(other);
    if (status != 0) return status;
    auto* peer = dynamic_cast<MutualJunctionServer*>(other);
    if (peer == nullptr) return 0;
    if (checkIPConflicts(peer) && sslPort_ == peer->sslPort_) return QNFWA1209E;
    return 0;
}

unsigned long MutualJunctionServer::doConvert(tarv_jct_server_s_t* record) {
    const unsigned long status = ThirdPartyServer::doConvert(record);
    if (status != 0) return status;
    record->mutual_ssl_port = sslPort_;
    // Only a configured name: one made from host and port is made again when
    // the record is built.
    record->mutual_ssl_virtual_host =
        sslVirtualHostConfigured_ ? strdup(sslVirtualHostName_.c_str()) : nullptr;
    return 0;
}

void MutualJunctionServer::addSideAliases(const char* scheme, uint16_t port, uint16_t defaultPort,
                                          const std::string& virtualHostName) {
    const bool isDefault = port == defaultPort;
    const std::string& name = getFQHostName();
    if (kxcfg.junction_hostname_aliasing != 0) addAlias(scheme, name.c_str(), port, isDefault);
    if (!dynamicAddresses() && resolvedAddress().isResolved()) {
        const std::string& text = resolvedAddress().text();
        const std::string shown = resolvedAddress().family() == AF_INET6 ? "[" + text + "]" : text;
        addAlias(scheme, shown.c_str(), port, isDefault);
    }
    addAlias(scheme, virtualHostName.c_str(), port, isDefault);
    const std::string label = hostFirstLabel(name);
    if (!label.empty()) addAlias(scheme, label.c_str(), port, isDefault);
}

unsigned long MutualJunctionServer::buildAliasList() {
    if (building_ || (serverFlags() & NO_ALIASES) != 0) return 0;
    addSideAliases("http", port(), 80, ThirdPartyServer::getVirtualHostName(nullptr));
    addSideAliases("https", sslPort_, 443, sslVirtualHostName_);
    return 0;
}
