// The road's writing end: writeResponse through the client filter pipe to a
// real socket, the response byte count, and a client gone mid-response.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../../http/protocol/tests/http_msg_capture.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/road/kx_road.h"
#include "http/server/ClientStream.h"
#include "http/server/KxTcpConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "http/filters/ClientOutputInfo.h"
#include "webcore/cdsso.h"

namespace {

// Gives each test one server-side connection over a socket pair. Bytes written through h_ pass the
// buffered stream, the client stream and the connector, and come out at peer_, where received()
// collects them as the client would.
class RoadClientPipe : public ::testing::Test {
protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        kx_config_reset();
        kx_road_set_p3p_policy(nullptr);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[0];
        // The connector works on the second descriptor; TearDown itself closes only peer_.
        conn_ = new KxTcpConnector(nullptr, fds[1], nullptr, 0);
        conn_->readWriteTimeout = {5, 0};
        h_.connector = conn_;
        // Set up front so that the tests can tell whether writeResponse keeps the flag or clears
        // it.
        h_.flags = H_FLAG_KEEPALIVE;
        stream_ = new ClientStream(&h_);
        buffered_ = new BufferedDuplexStream(stream_, 4096, 4096, false);
        h_.client_stream = buffered_;
    }
    void TearDown() override {
        // The order matters: h_ must not keep a pointer to the stream deleted next, the buffered
        // stream goes before the one it wraps, and the connector goes last because h_ still refers
        // to it.
        h_.client_stream = nullptr;
        delete buffered_;
        delete stream_;
        hfreeall(&h_);
        delete conn_;
        if (peer_ >= 0) close(peer_);
        // Settings a test switched on (e-community sign-on) stay off for the
        // tests after it, which build virtual-host junctions.
        kx_config_reset();
    }

    void fillResponse(HTTPResponse* response, char* body) {
        response->statusCode = 200;
        response->reasonPhrase = "OK";
        // The length comes from strlen, so a body must end in a zero byte and hold none before it.
        response->headers.put("content-length", static_cast<uint64_t>(std::strlen(body)));
        response->setMessageBody(new BufferInStream(body, std::strlen(body), false), true);
    }

    std::string received() {
        std::string out;
        char buffer[4096];
        timeval limit{5, 0};
        setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (;;) {
            // MSG_DONTWAIT returns at once when nothing is queued, so this takes only what has
            // already been written. Call it after writeResponse has returned; a second call yields
            // only newer bytes.
            const ssize_t n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
            // An empty queue, a closed connection and an error all end the loop alike.
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    h_s_t h_;
    // The null defaults matter when the ASSERT in SetUp fails: gtest still runs TearDown, and
    // deleting null does nothing.
    KxTcpConnector* conn_ = nullptr;
    ClientStream* stream_ = nullptr;
    BufferedDuplexStream* buffered_ = nullptr;
    int peer_ = -1;
};

TEST_F(RoadClientPipe, ResponseReachesTheClientAndItsBodyBytesAreCounted) {
    HTTPRequest request;
    HTTPResponse response(0);
    char body[] = "twelve bytes";
    fillResponse(&response, body);
    kx_road_set_p3p_policy("CP=\"X\"");
    ClientOutputInfo info;
    unsigned long status = 99;
    writeResponse(&h_, &request, &response, &info, status);
    EXPECT_EQ(status, 0u);
    // Only the body counts: "twelve bytes" has 12 characters, and the status line and headers add
    // nothing.
    EXPECT_EQ(h_.response_bytes, 12u);
    EXPECT_NE(h_.flags & H_FLAG_KEEPALIVE, 0u);
    const std::string wire = received();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(wire.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << wire;
    EXPECT_NE(wire.find("p3p: CP=\"X\"\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.substr(wire.size() - 12), "twelve bytes");
}

// The e-community cookie goes out with the server's e-community domain,
// and host-only while no domain is set.
TEST_F(RoadClientPipe, CommunityCookieCarriesTheConfiguredDomain) {
    kxcfg.ecsso_auth.http = 1;
    char value[] = "KV-ECC=abc";
    h_.ecsso_cookie = value;
    // The cast gives both list elements the type const char*; a plain nullptr would stop the
    // deduction of the list's type.
    for (const char* domain : {".sso.example", static_cast<const char*>(nullptr)}) {
        cdsso_set_ec_cookie_domain(domain);
        HTTPRequest request;
        HTTPResponse response(0);
        char body[] = "b";
        fillResponse(&response, body);
        ClientOutputInfo info;
        unsigned long status = 99;
        writeResponse(&h_, &request, &response, &info, status);
        EXPECT_EQ(status, 0u);
        // Each pass drains the socket, so the second pass sees only its own response on the shared
        // connection.
        const std::string wire = received();
        const size_t line = wire.find("Set-Cookie: KV-ECC=");
        ASSERT_NE(line, std::string::npos) << wire;
        // Cut at the line end, so the search for Domain= cannot match another header.
        const std::string cookie = wire.substr(line, wire.find("\r\n", line) - line);
        if (domain != nullptr) {
            EXPECT_NE(cookie.find("; Domain=.sso.example; Path=/"), std::string::npos) << cookie;
        } else {
            EXPECT_EQ(cookie.find("Domain="), std::string::npos) << cookie;
        }
    }
    cdsso_set_ec_cookie_domain(nullptr);
}

TEST_F(RoadClientPipe, ClientGoneMidResponseFailsTheWriteAndEndsKeepAlive) {
    close(peer_);
    // Keeps TearDown from closing the same descriptor number a second time.
    peer_ = -1;
    HTTPRequest request;
    HTTPResponse response(0);
    // 262144 bytes against a buffer of 4096: the response cannot wait in the buffer, so the dead
    // socket is noticed inside writeResponse.
    std::string big(256 * 1024, 'x');
    fillResponse(&response, big.data());
    ClientOutputInfo info;
    unsigned long status = 0;
    writeResponse(&h_, &request, &response, &info, status);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(h_.flags & H_FLAG_KEEPALIVE, 0u);
    // The failure has to show in three places: the status, the cleared keep-alive flag and the
    // connector's own flags.
    EXPECT_NE(conn_->flags() & KX_CONN_FAILED, 0u);
}

}  // namespace
