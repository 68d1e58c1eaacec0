/*
 * Reaches a TLS back end through an HTTP proxy. A plain TCP connection is opened to the given
 * address, a CONNECT naming the back end's host and port is sent on it, and after a 200 answer the
 * same socket is handed to the TLS layer. Ordinary and test connections share this path and differ
 * only in whether a message string is passed along. The TLS state is configured in buildFrom, so
 * that has to succeed before a connection is opened.
 */
#include "junctions/remote/SSLProxyJunctionServer.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/KVWSocketUtil.h"
#include "dvweb/SSLConnection.h"
#include "dvweb/TCPConnection.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "server/logging/kx_trace_setup.h"
#include "server/logging/transaction_timing.h"
#include "webcore/dvwtrace.h"
#include "wyt_msgs.h"

namespace {

void closeTunnelSocket(int socket) {
    kv_trace_component_public* trace = snoop_jct_trace_h;
    if (trace != nullptr && trace->level > 8) dvw_snoop_real_note(trace, socket, "Closing socket.");
    ::close(socket);
}

}  // namespace

SSLProxyJunctionServer::SSLProxyJunctionServer(const kv_uuid_t& uuid) : ThirdPartyServer(uuid) {}

SSLProxyJunctionServer::~SSLProxyJunctionServer() {
    // The monitor pings through this server's TLS state: it must be gone
    // before the state is.
    stopMonitor();
}

// JunctionServer::buildFrom compares the record's type with this value and refuses a mismatch with
// QNFWA1207E.
uint32_t SSLProxyJunctionServer::getType() const { return JCT_TYPE_SSL_PROXY; }

void SSLProxyJunctionServer::getURLInfo(std::string* scheme, uint16_t* defaultPort) const {
    *scheme = "https";
    *defaultPort = 443;
}

unsigned long SSLProxyJunctionServer::buildFrom(const char* junctionPoint,
                                                const tarv_jct_server_s_t* record,
                                                const JunctionConfig* settings) {
    // The base class goes first: the time-out, host and port given to the TLS state below are read
    // back from it, and a refused record leaves that state unconfigured.
    unsigned long status = ThirdPartyServer::buildFrom(junctionPoint, record, settings);
    if (status != 0) return status;
    tls_.configure(timeoutSeconds(), host(), port());
    return 0;
}

unsigned long SSLProxyJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                     DuplexByteStream** stream) {
    return getConnection(address, length, stream, nullptr);
}

unsigned long SSLProxyJunctionServer::openTestConnection(const sockaddr* address, socklen_t length,
                                                         DuplexByteStream** stream,
                                                         std::string* message) {
    return getConnection(address, length, stream, message);
}

// On success the caller owns the descriptor in *socket; on each failure *socket stays -1 and a
// descriptor that was opened has been closed here.
unsigned long SSLProxyJunctionServer::openProxyConnection(const sockaddr* address, socklen_t length,
                                                          int* socket) {
    *socket = -1;
    const char* local = localAddress().empty() ? nullptr : localAddress().c_str();
    int fd = -1;
    unsigned long status =
        KVWSocketUtil::connect(snoop_jct_trace_h, local, address, length, &fd, timeoutSeconds());
    if (status != 0) return status;
    set_timing_point(8);

    // Closes the socket on every way out but success.
    struct TunnelSocket {
        int fd;
        ~TunnelSocket() {
            if (fd >= 0) closeTunnelSocket(fd);
        }
    } tunnel{fd};
    // The connection only borrows the socket: releasing it, the stream and
    // the messages never closes the tunnel.
    auto* tcp = new TCPConnection(fd);
    tcp->setBorrowed(true);
    tcp->setTimeout(timeoutSeconds());
    std::unique_ptr<BufferedDuplexStream> stream(new BufferedDuplexStream(tcp, true));

    HTTPRequest request;
    request.method = "CONNECT";
    request.version = "HTTP/1.1";
    request.headers.put("HOST", host().c_str());
    // CONNECT takes host and port instead of a path: host "backend" with port 8443 gives
    // "backend:8443".
    const std::string target = host() + ":" + std::to_string(port());
    request.url.setOrigUrlShallow(target.c_str());
    request.clearMessageBody();

    HTTPWriter writer;
    status = writer.writeRequest(&request, stream.get());
    HTTPResponse response(0);
    // The answer is parsed only if the request was written; otherwise the write's status is the
    // one returned below.
    if (status == 0) {
        HTTPParser parser(kMaxProxyAnswer);
        status = parser.parseResponse(stream.get(), &response, 0);
    }
    // Whatever the proxy sent after its head is of no use: a tunnel's answer
    // has no body, and a refusal's is not read.
    response.clearMessageBody();
    {
        // The stream is gone before the outcome is judged, so from here on the guard alone decides
        // whether the socket is closed.
        stream.reset();
    }
    if (status != 0) return status;
    // A well-formed refusal, such as 407, parses with status 0, so it needs an error of its own;
    // the guard then closes the socket.
    if (response.statusCode != 200) return QNFYT1203E;
    // Disarms the guard; without this the caller would receive a descriptor closed on return.
    tunnel.fd = -1;
    *socket = fd;
    return 0;
}

unsigned long SSLProxyJunctionServer::getConnection(const sockaddr* address, socklen_t length,
                                                    DuplexByteStream** stream, std::string* message) {
    *stream = nullptr;
    int socket = -1;
    // When the tunnel fails, *stream is null and the message string has not been touched.
    unsigned long status = openProxyConnection(address, length, &socket);
    if (status != 0) return status;

    // The TLS connection owns the tunnel from here, on failure too.
    return tls_.open(*this, address, length, socket, stream, message);
}
