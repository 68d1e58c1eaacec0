// How the ICAP client takes the replies of a server, over the python3 peer:
// answers, replaced heads, statuses other than 200, malformed and missing
// replies, and the failures of reaching a server at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/icap/ICAPServer.h"
#include "icap_test_support.h"
#include "kvtest/msg_capture.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

// Sends one parsed request and response through an ICAPServer and checks what the reply made of
// them. The fixture builds both messages from fixed texts, and exchange() picks the REQMOD or
// RESPMOD call by the server's kind. The tests then compare the returned status, the answered
// flag, the heads and, through the body reader, the bytes left to read. Most replies come from a
// peer process whose service is chosen by the URL; the last two tests need no peer, as they aim at
// a closed port and an unknown host. Messages must be built anew before an exchange, since a reply
// may replace their heads and reading a body uses it up.
std::string readBody(HTTPMessage& message) {
    std::string body;
    char buffer[256];
    size_t got = 0;
    while (message.body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    return body;
}

class IcapReplies : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char pattern[] = "/tmp/icap_reply_XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A GET and the back end's 200 with body "original".
    void fresh() {
        // The old messages are replaced before the texts and streams they were parsed from, so no
        // message is left with a stream that is already gone.
        request_ = std::make_unique<HTTPRequest>();
        response_ = std::make_unique<HTTPResponse>(0);
        requestText_ = "GET /app/page HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Original: 1\r\n\r\n";
        // Content-Length 8 is the length of "original", so the body ends there.
        responseText_ = "HTTP/1.1 200 OK\r\nX-Original: 1\r\nContent-Length: 8\r\n\r\noriginal";
        requestIn_ = std::make_unique<BufferInStream>(requestText_.data(), requestText_.size(), false);
        responseIn_ = std::make_unique<BufferInStream>(responseText_.data(), responseText_.size(), false);
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseRequest(requestIn_.get(), request_.get(), 0), 0u);
        HTTPParser responseParser(65536);
        ASSERT_EQ(responseParser.parseResponse(responseIn_.get(), response_.get(), 0), 0u);
    }
    // Both messages are passed in either mode, because a REQMOD reply may fill in the response as
    // well. The flag is set by the server object and is separate from the status returned.
    unsigned long exchange(ICAPServer& server, bool* answered) {
        return server.kind() == ICAPServer::REQMOD
                   ? server.handleReqMod(nullptr, request_.get(), response_.get(), answered)
                   : server.handleRespMod(nullptr, request_.get(), response_.get(), answered);
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
    // Members and not locals of fresh(), since a body is read from its stream long after parsing.
    // They are declared before the messages and so destroyed after them.
    std::string requestText_, responseText_;
    std::unique_ptr<BufferInStream> requestIn_, responseIn_;
    std::unique_ptr<HTTPRequest> request_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(IcapReplies, RepliesOfOneServer) {
    icap_test::IcapPeer peer(dir_);
    if (!peer.ready()) GTEST_SKIP() << "the python3 ICAP peer does not start: " << peer.errors();
    using Check = std::function<void(HTTPRequest&, HTTPResponse&)>;
    // A failed exchange leaves the heads alone (the request fails anyway).
    const Check untouched = [](HTTPRequest& request, HTTPResponse& response) {
        EXPECT_STREQ(request.headers.get("x-original"), "1");
        EXPECT_EQ(response.statusCode, 200u);
        EXPECT_STREQ(response.headers.get("x-original"), "1");
    };
    // The status is what the handle call returns, 0 or a message code, and not the ICAP status of
    // the reply. The service becomes the path of the URL and so selects the peer's behaviour.
    struct Case {
        const char* what;
        const char* service;
        ICAPServer::Kind kind;
        unsigned long status;
        bool answered;
        Check check;
    };
    const std::vector<Case> cases = {
        {"a REQMOD reply with a response answers the client", "answer", ICAPServer::REQMOD, 0, true,
         [](HTTPRequest&, HTTPResponse& response) {
             EXPECT_EQ(response.statusCode, 403u);
             // The back end's header is gone, so the reply's head replaces the old one whole and
             // is not merged into it.
             EXPECT_EQ(response.headers.get("x-original"), nullptr);
             EXPECT_EQ(readBody(response), "answered by the peer");
         }},
        {"a RESPMOD reply with null-body replaces the head and leaves no body", "nullbody", ICAPServer::RESPMOD, 0,
         true,
         [](HTTPRequest&, HTTPResponse& response) {
             EXPECT_STREQ(response.headers.get("x-replaced"), "1");
             EXPECT_EQ(response.headers.get("x-original"), nullptr);
             EXPECT_EQ(response.headers.get("content-length"), nullptr) << "no length for a body that is not there";
             EXPECT_EQ(readBody(response), "");
         }},
        {"an HTTP/1.1 status line is taken as the ICAP status", "http11", ICAPServer::RESPMOD, 0, true,
         [](HTTPRequest&, HTTPResponse& response) {
             EXPECT_STREQ(response.headers.get("x-icap-peer"), "http11");
             // The peer's header came with the new head, while the body still reads as the one
             // sent to the peer.
             EXPECT_EQ(readBody(response), "original");
         }},
        {"a REQMOD echo replaces the request", "echo", ICAPServer::REQMOD, 0, false,
         [](HTTPRequest& request, HTTPResponse&) { EXPECT_STREQ(request.headers.get("x-icap-peer"), "echo"); }},
        {"no Encapsulated header is a bad reply", "noencap", ICAPServer::RESPMOD, QNFAD0417E, false, untouched},
        {"an ICAP error status fails before the message is touched", "error500", ICAPServer::REQMOD, QNFAD0417E, false,
         untouched},
        {"204 leaves the message as it was, body included", "nochange", ICAPServer::RESPMOD, 0, false,
         [&](HTTPRequest& request, HTTPResponse& response) {
             // Captured by reference, which holds because both lambdas live until the end of this
             // test.
             untouched(request, response);
             EXPECT_EQ(readBody(response), "original");
         }},
        {"an ICAP head over 65536 bytes fails in the parser", "bighead", ICAPServer::RESPMOD, QNFWA1084E, false,
         untouched},
        {"a server that closes without a byte fails", "close", ICAPServer::REQMOD, QNFWA1083E, false, untouched},
    };
    for (const Case& c : cases) {
        fresh();
        ICAPServer server;
        ASSERT_EQ(server.initialize("peer", peer.url(c.service).c_str(), c.kind, 30), 0u) << c.what;
        // Starts as the opposite of the expected value, so the check below passes only if the call
        // sets the flag, on failures as well.
        bool answered = !c.answered;
        EXPECT_EQ(exchange(server, &answered), c.status) << c.what;
        EXPECT_EQ(answered, c.answered) << c.what;
        if (c.check) c.check(*request_, *response_);
    }
}

TEST_F(IcapReplies, AServerThatNeverAnswersFailsAfterTheTimeout) {
    icap_test::IcapPeer peer(dir_);
    if (!peer.ready()) GTEST_SKIP() << "the python3 ICAP peer does not start: " << peer.errors();
    fresh();
    ICAPServer server;
    // The timeout of 1 second is the shortest whole one, to keep the test quick.
    ASSERT_EQ(server.initialize("slow", peer.url("silent").c_str(), ICAPServer::RESPMOD, 1), 0u);
    const auto start = std::chrono::steady_clock::now();
    bool answered = false;
    EXPECT_NE(exchange(server, &answered), 0u);
    // 900 ms leaves some room for a wait that ends slightly before the full second. The lower
    // bound shows that the call really waited and did not fail at once for another reason.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(answered);
}

TEST_F(IcapReplies, RefusedConnectionNamesTheServer) {
    // A port reserved for this process on which nothing listens.
    const int port = kvtest::free_port();
    const std::string url = "icap://127.0.0.1:" + std::to_string(port) + "/echo";
    fresh();
    ICAPServer server;
    // Initialization succeeds though nothing listens: the address is resolved here, but no
    // connection is made before the first exchange.
    ASSERT_EQ(server.initialize("down", url.c_str(), ICAPServer::REQMOD, 5), 0u);
    capture_->clear();
    bool answered = false;
    // The status returned differs from the logged message, and it is the logged one that carries
    // host and port.
    EXPECT_EQ(exchange(server, &answered), QNFAD0419E);
    EXPECT_NE(capture_->textOf(QNFAD0418E).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << capture_->textOf(QNFAD0418E);
    // The request head is as it was, since no reply came to replace it.
    EXPECT_STREQ(request_->headers.get("x-original"), "1");
}

TEST_F(IcapReplies, HostUnknownAtStartUpIsLookedUpAtItsFirstUse) {
    fresh();
    ICAPServer server;
    capture_->clear();
    // The top-level domain .invalid is reserved and never resolves, so the outcome does not depend
    // on the network's names.
    EXPECT_EQ(server.initialize("lost", "icap://kv-icap-test.invalid:1344/echo", ICAPServer::RESPMOD, 5), 0u)
        << "a name the resolver does not know is no start-up error";
    EXPECT_EQ(server.resolutions(), 0u);
    // Cleared again after the start-up attempt, so that the message found below can only come from
    // the lookup made by the exchange.
    capture_->clear();
    bool answered = false;
    EXPECT_EQ(exchange(server, &answered), QNFWA1218E);
    EXPECT_NE(capture_->textOf(QNFAD0411E).find("kv-icap-test.invalid"), std::string::npos);
    // The body can still be read whole, so the failed lookup took nothing from the response.
    EXPECT_EQ(readBody(*response_), "original");
}

}  // namespace
