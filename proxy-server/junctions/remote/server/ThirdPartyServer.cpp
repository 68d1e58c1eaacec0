#include "junctions/remote/ThirdPartyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ByteStream.h"
#include "dvweb/SSLConnection.h"
#include "dvweb/TCPConnection.h"
#include "dvweb/runtime_msg.h"
#include "http/http_conn_rules.h"
#include "http/http_header_table.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "http/uri_encode.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/PooledConnection.h"
#include "junctions/tarv_dirlist.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "server/logging/transaction_timing.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// Largest listing a back end's query-contents program may send.
constexpr size_t kListingLimit = 4u << 20;

std::string lowered(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

char* copyOrNull(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

// The server certificate checks of the TLS kinds: reported as they are, so
// the client learns the back end's certificate was refused.
bool isCertificateFailure(unsigned long status) {
    return status == QNFYT1213E || status == QNFYT1214E || status == QNFYT1218E;
}

void appendEntry(tarv_dirlist_s_t* listing, const std::string& name, int32_t kind) {
    // Grown in steps of 20 entries.
    const int32_t wanted = ((listing->count + 1 + 19) / 20) * 20;
    auto* grown = static_cast<tarv_dirlist_entry_s_t*>(
        std::realloc(listing->entries, static_cast<size_t>(wanted) * sizeof(tarv_dirlist_entry_s_t)));
    if (grown == nullptr) std::abort();
    listing->entries = grown;
    listing->entries[listing->count].name = strdup(name.c_str());
    listing->entries[listing->count].kind = kind;
    ++listing->count;
}

}  // namespace

ThirdPartyServer::ThirdPartyServer(const kv_uuid_t& uuid)
    : JunctionServer(uuid), pool_(new JunctionConnectionPool()) {}

// The monitor pings through this class's members (address, pool): it must be
// stopped before they go. Kinds with state of their own that a ping uses
// stop it in their own destructor as well.
ThirdPartyServer::~ThirdPartyServer() { stopMonitor(); }

const std::string& ThirdPartyServer::getFQHostName() const {
    // The canonical name is written before the address is published.
    if (address_.isResolved() && !canonicalHost_.empty()) return canonicalHost_;
    return host_;
}

std::string ThirdPartyServer::getVirtualHostName(HTTPRequest* /*request*/) const {
    return virtualHostName_;
}

const std::string& ThirdPartyServer::getVirtualHost() const { return virtualHost_; }

bool ThirdPartyServer::usesProxy() const {
    const uint32_t type = getType();
    return type == JCT_TYPE_TCP_PROXY || type == JCT_TYPE_SSL_PROXY;
}

bool ThirdPartyServer::dynamicAddresses() const {
    return settings() != nullptr && settings()->item(JunctionConfig::DYNAMIC_ADDRESSES) != 0;
}

uint64_t ThirdPartyServer::ioBufferSize() {
    return kxcfg.junction_io_buffer_size > 0 ? static_cast<uint64_t>(kxcfg.junction_io_buffer_size)
                                             : 4096u;
}

unsigned long ThirdPartyServer::getIpAddrStr(const char* host, uint16_t port, int* family,
                                             std::string* addressText, sockaddr_storage* address,
                                             socklen_t* length, bool wantCanonical,
                                             std::string* canonicalName) {
    return ServerAddress::getIpAddrStr(host, port, family, addressText, address, length,
                                       wantCanonical, canonicalName);
}

unsigned long ThirdPartyServer::resolve() {
    if (usesProxy()) return address_.load(proxyHost_.c_str(), proxyPort_, false, nullptr);
    return address_.load(host_.c_str(), port_, true, &canonicalHost_);
}

unsigned long ThirdPartyServer::buildFrom(const char* junctionPoint,
                                          const tarv_jct_server_s_t* record,
                                          const JunctionConfig* settings) {
    if (record == nullptr) return QNFWA1216E;
    serverFlags_ = record->flags;
    unsigned long status = JunctionServer::buildFrom(junctionPoint, record, settings);
    if (status != 0) return status;
    if (record->host == nullptr || record->host[0] == '\0' || record->port <= 0 ||
        record->port > 65535)
        return QNFWA1216E;
    if ((serverFlags_ & ~kAllowedServerFlags) != 0) return QNFWA1216E;
    // Windows file names are case-insensitive as well.
    if ((serverFlags_ & WIN32SUP) != 0) serverFlags_ |= CASEINS;
    host_ = record->host;
    port_ = static_cast<uint16_t>(record->port);
    if (usesProxy()) {
        if (record->proxy_host == nullptr || record->proxy_host[0] == '\0' ||
            record->proxy_port <= 0 || record->proxy_port > 65535)
            return QNFWA1216E;
    }
    proxyHost_ = record->proxy_host != nullptr ? record->proxy_host : "";
    proxyPort_ = static_cast<uint16_t>(record->proxy_port > 0 && record->proxy_port <= 65535
                                           ? record->proxy_port
                                           : 0);
    virtualHostConfigured_ = record->virtual_host != nullptr && record->virtual_host[0] != '\0';
    virtualHostName_ = virtualHostConfigured_ ? record->virtual_host : "";
    serverDN_ = record->server_dn != nullptr ? record->server_dn : "";
    localAddress_ = record->local_address != nullptr ? record->local_address : "";
    junctionFlags_ = record->jct_flags;
    mutualAuth_ = record->mutual_auth != nullptr ? record->mutual_auth : "";
    queryContents_ = record->query_contents_url != nullptr && record->query_contents_url[0] != '\0'
                         ? record->query_contents_url
                         : kDefaultQueryContents;
    timeout_ = configuredTimeout();
    if (settings != nullptr) {
        const int32_t maxRead = settings->item(JunctionConfig::MAX_JCT_READ);
        if (maxRead > 0) maxRead_ = static_cast<uint64_t>(maxRead);
        pool_->initialize(junctionPoint, *settings);
    }

    // With per-connection warnings switched off, the missing DN is said once
    // here.
    if (!mutualAuth_.empty() && serverDN_.empty() && !kxcfg.ssl_enable_duplicate_ssl_dn_not_found_msgs)
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, QNFYT1212W, host_.c_str());
    if ((junctionFlags_ & MUTAUTHCERT) != 0 && !SSLConnection::verifyKeyLabel(mutualAuth_.c_str()))
        return QNFWM1471I;

    // An unresolvable host does not stop the junction: each request to the
    // server tries again (and reports it) until it resolves.
    const bool resolved = resolve() == 0;
    if (resolved && !canonicalHost_.empty()) host_ = canonicalHost_;
    // The name sent as "host" is fixed here, resolved or not, so requests
    // never read it while it changes.
    std::string scheme;
    uint16_t defaultPort = 0;
    getURLInfo(&scheme, &defaultPort);
    if (!virtualHostConfigured_) {
        virtualHostName_ = host_;
        if (port_ != defaultPort) virtualHostName_ += ":" + std::to_string(port_);
    }
    const size_t colon = virtualHostName_.rfind(':');
    const size_t bracket = virtualHostName_.rfind(']');
    virtualHost_ = colon != std::string::npos && (bracket == std::string::npos || colon > bracket)
                       ? virtualHostName_.substr(0, colon)
                       : virtualHostName_;
    hostValue_.assign(std::string_view(virtualHostName_));
    hostValueFixed_ = virtualHostName_.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (resolved) return buildAliasList();
    return 0;
}

std::string ThirdPartyServer::firstLabel(const std::string& name) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

unsigned long ThirdPartyServer::buildAliasList() {
    if ((serverFlags_ & NO_ALIASES) != 0) return 0;
    std::string scheme;
    uint16_t defaultPort = 0;
    getURLInfo(&scheme, &defaultPort);
    const bool aliasing = kxcfg.junction_hostname_aliasing != 0;
    const bool serverDefault = port_ == defaultPort;
    const std::string& host = getFQHostName();
    if (aliasing) addAlias(scheme.c_str(), host.c_str(), port_, serverDefault);
    if (!dynamicAddresses() && !usesProxy() && address_.isResolved()) {
        const std::string text =
            address_.family() == AF_INET6 ? "[" + address_.text() + "]" : address_.text();
        addAlias(scheme.c_str(), text.c_str(), port_, serverDefault);
    }
    if (aliasing) {
        addAlias(scheme.c_str(), virtualHostName_.c_str(), port_, serverDefault);
        const std::string label = firstLabel(host);
        if (!label.empty()) addAlias(scheme.c_str(), label.c_str(), port_, serverDefault);
        return 0;
    }
    // The port written in the virtual host name, or the scheme's default.
    uint16_t p = defaultPort;
    if (virtualHost_.size() < virtualHostName_.size()) {
        const long written = std::strtol(virtualHostName_.c_str() + virtualHost_.size() + 1, nullptr, 10);
        if (written > 0 && written <= 65535) p = static_cast<uint16_t>(written);
    }
    addAlias(scheme.c_str(), virtualHost_.c_str(), p, p == defaultPort);
    const std::string label = firstLabel(virtualHost_);
    if (!label.empty()) addAlias(scheme.c_str(), label.c_str(), p, p == defaultPort);
    return 0;
}

unsigned long ThirdPartyServer::loadIPAddress() {
    if (address_.isResolved()) return 0;
    const unsigned long status = resolve();
    if (status != 0) return status;
    return buildAliasList();
}

unsigned long ThirdPartyServer::getConnAddr(sockaddr_storage* storage, socklen_t* length,
                                            const sockaddr** address) {
    if (dynamicAddresses()) {
        int family = 0;
        std::string text;
        const bool proxy = usesProxy();
        const unsigned long status =
            getIpAddrStr(proxy ? proxyHost_.c_str() : host_.c_str(), proxy ? proxyPort_ : port_,
                         &family, &text, storage, length, false, nullptr);
        if (status != 0) return status;
        *address = reinterpret_cast<const sockaddr*>(storage);
        return 0;
    }
    if (!address_.isResolved()) return QNFWA1218E;
    *address = address_.address();
    *length = address_.length();
    return 0;
}

unsigned long ThirdPartyServer::testConnection(std::string* message) {
    if (message != nullptr) message->clear();
    unsigned long status = loadIPAddress();
    if (status != 0) return status;
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* address = nullptr;
    status = getConnAddr(&storage, &length, &address);
    if (status != 0) return status;
    DuplexByteStream* stream = nullptr;
    status = openTestConnection(address, length, &stream, message);
    if (stream != nullptr) {
        stream->closeStream();
        delete stream;
    }
    return status;
}

unsigned long ThirdPartyServer::openTestConnection(const sockaddr* address, socklen_t length,
                                                   DuplexByteStream** stream, std::string*) {
    return openConnection(address, length, stream);
}

unsigned long ThirdPartyServer::getPooledConnection(HTTPRequest* request,
                                                    JunctionConnectionPool::Entry** entry,
                                                    JunctionConnectionPool** pool, bool* reused) {
    *pool = pool_.get();
    *entry = request->staleRetried ? nullptr : pool_->retrieveConnection(request);
    *reused = *entry != nullptr;
    if (*reused) return 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* address = nullptr;
    unsigned long status = getConnAddr(&storage, &length, &address);
    if (status != 0) return status;
    DuplexByteStream* stream = nullptr;
    {
        // A connection being opened is one the server has: the pool's
        // other requests, deciding meanwhile whether to open one more,
        // count it (the connect waits on the back end).
        JunctionConnectionPool::Asking opening(pool_.get());
        status = openConnection(address, length, &stream);
    }
    if (status != 0 || stream == nullptr) {
        if (stream != nullptr) {
            delete stream;
        }
        return isCertificateFailure(status) ? status : QNFWA1222E;
    }
    *entry = new JunctionConnectionPool::Entry(stream);
    return 0;
}

unsigned long ThirdPartyServer::doDispatchRequest(HTTPRequest* request, HTTPResponse* response) {
    HTTPParser parser(maxRead_);
    unsigned long status = loadIPAddress();
    if (status != 0) return status;
    if (const ZUTF8String_7_0_0* host = fixedHostValue()) {
        request->headers.lend(HDR_HOST, *host);
    } else {
        request->headers.put(HDR_HOST, getVirtualHostName(request).c_str());
    }
    set_timing_point(8);
    const bool failoverOnRead = kxcfg.junction_persistent_failover_on_read != 0;

    for (;;) {
        JunctionConnectionPool::Entry* entry = nullptr;
        JunctionConnectionPool* pool = nullptr;
        bool reused = false;
        status = getPooledConnection(request, &entry, &pool, &reused);
        if (status != 0) return status;
        // Counted while it uses its connection, for the looks of others.
        JunctionConnectionPool::Asking asking(pool);

        bool resend = false;
        PooledConnection* body = nullptr;
        status = exchange(&parser, request, response, entry, pool, reused, &resend, &body, &asking);
        if (status != 0) {
            // A pooled connection the back end had closed while it sat idle
            // (or as it went down): the others in the pool are as old, so
            // none is worth trying, whether this request goes again or not.
            if (request->connectionDropped == HTTPRequest::DROPPED_POOLED) pool->clear();
            // Again to this server only when none of the request reached
            // it: one that went out and met a close or a reset may have
            // been taken, and a server gets a request once. Whether another
            // server may have it is the junction's choice.
            if (!reused || !resend) return status;
            if (!failoverOnRead) return status;
            if (!request->body.rewindInput(0)) return QNFWA1217E;
            // Once, on a new connection.
            request->staleRetried = 1;
            continue;
        }

        settleResponseHead(request, response, body);
        if (response->statusCode == 503) return QNFWA1222E;
        return 0;
    }
}

unsigned long ThirdPartyServer::exchange(HTTPParser* parser, HTTPRequest* request,
                                        HTTPResponse* response, JunctionConnectionPool::Entry* entry,
                                        JunctionConnectionPool* pool, bool reused, bool* resend,
                                        PooledConnection** answered, JunctionConnectionPool::Asking* asking) {
    *resend = false;
    *answered = nullptr;
    request->deliveryUncertain = 0;
    request->connectionDropped = HTTPRequest::DROPPED_NONE;
    request->backendTimedOut = 0;
    // The back end ended the connection without a byte of an answer and not
    // by letting a time-out run out: a server killed or restarting does so,
    // also on a connection it had just accepted.
    const auto dropped = [request, reused] {
        request->connectionDropped = reused ? HTTPRequest::DROPPED_POOLED : HTTPRequest::DROPPED_NEW;
    };
    response->clear();
    response->statusCode = 0;
    HTTPWriter writer;
    unsigned long bodyStatus = 0;
    const unsigned long writeStatus = writer.writeRequest(request, entry->stream(), &bodyStatus);
    if (writeStatus != 0) {
        // Nothing of the request reached the back end while the buffered
        // stream can still take all of it back.
        const bool nothingSent = entry->stream()->rewindOutput();
        delete entry;  // unfinished: never reused, never read
        // The client's body failed: whatever it was, the back end holds an
        // unfinished request that nobody will answer.
        if (bodyStatus != 0) {
            request->deliveryUncertain = 1;
            return bodyStatus;
        }
        *resend = nothingSent && writeStatus != QNFYT1059E;
        request->deliveryUncertain = mayResend(request, 0, writeStatus == QNFYT1059E, nothingSent) ? 0 : 1;
        if (writeStatus == QNFYT1059E) request->backendTimedOut = 1; else dropped();
        return writeStatus;
    }

    auto* body = new PooledConnection(entry, pool, asking);
    const unsigned long parseStatus = parser->parseResponse(body, response, 1);
    if (parseStatus != 0) {
        // The request went out: whatever came back, the back end may have it.
        request->deliveryUncertain = mayResend(request, body->bytesReceived(), body->readTimedOut(), false) ? 0 : 1;
        if (body->readTimedOut()) request->backendTimedOut = 1;
        else if (body->bytesReceived() == 0) dropped();
        // Not attached to the response: deleting it closes the connection.
        delete body;
        return parseStatus;
    }
    *answered = body;
    return 0;
}

bool ThirdPartyServer::idempotent(const HTTPRequest* request) {
    static constexpr const char* kIdempotent[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
    for (const char* method : kIdempotent) {
        if (request->method.view() == method) return true;
    }
    return false;
}

bool ThirdPartyServer::mayResend(const HTTPRequest* request, uint64_t responseBytes, bool timedOut,
                                 bool nothingSent) {
    if (responseBytes != 0 || timedOut) return false;
    return nothingSent || idempotent(request);
}

bool ThirdPartyServer::checkIPConflicts(ThirdPartyServer* other) const {
    const bool proxy = usesProxy();
    if (dynamicAddresses() || !address_.isResolved() || !other->address_.isResolved()) {
        const std::string& mine = proxy ? proxyHost_ : host_;
        const std::string& theirs = other->usesProxy() ? other->proxyHost_ : other->host_;
        return lowered(mine) == lowered(theirs);
    }
    if (address_.family() != other->address_.family()) return false;
    const sockaddr* a = address_.address();
    const sockaddr* b = other->address_.address();
    if (a->sa_family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(b)->sin_addr, sizeof(in_addr)) == 0;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return address_.text() == other->address_.text();
}

unsigned long ThirdPartyServer::checkConflicts(JunctionServer* other) {
    unsigned long status = JunctionServer::checkConflicts(other);
    if (status != 0) return status;
    auto* peer = dynamic_cast<ThirdPartyServer*>(other);
    if (peer == nullptr) return 0;
    if (serverFlags_ != peer->serverFlags_) return QNFWA1221E;
    if (!checkIPConflicts(peer) || port_ != peer->port_) return 0;
    if (usesProxy()) return lowered(host_) == lowered(peer->host_) ? QNFWA1209E : 0;
    return peer->proxyHost_.empty() && proxyPort_ == peer->proxyPort_ ? QNFWA1209E : 0;
}

unsigned long ThirdPartyServer::doConvert(tarv_jct_server_s_t* record) {
    record->host = copyOrNull(host_);
    record->port = port_;
    record->proxy_host = copyOrNull(proxyHost_);
    record->proxy_port = proxyPort_;
    // Only a configured name: one made from host and port is made again
    // when the record is built.
    record->virtual_host = virtualHostConfigured_ ? copyOrNull(virtualHostName_) : nullptr;
    record->query_contents_url = copyOrNull(queryContents_);
    record->server_dn = copyOrNull(serverDN_);
    record->local_address = copyOrNull(localAddress_);
    record->flags = serverFlags_;
    record->jct_flags = junctionFlags_;
    record->mutual_auth = copyOrNull(mutualAuth_);
    return 0;
}

unsigned long ThirdPartyServer::doListDir(const char* path, tarv_dirlist_s_t* listing) {
    if (queryContents_ == "disabled") return 0;
    HTTPRequest request;
    const uint32_t type = getType();
    if ((type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY || type == JCT_TYPE_MUTUAL) &&
        (junctionFlags_ & MUTAUTHBA) != 0) {
        const size_t newline = mutualAuth_.find('\n');
        if (newline == std::string::npos) return QNFWA1954E;
        const std::string pair =
            mutualAuth_.substr(0, newline) + ":" + mutualAuth_.substr(newline + 1);
        char* encoded = encode_base64(pair.c_str());
        if (encoded == nullptr) return QNFWA1954E;
        request.headers.put("authorization", "Basic ", encoded);
        std::free(encoded);
    }
    const bool uriEncoded = kxcfg.query_contents_query_contents_uriencoded != 0;
    std::string directory = path != nullptr ? path : "/";
    if (uriEncoded) {
        char* encoded = uri_encode_query(directory.c_str(), false);
        if (encoded != nullptr) {
            directory = encoded;
            std::free(encoded);
        }
    }
    request.method = "GET";
    request.version = "HTTP/1.0";
    if (request.url.buildUrl((queryContents_ + "?dirlist=" + directory).c_str()) != 0)
        return QNFWA1954E;
    request.headers.put("x-query-contents-uriencoded", uriEncoded ? "yes" : "no");
    request.clearMessageBody();

    HTTPResponse response(0);
    const unsigned long status = dispatchRequest(&request, &response);
    if (status != 0) {
        response.body.clear();
        return status;
    }
    const uint32_t code = response.statusCode;
    if (code != 200) {
        response.body.clear();
        if (code == 403) return QNFWA1063E;
        if (code == 404) return QNFWA1205E;
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1953E, static_cast<int>(code));
        return QNFWA1954E;
    }

    std::string text;
    char buffer[4096];
    size_t got = 0;
    unsigned long readStatus;
    while ((readStatus = response.body.doRead(buffer, sizeof buffer, &got)) == 0 && got > 0) {
        if (text.size() + got > kListingLimit) {
            readStatus = QNFWA1954E;
            break;
        }
        text.append(buffer, got);
    }
    if (readStatus == 0) {
        uint8_t done = 1;
        response.body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    }
    response.body.clear();
    if (readStatus != 0) return QNFWA1954E;

    size_t position = 0;
    auto nextToken = [&text, &position](std::string* token) {
        while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
            ++position;
        if (position >= text.size()) return false;
        const size_t start = position;
        while (position < text.size() && !std::isspace(static_cast<unsigned char>(text[position])))
            ++position;
        *token = text.substr(start, position - start);
        return true;
    };
    std::string token;
    if (!nextToken(&token)) return QNFWA1954E;
    if (token == "102") return QNFWA1202E;
    if (token == "103") return QNFWA1204E;
    if (token != "100") return QNFWA1954E;
    const bool caseInsensitive = (serverFlags_ & CASEINS) != 0;
    while (nextToken(&token)) {
        if (caseInsensitive) token = lowered(token);
        const size_t slash = token.find('/');
        if (slash != std::string::npos)
            appendEntry(listing, token.substr(0, slash), TARV_DIRLIST_DIRECTORY);
        else
            appendEntry(listing, token, TARV_DIRLIST_FILE);
    }
    return 0;
}

unsigned long ThirdPartyServer::openBufferedTcp(const sockaddr* address, socklen_t length,
                                                DuplexByteStream** stream) const {
    *stream = nullptr;
    auto* tcp = new TCPConnection();
    const char* local = localAddress().empty() ? nullptr : localAddress().c_str();
    // The server's time-out bounds the connect as well as every read and
    // write after it.
    tcp->setTimeout(timeoutSeconds());
    const unsigned long status = tcp->openConnection(local, address, length);
    if (status != 0) {
        delete tcp;
        return status;
    }
    const uint64_t size = ioBufferSize();
    *stream = new BufferedDuplexStream(tcp, size, size, true);
    return 0;
}

void ThirdPartyServer::settleResponseHead(HTTPRequest* request, HTTPResponse* response,
                                          PooledConnection* body) {
    const char* connection = response->headers.get(HDR_CONNECTION);
    const bool keepAlive = (connection == nullptr || ::strcasecmp(connection, "close") != 0) &&
                           request->versionIs('1') &&
                           response->versionIs('1');
    body->setKeepAlive(keepAlive);
    if (!HTTPProto::responseCanHaveBody(request, response)) {
        if (response->statusCode != 503) {
            uint8_t done = 1;
            body->IOCtlInput(IOCtlPooledConnectionFlag, &done);
        }
        response->clearMessageBody();
    }
}
