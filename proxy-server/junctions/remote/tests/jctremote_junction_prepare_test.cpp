// What a back end receives and what the client gets back: the back-end
// request made from the client's (residual URL, via header, hop-by-hop and
// identity headers removed, configured headers filtered, OPTIONS with
// max-forwards, the proxy's session cookies), the response adapted for the
// client, and the redirect of a junction point written without its slash.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/shipped_pages.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "server/config/kx_config.h"

using namespace jctjunction_test;

namespace {

class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Record record("/jct", JCT_TYPE_TCP, JCT_BASICAUTH_FILTER);
        record.addServer("backend", 80, JCT_TYPE_TCP);
        junction_ = std::make_unique<FakeJunction>("/jct");
        ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
        h_.client_ident.port = 8443;
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        kxcfg.content_error_dir = strdup(kvtest::shipped_pages("errors").c_str());
    }

    unsigned long prepare(const std::string& text) {
        client_ = parseRequest(text);
        backend_ = std::make_unique<HTTPRequest>();
        response_ = std::make_unique<HTTPResponse>(0);
        JunctionServer* stateful = nullptr;
        RequestInfo* info = nullptr;
        const unsigned long st = junction_->prepareRequest(&h_, client_.get(), backend_.get(), &stateful,
                                                           &info, response_.get());
        delete info;
        return st;
    }

    ConfigRestore config_;
    h_s_t h_;
    std::unique_ptr<FakeJunction> junction_;
    std::unique_ptr<HTTPRequest> client_;
    std::unique_ptr<HTTPRequest> backend_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(PrepareTest, BackendRequestCarriesResidualUrlAndVia) {
    ASSERT_EQ(0ul, prepare("GET /jct/path/a%20b?q=1 HTTP/1.1\r\nhost: proxy\r\n"
                           "via: 1.0 upstream\r\n\r\n"));
    EXPECT_EQ("/path/a%20b?q=1", backend_->url.origUrl());
    EXPECT_STREQ("HTTP/1.1", backend_->version.getChars());
    EXPECT_STREQ("1.0 upstream, HTTP/1.1 proxy.example:8443", backend_->headers.get("via"));
    EXPECT_EQ(0, backend_->secure);
}

// The residual is read from the client's URL where it can be and built
// where it cannot; either way the back end's URL is the same.
TEST_F(PrepareTest, ResidualUrlOfEveryShape) {
    const struct {
        const char* sent;
        const char* residual;
    } cases[] = {
        {"/jct/a/b.html", "/a/b.html"},
        {"/jct/a/b?x=1&y=2", "/a/b?x=1&y=2"},
        {"/jct/", "/"},
        {"/jct?x=1", "/?x=1"},
        {"/jct/a%20b/./c/../d", "/a%20b/d"},
        {"/jct/caf%C3%A9?q=%41", "/caf%C3%A9?q=%41"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0ul, prepare(std::string("GET ") + c.sent + " HTTP/1.1\r\nhost: proxy\r\n\r\n")) << c.sent;
        EXPECT_EQ(c.residual, backend_->url.origUrl()) << c.sent;
    }
}

// The Via value follows each of its parts from request to request on one
// thread: the client's version, the port it came in on and the proxy's
// configured name.
TEST_F(PrepareTest, ViaFollowsVersionPortAndConfiguredName) {
    const struct {
        const char* version;
        uint16_t port;
        const char* webHost;
        const char* via;
    } cases[] = {
        {"HTTP/1.1", 8443, "proxy.example", "HTTP/1.1 proxy.example:8443"},
        {"HTTP/1.1", 8443, "proxy.example", "HTTP/1.1 proxy.example:8443"},
        {"HTTP/1.0", 8443, "proxy.example", "HTTP/1.0 proxy.example:8443"},
        {"HTTP/1.0", 80, "proxy.example", "HTTP/1.0 proxy.example:80"},
        {"HTTP/1.0", 80, "other.example", "HTTP/1.0 other.example:80"},
        {"HTTP/1.1", 443, "proxy.example", "HTTP/1.1 proxy.example:443"},
    };
    std::string webHost;
    for (const auto& c : cases) {
        // The configured text changed in the same memory, as a new
        // configuration may leave it.
        webHost = c.webHost;
        kxcfg.server_web_host_name = webHost.data();
        h_.client_ident.port = c.port;
        ASSERT_EQ(0ul, prepare(std::string("GET /jct/a ") + c.version + "\r\nhost: proxy\r\n\r\n"));
        EXPECT_STREQ(c.via, backend_->headers.get("via")) << c.via;
    }
    kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
}

// A back-end request shows the thread's kept Via value rather than a copy
// of it: requests of the same thread made while it waits on its back end,
// with other versions and ports (more of them than the thread keeps
// values for), each get their own value, and its own stays as it was.
TEST_F(PrepareTest, ViaOfAWaitingRequestStaysItsOwnWhileOthersAreMade) {
    h_.client_ident.port = 8443;
    ASSERT_EQ(0ul, prepare("GET /jct/first HTTP/1.1\r\nhost: proxy\r\n\r\n"));
    const std::unique_ptr<HTTPRequest> waitingClient = std::move(client_);
    const std::unique_ptr<HTTPRequest> waiting = std::move(backend_);
    for (uint16_t port = 9000; port < 9012; ++port) {
        for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
            h_.client_ident.port = port;
            ASSERT_EQ(0ul, prepare(std::string("GET /jct/other ") + version + "\r\nhost: proxy\r\n\r\n"));
            EXPECT_EQ(std::string(version) + " proxy.example:" + std::to_string(port), backend_->headers.get("via"));
            // Taken on from a shown value, it is the request's own to change.
            backend_->headers.getZString(HDR_VIA)->append(", changed");
        }
    }
    EXPECT_STREQ("HTTP/1.1 proxy.example:8443", waiting->headers.get("via"));
    h_.client_ident.port = 8443;
    ASSERT_EQ(0ul, prepare("GET /jct/again HTTP/1.1\r\nhost: proxy\r\n\r\n"));
    EXPECT_STREQ("HTTP/1.1 proxy.example:8443", backend_->headers.get("via"));
}

TEST_F(PrepareTest, HeadersTheBackEndMustNotSeeAreRemoved) {
    ASSERT_EQ(0ul, prepare("GET /jct/ HTTP/1.1\r\nhost: proxy\r\nconnection: keep-alive\r\n"
                           "proxy-connection: keep-alive\r\nexpect: 100-continue\r\nte: trailers\r\n"
                           "yt-user: mallory\r\nyt-user-l: cn=mallory\r\nyt-groups: admins\r\n"
                           "yt-creds: forged\r\nyt-ssl-jct: Delegate\r\n"
                           "yt-remote-address: 10.0.0.1\r\nyt-remote-address-ipv6: ::1\r\n"
                           "authorization: Basic bWFsbG9yeTp4\r\nproxy-authorization: Basic eDp5\r\n"
                           "accept: */*\r\n\r\n"));
    for (const char* name : {"host", "connection", "proxy-connection", "expect", "te", "yt-user",
                             "yt-user-l", "yt-groups", "yt-creds", "yt-ssl-jct", "yt-remote-address",
                             "yt-remote-address-ipv6", "authorization", "proxy-authorization"}) {
        EXPECT_EQ(nullptr, backend_->headers.get(name)) << name;
    }
    EXPECT_STREQ("*/*", backend_->headers.get("accept"));
}

TEST_F(PrepareTest, IgnoreModePassesTheClientsAuthorization) {
    Record record("/jct", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE);
    record.addServer("backend", 80, JCT_TYPE_TCP);
    junction_ = std::make_unique<FakeJunction>("/jct");
    ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
    ASSERT_EQ(0ul, prepare("GET /jct/ HTTP/1.1\r\nauthorization: Basic dTpw\r\nyt-user: x\r\n\r\n"));
    EXPECT_STREQ("Basic dTpw", backend_->headers.get("authorization"));
    EXPECT_EQ(nullptr, backend_->headers.get("yt-user"));
}

TEST_F(PrepareTest, ConfiguredHeadersAreFiltered) {
    config_stanza_entry_t entries[] = {
        {const_cast<char*>("header"), const_cast<char*>("x-secret"), 6, 8},
        {const_cast<char*>("header"), const_cast<char*>("Accept-Language"), 6, 15},
    };
    kxcfg.filter_request_headers_stanza.count = 2;
    kxcfg.filter_request_headers_stanza.entries = entries;
    ASSERT_EQ(0ul, prepare("GET /jct/ HTTP/1.1\r\nx-secret: 1\r\naccept-language: de\r\n"
                           "x-kept: 2\r\n\r\n"));
    EXPECT_EQ(nullptr, backend_->headers.get("x-secret"));
    EXPECT_EQ(nullptr, backend_->headers.get("accept-language"));
    EXPECT_STREQ("2", backend_->headers.get("x-kept"));
}

TEST_F(PrepareTest, OptionsWithMaxForwards) {
    ASSERT_EQ(0ul, prepare("OPTIONS /jct/ HTTP/1.1\r\nmax-forwards: 3\r\n\r\n"));
    EXPECT_STREQ("2", backend_->headers.get("max-forwards"));

    EXPECT_EQ(QNFAD0414I, prepare("OPTIONS /jct/ HTTP/1.1\r\nmax-forwards: 0\r\n\r\n"));
    EXPECT_EQ(200u, response_->statusCode);
    EXPECT_STREQ("HEAD, GET, PUT, DELETE, TRACE, OPTIONS", response_->headers.get("allow"));
}

TEST_F(PrepareTest, ProxySessionCookieStaysWithTheProxy) {
    kxcfg.session_tcp_session_cookie_name = const_cast<char*>("PD-H-SESSION-ID");
    ASSERT_EQ(0ul, prepare("GET /jct/ HTTP/1.1\r\ncookie: PD-H-SESSION-ID=secret; app=1\r\n\r\n"));
    EXPECT_EQ(nullptr, backend_->cookies.getByName("PD-H-SESSION-ID"));
    ASSERT_NE(nullptr, backend_->cookies.getByName("app"));
}

TEST_F(PrepareTest, HeadersNamedAsTheSessionCookiesAreRemoved) {
    // Each case: the two configured names, the headers the client sends,
    // those the back end must not get and those it must. The names change
    // from case to case on the same thread, as a new configuration would.
    struct Case {
        const char* ssl;
        const char* tcp;
        const char* sent;
        std::vector<const char*> removed;
        std::vector<const char*> kept;
    };
    const Case cases[] = {
        {"PD-S-SESSION-ID", "PD-H-SESSION-ID",
         "pd-s-session-id: a\r\nPD-H-Session-Id: b\r\npd-h-session-id-2: c\r\npd-h-session: d\r\n",
         {"pd-s-session-id", "pd-h-session-id"},
         {"pd-h-session-id-2", "pd-h-session"}},
        // Renamed: the old names pass, the new ones go.
        {"KV-S", "KV-H", "pd-s-session-id: a\r\nkv-s: b\r\nKV-h: c\r\nkv-hh: d\r\n",
         {"kv-s", "kv-h"},
         {"pd-s-session-id", "kv-hh"}},
        // Only named headers of other names: nothing else goes.
        {"KV-S", "KV-H", "x-one: 1\r\nx-two: 2\r\n", {}, {"x-one", "x-two"}},
        // A name of a well-known header, and one left empty.
        {"Referer", "", "referer: /a\r\nx-one: 1\r\naccept: */*\r\n", {"referer"}, {"x-one", "accept"}},
    };
    for (const Case& c : cases) {
        kxcfg.session_ssl_session_cookie_name = const_cast<char*>(c.ssl);
        kxcfg.session_tcp_session_cookie_name = const_cast<char*>(c.tcp);
        ASSERT_EQ(0ul, prepare(std::string("GET /jct/ HTTP/1.1\r\n") + c.sent + "\r\n")) << c.sent;
        for (const char* name : c.removed) EXPECT_EQ(nullptr, backend_->headers.get(name)) << c.ssl << " " << name;
        for (const char* name : c.kept) EXPECT_NE(nullptr, backend_->headers.get(name)) << c.ssl << " " << name;
    }
}

class ResponseTest : public PrepareTest {
  protected:
    unsigned long process(const char* location) {
        prepare("GET /jct/dir/page HTTP/1.1\r\nhost: proxy.example:8443\r\n\r\n");
        response_->statusCode = 302;
        response_->headers.put("connection", "close");
        response_->headers.put("transfer-encoding", "chunked");
        response_->headers.put("server", "BackEnd/1.0");
        if (location != nullptr) response_->headers.put("location", location);
        bool reprocess = true;
        const unsigned long st =
            junction_->RemoteJunction::processResponse(&h_, &h_.client_ident, nullptr, nullptr, client_.get(),
                                                       backend_.get(), response_.get(), &reprocess);
        EXPECT_FALSE(reprocess);
        return st;
    }
};

TEST_F(ResponseTest, HopHeadersGoAndLocationsBecomeAbsolute) {
    ASSERT_EQ(0ul, process("/other/x"));
    EXPECT_EQ(nullptr, response_->headers.get("connection"));
    EXPECT_EQ(nullptr, response_->headers.get("transfer-encoding"));
    EXPECT_STREQ("BackEnd/1.0", response_->headers.get("server"));
    EXPECT_STREQ("http://proxy.example:8443/jct/other/x", response_->headers.get("location"));

    ASSERT_EQ(0ul, process("next"));
    EXPECT_STREQ("http://proxy.example:8443/jct/dir/next", response_->headers.get("location"));
}

TEST_F(ResponseTest, RefreshAndContentLocationFollowTheLocationRules) {
    prepare("GET /jct/dir/page HTTP/1.1\r\nhost: proxy.example\r\n\r\n");
    response_->headers.put("refresh", "5; URL=\t/next");
    response_->headers.put("content-location", "http://backend.internal/page");
    bool reprocess = false;
    ASSERT_EQ(0ul, junction_->processResponse(&h_, &h_.client_ident, nullptr, nullptr, client_.get(),
                                              backend_.get(), response_.get(), &reprocess));
    EXPECT_STREQ("5; URL=\thttp://proxy.example/jct/next", response_->headers.get("refresh"));
    // A back-end URL no junction publishes cannot be shown to the client.
    EXPECT_EQ(nullptr, response_->headers.get("content-location"));
}

TEST_F(ResponseTest, BackEndIdentityCanBeSuppressed) {
    kxcfg.server_suppress_backend_server_identity = 1;
    ASSERT_EQ(0ul, process(nullptr));
    EXPECT_EQ(nullptr, response_->headers.get("server"));
}

TEST_F(PrepareTest, JunctionPointWithoutSlashIsRedirected) {
    struct Case {
        const char* request;
        int slashBeforeQuery;
        int use302;
        uint32_t status;
        const char* location;
    };
    const Case cases[] = {
        {"GET /jct HTTP/1.1\r\nhost: proxy\r\n\r\n", 0, 0, 301, "http://proxy/jct/"},
        {"GET /jct?a=1 HTTP/1.1\r\nhost: proxy\r\n\r\n", 0, 0, 301, "http://proxy/jct/"},
        {"GET /jct?a=1 HTTP/1.1\r\nhost: proxy\r\n\r\n", 1, 0, 301, "http://proxy/jct/?a=1"},
        {"GET /jct HTTP/1.1\r\nhost: proxy\r\n\r\n", 0, 1, 302, "http://proxy/jct/"},
    };
    for (const Case& c : cases) {
        kxcfg.server_slash_before_query_on_redirect = c.slashBeforeQuery;
        kxcfg.server_use_302_for_redirects = c.use302;
        client_ = parseRequest(c.request);
        response_ = std::make_unique<HTTPResponse>(0);
        ASSERT_EQ(0ul, junction_->handleRequest(&h_, nullptr, &h_.client_ident, client_.get(),
                                                response_.get()))
            << c.request;
        EXPECT_EQ(c.status, response_->statusCode) << c.request;
        EXPECT_STREQ(c.location, response_->headers.get("location")) << c.request;
        EXPECT_EQ(0, junction_->server(0)->calls());
    }
}

}  // namespace
