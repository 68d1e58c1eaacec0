// What the ICAP client sends, byte for byte, as the python3 peer received
// it: the ICAP head, the encapsulated heads at the offsets announced (the
// proxy's hop-by-hop headers left out of both), and the body in chunked
// coding; one new connection per exchange.
#include <gtest/gtest.h>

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

namespace {

// A message parsed from its wire text, its body read from that text.
struct Parsed {
    explicit Parsed(const std::string& requestText, const std::string& responseText = "")
        : requestWire(requestText), responseWire(responseText) {
        in = std::make_unique<BufferInStream>(requestWire.data(), requestWire.size(), false);
        HTTPParser parser(65536);
        requestStatus = parser.parseRequest(in.get(), &request, 0);
        if (!responseWire.empty()) {
            responseIn = std::make_unique<BufferInStream>(responseWire.data(), responseWire.size(), false);
            HTTPParser responseParser(65536);
            responseStatus = responseParser.parseResponse(responseIn.get(), &response, 0);
        }
    }
    std::string requestWire;
    std::string responseWire;
    std::unique_ptr<BufferInStream> in;
    std::unique_ptr<BufferInStream> responseIn;
    HTTPRequest request;
    HTTPResponse response{0};
    unsigned long requestStatus = 1;
    unsigned long responseStatus = 0;
};

class IcapWire : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        char pattern[] = "/tmp/icap_wire_XXXXXX";
        dir_ = mkdtemp(pattern);
        peer_ = std::make_unique<icap_test::IcapPeer>(dir_);
        if (!peer_->ready()) GTEST_SKIP() << "the python3 ICAP peer does not start: " << peer_->errors();
    }
    void TearDown() override {
        peer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One exchange with the peer's echo service; the bytes it received.
    std::string exchange(ICAPServer::Kind kind, Parsed& message) {
        ICAPServer server;
        EXPECT_EQ(server.initialize(kind == ICAPServer::REQMOD ? "gate" : "scan", peer_->url("echo").c_str(), kind, 30),
                  0u);
        const size_t before = peer_->connections().size();
        bool answered = false;
        const unsigned long status = kind == ICAPServer::REQMOD
                                         ? server.handleReqMod(nullptr, &message.request, &message.response, &answered)
                                         : server.handleRespMod(nullptr, &message.request, &message.response, &answered);
        EXPECT_EQ(status, 0u);
        const std::vector<std::string> connections = peer_->connections();
        EXPECT_EQ(connections.size(), before + 1) << "one new connection per exchange";
        return connections.empty() ? "" : peer_->received(static_cast<int>(connections.size()));
    }

    std::string icapHead(const char* method, const std::string& encapsulated) const {
        return std::string(method) + " " + peer_->url("echo") + " ICAP/1.0\r\nHost: 127.0.0.1\r\n" +
               "Connection: close\r\nEncapsulated: " + encapsulated + "\r\n\r\n";
    }

    std::string dir_;
    std::unique_ptr<icap_test::IcapPeer> peer_;
};

TEST_F(IcapWire, GoldenExchanges) {
    struct Case {
        const char* what;
        ICAPServer::Kind kind;
        std::string request;
        std::string response;
        // Expected: the Encapsulated value, the request head, the response
        // head, the body section as sent.
        std::string encapsulated;
        std::string requestHead;
        std::string responseHead;
        std::string body;
    };
    const std::string getHead = "GET /app/page.html HTTP/1.1\r\naccept: */*\r\nhost: 127.0.0.1\r\n\r\n";
    const std::string postHead = "POST /app/form HTTP/1.1\r\ncontent-length: 0\r\nhost: 127.0.0.1\r\n\r\n";
    const std::string chunkedHead = "POST /app/up HTTP/1.1\r\nhost: 127.0.0.1\r\nx-kept: 1\r\n\r\n";
    const std::string notModified = "HTTP/1.1 304 Not Modified\r\netag: \"v1\"\r\n\r\n";
    const std::string okHead = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n";
    const std::vector<Case> cases = {
        {"a GET declares a null body at the length of its head and sends none", ICAPServer::REQMOD,
         "GET /app/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", "",
         "req-hdr=0, null-body=" + std::to_string(getHead.size()), getHead, "", ""},
        {"a POST of length 0 declares a body and sends only the last chunk", ICAPServer::REQMOD,
         "POST /app/form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", "",
         "req-hdr=0, req-body=" + std::to_string(postHead.size()), postHead, "", "0\r\n\r\n"},
        {"a chunked body goes as received; connection headers stay out of head and offset", ICAPServer::REQMOD,
         "POST /app/up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nKeep-Alive: 300\r\n"
         "Transfer-Encoding: chunked\r\nX-Kept: 1\r\n\r\n5;ext=1\r\nhello\r\n0\r\nx-trailer: 1\r\n\r\n",
         "", "req-hdr=0, req-body=" + std::to_string(chunkedHead.size()), chunkedHead, "",
         "5;ext=1\r\nhello\r\n0\r\nx-trailer: 1\r\n\r\n"},
        {"a 304 still declares a response body: the last chunk", ICAPServer::RESPMOD,
         "GET /app/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n",
         "req-hdr=0, res-hdr=" + std::to_string(getHead.size()) +
             ", res-body=" + std::to_string(getHead.size() + notModified.size()),
         getHead, notModified, "0\r\n\r\n"},
        {"a response's connection headers stay out of head and offsets; its body is chunked", ICAPServer::RESPMOD,
         "GET /app/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: */*\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 5\r\n\r\nhello",
         "req-hdr=0, res-hdr=" + std::to_string(getHead.size()) +
             ", res-body=" + std::to_string(getHead.size() + okHead.size()),
         getHead, okHead, "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Parsed message(c.request, c.response);
        ASSERT_EQ(message.requestStatus, 0u) << c.what;
        ASSERT_EQ(message.responseStatus, 0u) << c.what;
        if (c.response.find(" 304 ") != std::string::npos) message.response.clearMessageBody();
        const std::string received = exchange(c.kind, message);
        const std::string expected = icapHead(c.kind == ICAPServer::REQMOD ? "REQMOD" : "RESPMOD", c.encapsulated) +
                                     c.requestHead + c.responseHead + c.body;
        EXPECT_EQ(received, expected) << c.what;
    }
}

// The echo's answer replaces the message: a body read from the ICAP
// connection, the client's framing headers kept.
TEST_F(IcapWire, AdaptedRequestReadsItsBodyFromTheIcapConnection) {
    Parsed message(
        "POST /app/up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 11\r\n\r\nhello world");
    ASSERT_EQ(message.requestStatus, 0u);
    exchange(ICAPServer::REQMOD, message);
    EXPECT_STREQ(message.request.headers.get("x-icap-peer"), "echo");
    EXPECT_STREQ(message.request.headers.get("connection"), "close") << "the client's own connection header";
    EXPECT_TRUE(message.request.isChunked());
    EXPECT_EQ(message.request.headers.get("content-length"), nullptr);
    std::string body;
    char buffer[64];
    size_t got = 0;
    while (message.request.body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    EXPECT_EQ(body, "hello world");
}

}  // namespace
