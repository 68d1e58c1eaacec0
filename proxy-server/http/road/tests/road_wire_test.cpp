// The request road on the wire: a real worker pool serving loopback
// connections through call_start. No junctions exist, so a request that
// passes every check is answered "Not Found" by the processing stage.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "road_test_support.h"
#include "wwa_msgs.h"

namespace {

using road_test::Client;
using road_test::Response;
using road_test::RoadServer;

class RoadWire : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &http_test::MessageCapture::get();
        road_test::default_settings();
    }
    void TearDown() override {
        server_.reset();
        // The stanzas point into the test's own memory: not the loader's.
        kxcfg.rsp_header_names_stanza = {};
        kxcfg.validate_headers_stanza = {};
        kxcfg.illegal_url_substrings_stanza = {};
        kxcfg.server_restricted_user_agent = nullptr;
        kx_config_reset();
    }
    RoadServer& server() {
        if (!server_) server_ = std::make_unique<RoadServer>();
        return *server_;
    }
    std::unique_ptr<Client> client() { return std::make_unique<Client>(server().connect()); }

    http_test::MessageCapture* capture_ = nullptr;
    // Stanzas a test installs; they outlive the server's last request.
    road_test::Stanza stanza_;
    std::unique_ptr<RoadServer> server_;
};

TEST_F(RoadWire, RequestChecksAnswerWithTheirStatusAndKeepTheConnectionOnlyWhenNothingIsLeft) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        bool closes;  // the response says "connection: close" and the server closes
    };
    const Case cases[] = {
        {"passes every check", road_test::get("/"), 404, false},
        {"HTTP/1.1 without host", "GET / HTTP/1.1\r\n\r\n", 400, false},
        // A version this server does not speak: its framing is not known.
        {"unsupported version", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", 400, true},
        {"unknown method", "FROB / HTTP/1.1\r\nHost: a\r\n\r\n", 400, false},
        {"host with a blank", "GET / HTTP/1.1\r\nHost: bad host\r\n\r\n", 400, false},
        {"bracket not followed by a port", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400, false},
        {"IPv6 literal and port", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 404, false},
        {"host name with an empty port", "GET / HTTP/1.1\r\nHost: a.example:\r\n\r\n", 404, false},
        {"GET carrying a body", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 400, true},
        {"transfer coding the proxy cannot frame",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nxyz", 501, true},
        {"non-numeric content length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400, true},
        {"HTTP/1.0 without keep-alive", "GET / HTTP/1.0\r\n\r\n", 404, true},
        {"HTTP/1.0 asking for keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 404, false},
        {"HTTP/1.1 asking to close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", 404, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cl = client();
        ASSERT_TRUE(cl->send(c.request));
        const Response r = cl->read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("connection") == "close", c.closes) << r.head;
        if (std::string(c.name) == "HTTP/1.0 asking for keep-alive") {
            EXPECT_EQ(r.header("connection"), "keep-alive");
        }
        if (c.closes) {
            EXPECT_TRUE(cl->closedByServer());
        } else {
            // The connection serves the next request.
            ASSERT_TRUE(cl->send(road_test::get("/again")));
            EXPECT_EQ(cl->read().status, 404);
        }
    }
    // A client's mistake is noted, but not in the error log.
    EXPECT_TRUE(capture_->textOf(QNFWA1118E).empty());
    EXPECT_TRUE(capture_->textOf(QNFWA1116E).empty());
    EXPECT_FALSE(capture_->textOf(QNFWA1133E).empty());
}

// A request the parser can judge is answered before the connection closes:
// nobody is left waiting for an answer that never comes. Only a client that
// closes before it sent a whole request gets none.
TEST_F(RoadWire, UnreadableOrOversizedRequestsAreAnsweredAndTheConnectionCloses) {
    kxcfg.server_max_client_read = 2048;
    struct Case {
        std::string request;
        int status;
    };
    const std::string huge = "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(4096, 'b') + "\r\n\r\n";
    const std::string longLine = "GET /" + std::string(4096, 'u') + " HTTP/1.1\r\nHost: a\r\n\r\n";
    for (const Case& c : std::vector<Case>{{"\x01\x02\x03\r\n\r\n", 400},
                                           {"\r\n\r\n\r\n", 400},
                                           {"BLAH\r\n\r\n", 400},
                                           {"GET /\r\n\r\n", 400},
                                           {huge, 431},
                                           {longLine, 414}}) {
        SCOPED_TRACE(c.request.substr(0, 40));
        capture_->clear();
        auto cl = client();
        ASSERT_TRUE(cl->send(c.request));
        const Response r = cl->read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("connection"), "close");
        EXPECT_TRUE(cl->closedByServer());
        // Noted, but not as an error.
        EXPECT_EQ(capture_->textOf(QNFWA1086E), "");
    }
    // A partial request line and then the end of the connection: no answer.
    auto cl = client();
    ASSERT_TRUE(cl->send("GET /half"));
    cl->shutdownWrite();
    EXPECT_TRUE(cl->closedByServer());
    EXPECT_EQ(cl->pending(), "");
}

// Clients that end their sending side inside a request head are closed at
// once, however the end meets the daemon's look at the bytes before it: the
// end may arrive while a worker holds the connection, and the event it
// makes then goes to a worker that finds the connection taken. The short
// pauses spread the ends over that moment; they wait for nothing.
TEST_F(RoadWire, ClientsThatStopInsideTheHeadAreClosedWithoutWaitingForATimeOut) {
    kxcfg.server_client_header_timeout = 120;
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(client());
        ASSERT_TRUE(clients.back()->send("GET /cut" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n"));
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (i % 8)));
        clients.back()->shutdownWrite();
    }
    // Far below the read and head time-outs (120 s): only a close that
    // waited for one of them comes near.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        EXPECT_TRUE(clients[static_cast<size_t>(i)]->closedByServer(left.count() > 0 ? static_cast<int>(left.count()) : 1));
        EXPECT_EQ(clients[static_cast<size_t>(i)]->pending(), "");
    }
}

TEST_F(RoadWire, BodyOfARefusedRequestIsNeverTakenForTheNextRequest) {
    // The check that fails comes before the method check, so nobody marks
    // the body for draining; the hidden request inside must not be served.
    const std::string hidden = road_test::get("/hidden");
    const std::string request = "POST / HTTP/1.1\r\nHost: bad host\r\nContent-Length: " +
                                std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    auto cl = client();
    ASSERT_TRUE(cl->send(request));
    const Response r = cl->read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(cl->closedByServer());
    EXPECT_EQ(cl->pending(), "");
}

TEST_F(RoadWire, BodyOfAnAcceptedPostIsDrainedAndTheConnectionGoesOn) {
    auto cl = client();
    ASSERT_TRUE(cl->send("POST /form HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello=world"));
    const Response first = cl->read();
    EXPECT_EQ(first.status, 404);
    EXPECT_NE(first.header("connection"), "close");
    ASSERT_TRUE(cl->send("POST /form HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n0\r\n\r\n"));
    EXPECT_EQ(cl->read().status, 404);
    ASSERT_TRUE(cl->send(road_test::get("/after")));
    EXPECT_EQ(cl->read().status, 404);
}

TEST_F(RoadWire, HeaderValidationAcceptsAnyCaseOfAnAllowedValueOnly) {
    road_test::Stanza& allowed = stanza_;
    allowed.add("x-mode", "Alpha");
    allowed.add("x-mode", "beta");
    allowed.installInto(kxcfg.validate_headers_stanza);
    struct Case {
        const char* value;
        int status;
    };
    for (const Case& c : {Case{"ALPHA", 404}, Case{"beta", 404}, Case{"gamma", 400}, Case{"", 400}}) {
        SCOPED_TRACE(c.value);
        auto cl = client();
        ASSERT_TRUE(cl->send(road_test::get("/", (std::string("X-Mode: ") + c.value + "\r\n").c_str())));
        EXPECT_EQ(cl->read().status, c.status);
    }
    auto cl = client();
    ASSERT_TRUE(cl->send(road_test::get("/", "X-Other: anything\r\n")));
    EXPECT_EQ(cl->read().status, 404);
}

TEST_F(RoadWire, ConfiguredResponseHeadersAndP3PGoOnEveryResponseErrorPagesIncluded) {
    road_test::Stanza& extra = stanza_;
    extra.add("x-frame-options", "DENY");
    extra.add("x-served-by", "road");
    extra.installInto(kxcfg.rsp_header_names_stanza);
    kx_road_set_p3p_policy("CP=\"NOI DSP\"");
    for (const std::string& request : {road_test::get("/"), std::string("GET / HTTP/1.1\r\n\r\n")}) {
        auto cl = client();
        ASSERT_TRUE(cl->send(request));
        const Response r = cl->read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.header("x-frame-options"), "DENY") << r.head;
        EXPECT_EQ(r.header("x-served-by"), "road");
        EXPECT_EQ(r.header("p3p"), "CP=\"NOI DSP\"");
    }
}

TEST_F(RoadWire, IllegalUrlSubstringsAndVirtualHostObjectPathsAreBadRequests) {
    road_test::Stanza& bad = stanza_;
    bad.add("substring", "<script");
    // The bytes next to the capital letters are not lower-cased: "@[" stays.
    bad.add("substring", "`{");
    bad.installInto(kxcfg.illegal_url_substrings_stanza);
    kxcfg.junction_block_vhj_prot_obj_in_uri = 1;
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/a/%3CSCRIPT%3Ex", 400},
        {"/@vhost/x", 400},
        {"/a/script", 404},
        // Found in any case wherever it lies in the URL's words: across
        // two, in a whole one, in the bytes after the last.
        {"/abcde%3CsCrIpT%3E", 400},
        {"/abcdefghijklmno/%3CScRiPt%3E/more", 400},
        {"/abcdefghijklmn%3CSCRIPT", 400},
        {"/abcdefghijklmn%3CSCRIP", 404},
        // A URL that is not all ASCII is lower-cased by the UTF-8 rules.
        {"/caf%C3%A9/%3CSCRIPT%3E", 400},
        {"/caf%C3%A9/script", 404},
        {"/a/%40%5Bx/abcdefgh", 404},
        {"/a/%60%7Bx", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        capture_->clear();
        auto cl = client();
        ASSERT_TRUE(cl->send(road_test::get(c.path)));
        EXPECT_EQ(cl->read().status, c.status);
        if (c.status == 400) {
            EXPECT_FALSE(capture_->textOf(QNFWA1115E).empty());
        }
    }
}

TEST_F(RoadWire, RestrictedUserAgentsAndRefusedTransferCodingsAreNotImplemented) {
    // Read by the workers until the server stops: kept beyond the test body.
    static char pattern[] = "*badbot*";
    static char* patterns[] = {pattern, nullptr};
    kxcfg.server_restricted_user_agent = patterns;
    auto cl = client();
    ASSERT_TRUE(cl->send(road_test::get("/", "User-Agent: Mozilla BadBot/1.0\r\n")));
    EXPECT_EQ(cl->read().status, 501);
    ASSERT_TRUE(cl->send(road_test::get("/", "User-Agent: GoodBrowser\r\n")));
    EXPECT_EQ(cl->read().status, 404);
    server_.reset();
    kxcfg.server_restricted_user_agent = nullptr;
}

TEST_F(RoadWire, PipelinedRequests) {
    const std::string two = road_test::get("/one") + road_test::get("/two");
    struct Case {
        const char* name;
        int errorOnPipelined;
        int cope;
        int firstStatus;
    };
    // Any way it is configured, the request behind is never lost silently:
    // either it is answered on the kept connection or the connection closes
    // after the first answer so the client can send it again.
    for (const Case& c : {Case{"cope", 0, 1, 404}, Case{"error", 1, 0, 400}, Case{"neither", 0, 0, 404}}) {
        SCOPED_TRACE(c.name);
        kxcfg.session_error_on_pipelined_request = c.errorOnPipelined;
        kxcfg.server_cope_with_pipelined_request = c.cope;
        auto cl = client();
        ASSERT_TRUE(cl->send(two));
        const Response r = cl->read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, c.firstStatus);
        if (c.cope != 0) {
            EXPECT_EQ(r.header("connection"), "close");
        }
        EXPECT_TRUE(cl->closedByServer());
    }
    // Line ends and blanks behind a request are no request.
    kxcfg.server_cope_with_pipelined_request = 1;
    auto cl = client();
    ASSERT_TRUE(cl->send(road_test::get("/one") + "\r\n \r\n"));
    const Response r = cl->read();
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.header("connection"), "close");
    ASSERT_TRUE(cl->send(road_test::get("/two")));
    EXPECT_EQ(cl->read().status, 404);
}

TEST_F(RoadWire, PerConnectionRequestLimitClosesAfterTheLastAllowedRequest) {
    kxcfg.server_connection_request_limit = 3;
    auto cl = client();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(cl->send(road_test::get("/")));
        const Response r = cl->read();
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.header("connection") == "close", n == 3);
    }
    EXPECT_TRUE(cl->closedByServer());
}

TEST_F(RoadWire, HeadRequestGetsTheErrorPageLengthButNoBody) {
    auto cl = client();
    ASSERT_TRUE(cl->send("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const Response head = cl->readHead();
    ASSERT_TRUE(head.complete);
    EXPECT_EQ(head.status, 404);
    EXPECT_NE(head.header("content-length"), "");
    // The next response follows directly: no body bytes came in between.
    ASSERT_TRUE(cl->send(road_test::get("/next")));
    const Response next = cl->read();
    ASSERT_TRUE(next.complete);
    EXPECT_EQ(next.head.rfind("HTTP/1.1 404", 0), 0u) << next.head;
}

TEST_F(RoadWire, FormArgumentsAreReadOnlyForPostsToManagementPages) {
    kxcfg.server_request_body_max_read = 4096;
    struct Case {
        const char* path;
        const char* body;
        int status;
    };
    // A malformed form shows whether the form was read before processing;
    // a well-formed one goes on, and a management URL is answered by the
    // proxy (never by a junction: 403 here, where nobody can log in).
    for (const Case& c : {Case{"/qzrv/login.form", "a=1=2", 400}, Case{"/QZRV/x", "a=1=2", 400},
                          Case{"/qzrv/login.form", "user=a&pw=b", 403}, Case{"/app/form", "a=1=2", 404}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        auto cl = client();
        ASSERT_TRUE(cl->send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                             std::to_string(std::strlen(c.body)) + "\r\n\r\n" + c.body));
        EXPECT_EQ(cl->read().status, c.status);
        // Read or drained, the body is gone: the connection goes on.
        ASSERT_TRUE(cl->send(road_test::get("/after")));
        EXPECT_EQ(cl->read().status, 404);
    }
}

}  // namespace
