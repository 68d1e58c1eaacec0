// A TCP junction built from its definition record forwarding real requests
// to real back ends (the echo back end as child processes on 127.0.0.1):
// what the back end receives, round robin across two running servers, and
// fail-over without an error to the client when one of them dies.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "junctions/remote/TCPJunction.h"
#include "server/config/kx_config.h"

using namespace jctjunction_test;

namespace {

class TcpJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
        kxcfg.junction_ping_uri = const_cast<char*>("/");
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
    }
    void TearDown() override {
        if (junction_ != nullptr) junction_->onDeactivate();
        junction_.reset();
    }

    void build(std::initializer_list<const EchoProcess*> backEnds, uint32_t flags = JCT_BASICAUTH_FILTER) {
        Record record("/jct", JCT_TYPE_TCP, flags);
        for (const EchoProcess* backEnd : backEnds) {
            record.addServer("127.0.0.1", backEnd->port(), JCT_TYPE_TCP);
        }
        Junction* junction = nullptr;
        ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
        junction_.reset(dynamic_cast<TCPJunction*>(junction));
        ASSERT_NE(nullptr, junction_);
    }

    // Starts the monitors and waits until every server answered a ping.
    void activateAndWaitRunning() {
        junction_->onActivate(nullptr);
        for (JunctionServer* server : junction_->servers()) {
            JunctionServerState state{};
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                server->getState(&state);
            } while (state.health != HEALTH_RUNNING);
        }
    }

    // One request through the junction; the echo's body.
    unsigned long get(const std::string& target, std::string* body, const std::string& extra = "") {
        return getThroughJunction(junction_.get(), &h_, target, extra, &response_, body);
    }

    std::string backEndName() const {
        const char* name = response_->headers.get("x-backend");
        return name != nullptr ? name : "";
    }

    ConfigRestore config_;
    h_s_t h_;
    jctjunction_test::TcpJunctionFactoryScope factory_;
    std::unique_ptr<TCPJunction> junction_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(TcpJunctionTest, BackEndSeesResidualRequestAndNoClientIdentity) {
    EchoProcess a("a");
    build({&a});
    h_.client_ident.port = 8080;
    std::string echo;
    ASSERT_EQ(0ul, get("/jct/path?q=1", &echo, "yt-user: mallory\r\nte: trailers\r\n"));
    EXPECT_EQ(200u, response_->statusCode);
    EXPECT_EQ(0u, echo.find("GET /path?q=1 HTTP/1.1\n")) << echo;
    EXPECT_NE(std::string::npos, echo.find("host: 127.0.0.1:" + std::to_string(a.port()))) << echo;
    EXPECT_NE(std::string::npos, echo.find("via: HTTP/1.1 proxy.example:8080")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("mallory")) << echo;
    EXPECT_EQ(std::string::npos, echo.find("te:")) << echo;
}

// Requests one after another on one thread, each sent on a request the
// thread kept from the one before: what the back end receives is each
// request's own, nothing of the earlier ones' headers, cookies or query.
TEST_F(TcpJunctionTest, EachRequestSendsOnlyItsOwnHead) {
    EchoProcess a("a");
    build({&a});
    h_.client_ident.port = 8080;
    struct Case {
        const char* target;
        const char* extra;
        const char* line;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        // The head's last line: the cookie line is rebuilt last.
        const char* last;
    };
    const Case cases[] = {
        {"/jct/one?q=1", "x-first: 1\r\naccept: text/one\r\ncookie: c1=v1; c2=v2\r\n",
         "GET /one?q=1 HTTP/1.1\n", {"\nx-first: 1\n", "\naccept: text/one\n"}, {},
         "Cookie: c1=v1; c2=v2"},
        {"/jct/two", "", "GET /two HTTP/1.1\n", {}, {"x-first", "accept:", "Cookie:", "q=1"},
         "via: HTTP/1.1 proxy.example:8080"},
        {"/jct/three", "accept: text/three\r\ncookie: c3=v3\r\n", "GET /three HTTP/1.1\n",
         {"\naccept: text/three\n"}, {"x-first", "c1=", "text/one"}, "Cookie: c3=v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string echo;
        ASSERT_EQ(0ul, get(c.target, &echo, c.extra));
        EXPECT_EQ(0u, echo.find(c.line)) << echo;
        EXPECT_NE(std::string::npos, echo.find("\nvia: HTTP/1.1 proxy.example:8080\n")) << echo;
        for (const char* text : c.present) EXPECT_NE(std::string::npos, echo.find(text)) << text << "\n" << echo;
        for (const char* text : c.absent) EXPECT_EQ(std::string::npos, echo.find(text)) << text << "\n" << echo;
        const size_t end = echo.find("\n\n");
        ASSERT_NE(std::string::npos, end) << echo;
        EXPECT_EQ(c.last, echo.substr(echo.rfind('\n', end - 1) + 1, end - echo.rfind('\n', end - 1) - 1))
            << echo;
    }
}

// The whole head the back end receives (its echo: each line as sent, without
// its line end) for a table of client requests, and the body after it: the
// order of the header lines (the table's slots, then the named headers),
// their names' case, the joined repeats, the cookie line rebuilt last, the
// removed identity and hop-by-hop headers, the identity headers the
// junction adds, Via, the residual URL with its query, HTTP/1.0, and the
// framing of a body sent with a length or in chunks.
TEST_F(TcpJunctionTest, BackEndReceivesEachHeadByteForByte) {
    EchoProcess a("a");
    build({&a}, JCT_BASICAUTH_FILTER | JCT_FLAG_CLIENTID | JCT_FLAG_YT_USER | JCT_FLAG_YT_GROUPS);
    h_.client_ident.port = 8080;
    const std::string host = "host: 127.0.0.1:" + std::to_string(a.port()) + "\n";
    struct Case {
        const char* name;
        const char* request;
        // The echo with "{host}" for the host line.
        const char* echo;
    };
    const Case cases[] = {
        {"headers in slot order, then the named ones",
         "GET /jct/a/b?x=1&y=%20 HTTP/1.1\r\nHost: proxy.example\r\nUser-Agent: ua/1\r\nX-Zeta: z\r\n"
         "Accept: */*\r\nX-Alpha: a\r\nAccept-Language: en\r\nReferer: http://elsewhere.example/p\r\n\r\n",
         "GET /a/b?x=1&y=%20 HTTP/1.1\naccept: */*\naccept-language: en\nconnection: close\n{host}yt-groups: Unauthenticated\n"
         "yt-user: Unauthenticated\nreferer: http://elsewhere.example/p\nuser-agent: ua/1\nvia: HTTP/1.1 proxy.example:8080\n"
         "x-alpha: a\nx-zeta: z\n\n"},
        {"cookies rebuilt on the last line",
         "GET /jct/c HTTP/1.1\r\nHost: proxy.example\r\nCookie: b=2; a=1\r\nX-Trace: t\r\nCookie: c=3\r\n"
         "Accept: text/html\r\n\r\n",
         "GET /c HTTP/1.1\naccept: text/html\nconnection: close\n{host}yt-groups: Unauthenticated\nyt-user: Unauthenticated\n"
         "via: HTTP/1.1 proxy.example:8080\nx-trace: t\nCookie: b=2; a=1; c=3\n\n"},
        {"forged identity and hop-by-hop headers removed",
         "GET /jct/i HTTP/1.1\r\nHost: proxy.example\r\nyt-user: mallory\r\nYT-Groups: admins\r\n"
         "yt-user-segments: 2\r\nyt-user-1: x\r\nProxy-Authorization: Basic Zm9v\r\n"
         "Connection: keep-alive\r\nTE: trailers\r\nProxy-Connection: keep-alive\r\n"
         "Authorization: Basic YTpi\r\nX-Kept: k\r\n\r\n",
         "GET /i HTTP/1.1\nconnection: close\n{host}yt-groups: Unauthenticated\nyt-user: Unauthenticated\n"
         "via: HTTP/1.1 proxy.example:8080\nx-kept: k\n\n"},
        {"repeats joined",
         "GET /jct/r HTTP/1.1\r\nHost: proxy.example\r\nX-Multi: one\r\nAccept: a\r\nx-multi: two\r\n"
         "Accept: b\r\n\r\n",
         "GET /r HTTP/1.1\naccept: a, b\nconnection: close\n{host}yt-groups: Unauthenticated\nyt-user: Unauthenticated\n"
         "via: HTTP/1.1 proxy.example:8080\nx-multi: one, two\n\n"},
        {"the client's Via first, the proxy's after it",
         "GET /jct/v HTTP/1.1\r\nHost: proxy.example\r\nVia: 1.0 upstream\r\n\r\n",
         "GET /v HTTP/1.1\nconnection: close\n{host}yt-groups: Unauthenticated\nyt-user: Unauthenticated\n"
         "via: 1.0 upstream, HTTP/1.1 proxy.example:8080\n\n"},
        {"HTTP/1.0",
         "GET /jct/old HTTP/1.0\r\nHost: proxy.example\r\nAccept: text/html\r\n\r\n", "GET /old HTTP/1.0\naccept: text/html\nconnection: close\n{host}yt-groups: Unauthenticated\nyt-user: Unauthenticated\n"
         "via: HTTP/1.0 proxy.example:8080\n\n"},
        {"a body with its length",
         "POST /jct/form HTTP/1.1\r\nHost: proxy.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 7\r\n\r\na=1&b=2",
         "POST /form HTTP/1.1\nconnection: close\ncontent-length: 7\ncontent-type: application/x-www-form-urlencoded\n{host}"
         "yt-groups: Unauthenticated\nyt-user: Unauthenticated\nvia: HTTP/1.1 proxy.example:8080\n\na=1&b=2"},
        {"a chunked body sent in chunks of the proxy's own",
         "POST /jct/up HTTP/1.1\r\nHost: proxy.example\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
         "\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "POST /up HTTP/1.1\nconnection: close\ncontent-type: text/plain\n{host}yt-groups: Unauthenticated\n"
         "yt-user: Unauthenticated\nvia: HTTP/1.1 proxy.example:8080\ntransfer-encoding: chunked\n\nhello world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = parseRequest(c.request);
        if (request->method.view() == "GET") request->clearMessageBody();
        response_ = std::make_unique<HTTPResponse>(0);
        ASSERT_EQ(0ul, junction_->handleRequest(&h_, nullptr, &h_.client_ident, request.get(), response_.get()));
        std::string expected = c.echo;
        const size_t at = expected.find("{host}");
        if (at != std::string::npos) expected.replace(at, 6, host);
        EXPECT_EQ(expected, readBody(response_.get()));
    }
}

TEST_F(TcpJunctionTest, RoundRobinThenFailOverWhenOneDies) {
    EchoProcess a("a");
    EchoProcess b("b");
    build({&a, &b});
    activateAndWaitRunning();

    std::string echo;
    std::string previous;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0ul, get("/jct/rr", &echo));
        const std::string name = backEndName();
        EXPECT_TRUE(name == "a" || name == "b") << name;
        EXPECT_NE(previous, name) << "request " << i;
        previous = name;
    }

    b.stop();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0ul, get("/jct/after", &echo)) << "request " << i;
        EXPECT_EQ("a", backEndName());
    }
    JunctionServerState state{};
    junction_->servers()[1]->getState(&state);
    EXPECT_EQ(HEALTH_NOT_RUNNING, state.health);

    a.stop();
    EXPECT_EQ(QNFWA1074E, get("/jct/none", &echo));
}

}  // namespace
