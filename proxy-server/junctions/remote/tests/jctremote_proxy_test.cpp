// Junctions that reach their back ends through an HTTP proxy, against a real
// proxy (backends/http_proxy.py) and real back ends (the echo back end, plain
// and over TLS) as child processes on 127.0.0.1. The back ends' host names
// are known to the proxy alone, so every request that arrives went through
// it. The TCP kind sends absolute-form requests over pooled connections to
// the proxy; the TLS kind opens a CONNECT tunnel and runs TLS with the
// server checks inside it.
#include <filesystem>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/ByteStream.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "jctremote_proxy_support.h"
#include "jctremote_tls_support.h"
#include "junctions/remote/SSLJunction.h"
#include "junctions/remote/SSLProxyJunction.h"
#include "junctions/remote/SSLProxyJunctionServer.h"
#include "junctions/remote/TCPProxyJunction.h"
#include "junctions/remote/TCPProxyJunctionServer.h"
#include "kvtest/free_port.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

using namespace jctjunction_test;
using jctproxy_test::EchoBackend;
using jctproxy_test::HttpProxy;
using jctproxy_test::TempDir;
using jcttls_test::Pki;

namespace {

struct ProxiedServer {
    std::string host;  // the back end's name, as the proxy knows it
    int port;
    int proxyPort;
    const char* serverDN = nullptr;
};

class ProxyJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
        kxcfg.junction_ping_uri = const_cast<char*>("/");
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        kxcfg.junction_max_cached_persistent_connections = 8;
        kxcfg.junction_persistent_con_timeout = 300;
        previous_ = JunctionFactory::factory_;
        auto* compound = new CompoundJunctionFactory();
        compound->addFactory(new TCPProxyJunctionFactory());
        compound->addFactory(new SSLProxyJunctionFactory());
        JunctionFactory::factory_ = compound;
        installed_ = true;
    }
    void TearDown() override {
        junction_.reset();
        if (installed_) {
            delete JunctionFactory::factory_;
            JunctionFactory::factory_ = previous_;
        }
    }

    unsigned long build(uint32_t type, const std::vector<ProxiedServer>& servers) {
        junction_.reset();
        Record record("/jct", type, JCT_BASICAUTH_FILTER);
        for (const ProxiedServer& entry : servers) {
            record.addServer(entry.host.c_str(), entry.port, type);
            tarv_jct_server_s_t& s = record.r.ext.servers[record.r.ext.server_count - 1];
            std::free(s.proxy_host);
            s.proxy_host = strdup("127.0.0.1");
            s.proxy_port = entry.proxyPort;
            if (entry.serverDN != nullptr) s.server_dn = strdup(entry.serverDN);
        }
        Junction* junction = nullptr;
        const unsigned long st = JunctionFactory::buildJunction(&record.r, &junction);
        junction_.reset(dynamic_cast<ThirdPartyJunction*>(junction));
        if (st == 0) {
            EXPECT_NE(nullptr, junction_);
        }
        return st;
    }

    JunctionServer* server(size_t i) { return junction_->servers()[i]; }

    // One request through the junction, its answer read to the end so that
    // its connection goes back to the pool; *echo gets the back end's echo.
    unsigned long send(const std::string& text, std::string* echo) {
        auto request = parseRequest(text);
        response_ = std::make_unique<HTTPResponse>(0);
        const unsigned long st =
            junction_->handleRequest(&h_, nullptr, &h_.client_ident, request.get(), response_.get());
        if (st == 0) {
            *echo = readBody(response_.get());
            uint8_t done = 1;
            response_->body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
            response_->body.clear();
        }
        return st;
    }
    unsigned long get(const std::string& target, std::string* echo) {
        return send("GET " + target + " HTTP/1.1\r\nhost: proxy.example\r\n\r\n", echo);
    }

    std::string header(const char* name) const {
        const char* value = response_->headers.get(name);
        return value != nullptr ? value : "";
    }

    ConfigRestore config_;
    TempDir dir_;
    h_s_t h_;
    JunctionFactory* previous_ = nullptr;
    bool installed_ = false;
    std::unique_ptr<ThirdPartyJunction> junction_;
    std::unique_ptr<HTTPResponse> response_;
};

// ---------------------------------------------------------------------------
// TCP through the proxy

TEST_F(ProxyJunctionTest, TcpKindSendsAbsoluteFormOverOnePooledProxyConnection) {
    EchoBackend app(dir_, "app");
    HttpProxy proxy(dir_, "proxy", {"--map", "app.test=127.0.0.1"});
    ASSERT_EQ(0ul, build(JCT_TYPE_TCP_PROXY, {{"app.test", app.port(), proxy.port()}}));
    EXPECT_EQ(JCT_TYPE_TCP_PROXY, junction_->getType());
    EXPECT_EQ(2u, junction_->getProtocolFlag());
    EXPECT_EQ(JCT_TYPE_TCP_PROXY, server(0)->getType());

    const std::string backEnd = "app.test:" + std::to_string(app.port());
    std::string echo;
    ASSERT_EQ(0ul, get("/jct/a?b", &echo));
    EXPECT_EQ(200u, response_->statusCode);
    EXPECT_EQ(0u, echo.find("GET /a?b HTTP/1.1\n")) << echo;
    // "host" is the server's virtual host name, not the proxy's.
    EXPECT_NE(std::string::npos, echo.find("\nhost: " + backEnd + "\n")) << echo;

    ASSERT_EQ(0ul, get("/jct/c", &echo));
    EXPECT_EQ((std::vector<std::string>{"GET http://" + backEnd + "/a?b HTTP/1.1",
                                        "GET http://" + backEnd + "/c HTTP/1.1"}),
              proxy.requests());
    // The second request came on the first one's connection to the proxy.
    EXPECT_EQ((std::vector<int>{1, 1}), proxy.connections());
    EXPECT_EQ("1", header("x-proxy-connection-id"));
    EXPECT_EQ("2", header("x-proxy-request-count"));

    std::string message = "left over";
    EXPECT_EQ(0ul, server(0)->testConnection(&message));
    EXPECT_EQ("", message);
}

// The proxy drops every connection after its answer without saying so: the
// stale pooled connection is found closed before the next request would use
// it, and that request goes with its whole body on a new one, even with
// fail-over on read errors switched off.
TEST_F(ProxyJunctionTest, TcpKindReplacesAStaleProxyConnectionAndResendsTheBody) {
    kxcfg.junction_persistent_failover_on_read = 0;
    EchoBackend app(dir_, "app");
    HttpProxy proxy(dir_, "proxy", {"--map", "app.test=127.0.0.1", "--drop"});
    ASSERT_EQ(0ul, build(JCT_TYPE_TCP_PROXY, {{"app.test", app.port(), proxy.port()}}));

    for (const std::string payload : {"first-body", "second-body"}) {
        // A POST is never sent twice: it must find the dropped connection
        // known closed (its close arrived), and then goes on a fresh one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string echo;
        ASSERT_EQ(0ul, send("POST /jct/post HTTP/1.1\r\nhost: proxy.example\r\ncontent-length: " +
                                std::to_string(payload.size()) + "\r\n\r\n" + payload,
                            &echo))
            << payload;
        EXPECT_EQ(200u, response_->statusCode);
        EXPECT_NE(std::string::npos, echo.find("\n\n" + payload)) << echo;
        // The connection the proxy has already dropped waits in the pool.
        EXPECT_EQ(1u, dynamic_cast<ThirdPartyServer*>(server(0))->pool()->idleCount());
    }
    // Each request on a connection of its own: the stale one carried nothing
    // the proxy read.
    EXPECT_EQ((std::vector<int>{1, 2}), proxy.connections());
    EXPECT_EQ(2u, app.requests().size());
}

// A server whose proxy is down: the exchange reports the server not
// responding and leaves the request's URL relative, so the next server
// builds its own absolute form from it; the junction fails over.
TEST_F(ProxyJunctionTest, TcpKindWithAnUnreachableProxyFailsOverToTheNextServer) {
    EchoBackend app(dir_, "app");
    HttpProxy proxy(dir_, "proxy", {"--map", "two.test=127.0.0.1"});
    const int deadProxy = kvtest::free_port();
    ASSERT_EQ(0ul, build(JCT_TYPE_TCP_PROXY, {{"one.test", app.port(), deadProxy},
                                              {"two.test", app.port(), proxy.port()}}));

    // Both servers start equally healthy and take turns: one of the first
    // requests meets the dead proxy.
    for (int i = 0; i < 3; ++i) {
        std::string echo;
        ASSERT_EQ(0ul, get("/jct/r", &echo)) << i;
        EXPECT_EQ(0u, echo.find("GET /r HTTP/1.1\n")) << echo;
    }
    EXPECT_EQ(3u, proxy.requests().size());
    for (const std::string& line : proxy.requests())
        EXPECT_EQ("GET http://two.test:" + std::to_string(app.port()) + "/r HTTP/1.1", line);
    JunctionServerState state{};
    server(0)->getState(&state);
    EXPECT_EQ(HEALTH_NOT_RUNNING, state.health);

    auto request = parseRequest("GET /x?y=1 HTTP/1.1\r\n\r\n");
    request->clearMessageBody();
    HTTPResponse response(0);
    EXPECT_EQ(QNFWA1222E, server(0)->dispatchRequest(request.get(), &response));
    EXPECT_EQ("/x?y=1", request->url.origUrl());
    std::string message;
    EXPECT_NE(0ul, server(0)->testConnection(&message));

    // A back end that answers 503 through the proxy is not responding
    // either, and the URL goes back to its relative form as well.
    auto unavailable = parseRequest("GET /_status/503/x HTTP/1.1\r\n\r\n");
    unavailable->clearMessageBody();
    HTTPResponse answer(0);
    EXPECT_EQ(QNFWA1222E, server(1)->dispatchRequest(unavailable.get(), &answer));
    EXPECT_EQ("/_status/503/x", unavailable->url.origUrl());
}

// The URL the proxy is sent; a request dispatched a second time already
// carries an absolute URL, whose path alone is kept.
TEST_F(ProxyJunctionTest, TcpKindAbsoluteUrlPutsTheBackEndInFrontOfThePath) {
    ASSERT_EQ(0ul, build(JCT_TYPE_TCP_PROXY, {{"app", 8080, kvtest::free_port()}}));
    auto* proxyServer = dynamic_cast<TCPProxyJunctionServer*>(server(0));
    ASSERT_NE(nullptr, proxyServer);
    const struct {
        const char* url;
        const char* sent;
    } cases[] = {{"/a?b", "http://app:8080/a?b"},
                 {"/", "http://app:8080/"},
                 {"http://app:8080/a?b", "http://app:8080/a?b"},
                 {"http://elsewhere:1/x/y", "http://app:8080/x/y"},
                 {"HTTP://app:8080", "http://app:8080/"}};
    for (const auto& c : cases) EXPECT_EQ(c.sent, proxyServer->absoluteUrl(c.url)) << c.url;
}

TEST_F(ProxyJunctionTest, ProxyKindsNeedAProxy) {
    for (const uint32_t type : {JCT_TYPE_TCP_PROXY, JCT_TYPE_SSL_PROXY}) {
        EXPECT_EQ(QNFWA1216E, build(type, {{"app.test", 80, 0}})) << type;
    }
}

// ---------------------------------------------------------------------------
// TLS through a CONNECT tunnel

class TlsProxyJunctionTest : public ProxyJunctionTest {
  protected:
    void SetUp() override {
        if (!jcttls_test::run("command -v openssl"))
            GTEST_SKIP() << "the openssl command is needed to make the test certificates";
        ASSERT_TRUE(pki_.ok()) << "making the test certificates failed";
        ProxyJunctionTest::SetUp();
        startTls(pki_.file("junction.p12"));
    }
    void TearDown() override {
        ProxyJunctionTest::TearDown();
        SSLJunctionFactory::shutdownSSLJunctions();
    }

    void startTls(const std::string& keyFile) {
        SSLJunctionFactory::shutdownSSLJunctions();
        SSLSettings settings;
        settings.keyFile = keyFile;
        settings.stashFile = pki_.file("junction.sth");
        ASSERT_EQ(0ul, SSLJunctionFactory::initSSLJunctions(settings));
    }

    std::vector<std::string> tlsOptions() const {
        return {"--tls-cert", pki_.file("server.pem"), "--tls-key", pki_.file("server.key")};
    }

    static size_t openDescriptors() {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
        return count;
    }

    SSLProxyJunctionServer* tlsServer(size_t i) { return dynamic_cast<SSLProxyJunctionServer*>(server(i)); }

    Pki pki_;
};

TEST_F(TlsProxyJunctionTest, TunnelsWithConnectThenTalksTlsToTheBackEnd) {
    EchoBackend app(dir_, "app", tlsOptions());
    HttpProxy proxy(dir_, "proxy", {"--map", "backend.test=127.0.0.1"});
    ASSERT_EQ(0ul, build(JCT_TYPE_SSL_PROXY, {{"backend.test", app.port(), proxy.port(), Pki::kServerDN}}));
    EXPECT_EQ(JCT_TYPE_SSL_PROXY, junction_->getType());
    EXPECT_EQ(4u, junction_->getProtocolFlag());
    std::string scheme;
    uint16_t defaultPort = 0;
    server(0)->getURLInfo(&scheme, &defaultPort);
    EXPECT_EQ("https", scheme);
    EXPECT_EQ(443, defaultPort);

    const std::string backEnd = "backend.test:" + std::to_string(app.port());
    for (const char* path : {"/s?x=1", "/t"}) {
        std::string echo;
        ASSERT_EQ(0ul, get(std::string("/jct") + path, &echo)) << path;
        EXPECT_EQ(0u, echo.find(std::string("GET ") + path + " HTTP/1.1\n")) << echo;
        EXPECT_NE(std::string::npos, echo.find("\nhost: " + backEnd + "\n")) << echo;
    }
    // One tunnel carried both requests: the TLS connection inside it was
    // pooled.
    EXPECT_EQ((std::vector<std::string>{"CONNECT " + backEnd + " HTTP/1.1"}), proxy.requests());
    EXPECT_EQ((std::vector<int>{1, 1}), app.connections());

    std::string presented;
    EXPECT_EQ(0ul, server(0)->testConnection(&presented));
    EXPECT_EQ(Pki::kServerDN, presented);
}

// The back end's certificate is checked inside the tunnel as on a direct
// TLS junction: the configured DN, and always the chain.
TEST_F(TlsProxyJunctionTest, ServerCertificateChecksApplyInsideTheTunnel) {
    const struct {
        const char* what;
        const char* keyFile;
        const char* serverDN;
        unsigned long testStatus;
    } cases[] = {{"wrong server DN", "junction.p12", "CN=impostor.test,O=Kv Test", 0x38d534c2ul},
                 {"chain to an unknown signer", "other.p12", nullptr, QNFYT1216E}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startTls(pki_.file(c.keyFile));
        EchoBackend app(dir_, std::string("app-") + c.keyFile, tlsOptions());
        HttpProxy proxy(dir_, std::string("proxy-") + c.keyFile, {"--map", "backend.test=127.0.0.1"});
        ASSERT_EQ(0ul, build(JCT_TYPE_SSL_PROXY, {{"backend.test", app.port(), proxy.port(), c.serverDN}}));
        std::string message;
        EXPECT_EQ(c.testStatus, server(0)->testConnection(&message));
        std::string echo;
        const unsigned long st = get("/jct/secret", &echo);
        if (c.serverDN != nullptr) {
            EXPECT_EQ(QNFWA1090I, st);
        } else {
            EXPECT_NE(0ul, st);
        }
        EXPECT_TRUE(app.requests().empty());
        EXPECT_FALSE(proxy.requests().empty());
    }
}

// A proxy that will not open the tunnel: the server is not responding, and
// the junction's request goes to the next server.
TEST_F(TlsProxyJunctionTest, RefusedTunnelFailsTheServerOver) {
    EchoBackend app(dir_, "app", tlsOptions());
    HttpProxy good(dir_, "good", {"--map", "backend.test=127.0.0.1"});
    for (const int code : {403, 407, 502}) {
        SCOPED_TRACE(code);
        const std::string name = "refusing-" + std::to_string(code);
        HttpProxy refusing(dir_, name, {"--map", "backend.test=127.0.0.1", "--refuse-connect",
                                        std::to_string(code)});
        ASSERT_EQ(0ul, build(JCT_TYPE_SSL_PROXY, {{"refused.test", app.port(), refusing.port()},
                                                  {"backend.test", app.port(), good.port()}}));
        for (int i = 0; i < 3; ++i) {
            std::string echo;
            ASSERT_EQ(0ul, get("/jct/over", &echo)) << i;
            EXPECT_EQ(0u, echo.find("GET /over HTTP/1.1\n")) << echo;
        }
        JunctionServerState state{};
        server(0)->getState(&state);
        EXPECT_EQ(HEALTH_NOT_RUNNING, state.health);

        // The refused tunnel's socket is closed, not left to the caller.
        const size_t descriptors = openDescriptors();
        int socket = -1;
        EXPECT_EQ(QNFYT1203E, tlsServer(0)->openProxyConnection(tlsServer(0)->resolvedAddress().address(),
                                                                tlsServer(0)->resolvedAddress().length(),
                                                                &socket));
        EXPECT_EQ(-1, socket);
        EXPECT_EQ(descriptors, openDescriptors());
        EXPECT_EQ(0x38d534b3ul, QNFYT1203E);

        auto request = parseRequest("GET /direct HTTP/1.1\r\n\r\n");
        request->clearMessageBody();
        HTTPResponse response(0);
        EXPECT_EQ(QNFWA1222E, server(0)->dispatchRequest(request.get(), &response));
    }
}

}  // namespace
