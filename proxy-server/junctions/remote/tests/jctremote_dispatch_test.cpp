// Dispatching requests through a TCP back-end server to a real back end on
// 127.0.0.1: reuse of one persistent connection, pooling switched off, a
// stale pooled connection left out before the request goes (and no second
// try of a request the back end may have taken), a 503
// answer, a back end that does not listen, an HTTP/1.0 back end, and the
// "host" header the server sends.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_response.h"
#include "jctremote_support.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "jctremote_oneshot_body.h"

namespace {

using jctremote_test::answer;
using jctremote_test::BackEnd;
using jctremote_test::makeRequest;
using jctremote_test::readAndClose;

class JctRemoteDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_config_reset();
        kxcfg.junction_http_timeout = 30;
        ASSERT_EQ(0ul, config_.initialize("/jct"));
    }
    void start(BackEnd::Handler handler, int32_t maximum) {
        backEnd_ = std::make_unique<BackEnd>(std::move(handler));
        server_ = jctremote_test::tcpServer(&config_, backEnd_->port());
        server_->pool()->setLimits(maximum, 3600);
    }
    void TearDown() override {
        server_.reset();
        backEnd_.reset();
        kx_config_reset();
    }
    JunctionConfig config_;
    std::unique_ptr<BackEnd> backEnd_;
    std::unique_ptr<TCPJunctionServer> server_;
};

TEST_F(JctRemoteDispatch, KeepAliveRequestsShareOneBackEndConnection) {
    start(BackEnd::echo(), 4);
    for (int i = 0; i < 20; ++i) {
        auto request = makeRequest("GET /path?q=1 HTTP/1.1\r\nhost: client.example\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server_->doDispatchRequest(request.get(), &response)) << i;
        EXPECT_EQ(200u, response.statusCode);
        const std::string echoed = readAndClose(&response);
        EXPECT_EQ(0u, echoed.find("GET /path?q=1 HTTP/1.1\r\n")) << echoed;
        // The back end is addressed by its own name, not the client's.
        const std::string host = "127.0.0.1:" + std::to_string(backEnd_->port());
        EXPECT_NE(std::string::npos, echoed.find(host)) << echoed;
        EXPECT_EQ(std::string::npos, echoed.find("client.example")) << echoed;
    }
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(1u, server_->pool()->idleCount());
}

TEST_F(JctRemoteDispatch, PoolingOffSendsConnectionCloseAndReconnects) {
    start(BackEnd::echo(), 0);
    for (int i = 0; i < 3; ++i) {
        auto request = makeRequest("GET /a HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server_->doDispatchRequest(request.get(), &response));
        const std::string echoed = readAndClose(&response);
        EXPECT_NE(std::string::npos, echoed.find("onnection: close")) << echoed;
    }
    EXPECT_EQ(3, backEnd_->connections());
}

TEST_F(JctRemoteDispatch, IdleConnectionTheBackEndClosedIsNotUsed) {
    // The back end answers with keep-alive and then closes without saying
    // so: the pool sees the close before it hands the connection out.
    start([](const std::string& head, int fd, const std::atomic<bool>&) {
        jctremote_test::sendAll(fd, answer(200, head));
        return false;
    }, 4);
    for (int i = 0; i < 3; ++i) {
        auto request = makeRequest(i == 2 ? "POST /b HTTP/1.1\r\nhost: backend\r\ncontent-length: 0\r\n\r\n"
                                          : "GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server_->doDispatchRequest(request.get(), &response)) << i;
        EXPECT_EQ(200u, response.statusCode);
        readAndClose(&response);
        // The back end closes right after its answer; give it ample time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(3, backEnd_->connections());
    EXPECT_EQ(3u, backEnd_->requestCount());
}

// Whichever way a request meets a pooled connection the back end closed
// while it sat idle (looked at before it is used, or found out by the
// exchange and sent again on a new connection), it is answered and done
// once; requests that could not go again are never sent to such a
// connection.
TEST_F(JctRemoteDispatch, EveryRequestSurvivesAnIdleConnectionTheBackEndClosed) {
    struct Case {
        const char* name;
        const char* head;
        const char* oneShotBody;  // a body that is gone once read, or null
        int failoverOnRead;
    };
    const Case cases[] = {
        {"GET, failover on", "GET /b HTTP/1.1\r\nhost: backend\r\n\r\n", nullptr, 1},
        {"HEAD, failover on", "HEAD /b HTTP/1.1\r\nhost: backend\r\n\r\n", nullptr, 1},
        {"GET, failover off", "GET /b HTTP/1.1\r\nhost: backend\r\n\r\n", nullptr, 0},
        {"POST without body", "POST /b HTTP/1.1\r\nhost: backend\r\ncontent-length: 0\r\n\r\n", nullptr, 1},
        {"PUT, body sent once", "PUT /b HTTP/1.1\r\nhost: backend\r\ncontent-length: 4\r\n\r\n", "a=bc", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.junction_persistent_failover_on_read = c.failoverOnRead;
        start([](const std::string& head, int fd, const std::atomic<bool>&) {
            jctremote_test::sendAll(fd, answer(200, head));
            return false;
        }, 4);
        auto first = makeRequest("GET /a HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server_->doDispatchRequest(first.get(), &response));
        readAndClose(&response);
        ASSERT_EQ(1u, server_->pool()->idleCount());
        // The back end has closed the pooled connection by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        auto request = makeRequest(c.head);
        if (c.oneShotBody != nullptr) request->setMessageBody(new jctremote_test::OneShotBody(c.oneShotBody), true);
        ASSERT_EQ(0ul, server_->doDispatchRequest(request.get(), &response));
        EXPECT_EQ(200u, response.statusCode);
        readAndClose(&response);
        EXPECT_EQ(0, request->deliveryUncertain);
        EXPECT_EQ(2, backEnd_->connections());
        EXPECT_EQ(2u, backEnd_->requestCount());
        server_.reset();
        backEnd_.reset();
    }
}

// A back end whose every second request on a connection meets a close with
// no answer: the request has been sent, the connection looked alive.
BackEnd::Handler closesOnEverySecondRequest(std::shared_ptr<std::atomic<int>> seen) {
    return [seen](const std::string& head, int fd, const std::atomic<bool>&) {
        if (++*seen % 2 == 0) return false;
        jctremote_test::sendAll(fd, answer(200, head));
        return true;
    };
}

// The kept-alive connection was open when the request went out: the back
// end may have taken it, so it never goes to this server again; whether
// another server may have it says the request's delivery mark.
TEST_F(JctRemoteDispatch, RequestClosedWithoutAnAnswerIsNotSentToThatServerAgain) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    start(closesOnEverySecondRequest(seen), 4);
    auto first = makeRequest("GET /a HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    ASSERT_EQ(0ul, server_->doDispatchRequest(first.get(), &response));
    readAndClose(&response);
    ASSERT_EQ(1u, server_->pool()->idleCount());

    // A GET may be done twice: another server may be given it.
    auto get = makeRequest("GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E), server_->doDispatchRequest(get.get(), &response));
    EXPECT_EQ(0, get->deliveryUncertain);
    EXPECT_EQ(2, seen->load());
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(0u, server_->pool()->idleCount());

    // The next request opens a new connection.
    auto next = makeRequest("GET /c HTTP/1.1\r\nhost: backend\r\n\r\n");
    ASSERT_EQ(0ul, server_->doDispatchRequest(next.get(), &response));
    EXPECT_EQ(200u, response.statusCode);
    readAndClose(&response);
    EXPECT_EQ(2, backEnd_->connections());

    // A POST may already be done: no server is given it again.
    auto post = makeRequest("POST /form HTTP/1.1\r\nhost: backend\r\ncontent-length: 4\r\n\r\n");
    post->setMessageBody(new jctremote_test::OneShotBody("a=bc"), true);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E),
              server_->doDispatchRequest(post.get(), &response));
    EXPECT_EQ(1, post->deliveryUncertain);
    EXPECT_EQ(4, seen->load());
    EXPECT_EQ(2, backEnd_->connections());
    EXPECT_EQ(0u, server_->pool()->idleCount());
}

TEST_F(JctRemoteDispatch, FreshConnectionWithoutStatusLineIsNotRetried) {
    start(BackEnd::fixed("SOMETHING ELSE\r\n\r\n", true), 4);
    auto request = makeRequest("GET /c HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E),
              server_->doDispatchRequest(request.get(), &response));
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(0u, server_->pool()->idleCount());
    // Bytes of an answer came: the request was seen, it is not sent again.
    EXPECT_EQ(1, request->deliveryUncertain);
}

TEST_F(JctRemoteDispatch, StaleConnectionWithoutRetryGivesTheReadFailure) {
    kxcfg.junction_persistent_failover_on_read = 0;
    auto seen = std::make_shared<std::atomic<int>>(0);
    start(closesOnEverySecondRequest(seen), 4);
    auto first = makeRequest("GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    ASSERT_EQ(0ul, server_->doDispatchRequest(first.get(), &response));
    readAndClose(&response);
    ASSERT_EQ(1u, server_->pool()->idleCount());
    auto second = makeRequest("GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E),
              server_->doDispatchRequest(second.get(), &response));
    EXPECT_EQ(1, backEnd_->connections());
}

TEST_F(JctRemoteDispatch, StaleConnectionWithABodyThatCannotBeSentAgainFails) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    start(closesOnEverySecondRequest(seen), 4);
    auto first = makeRequest("GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    ASSERT_EQ(0ul, server_->doDispatchRequest(first.get(), &response));
    readAndClose(&response);
    ASSERT_EQ(1u, server_->pool()->idleCount());

    // Idempotent, but its body is gone once sent: the read failure is the
    // answer, and nothing tried to read the body again.
    auto put = makeRequest("PUT /form HTTP/1.1\r\nhost: backend\r\ncontent-length: 4\r\n\r\n");
    put->setMessageBody(new jctremote_test::OneShotBody("a=bc"), true);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1083E),
              server_->doDispatchRequest(put.get(), &response));
    // Nothing was sent again on a new connection.
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(0u, server_->pool()->idleCount());
}

TEST_F(JctRemoteDispatch, ServiceUnavailableMeansNotResponding) {
    start(BackEnd::fixed(answer(503, "busy"), false), 4);
    auto request = makeRequest("GET /d HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1222E),
              server_->doDispatchRequest(request.get(), &response));
    EXPECT_EQ(503u, response.statusCode);
    response.body.clear();
}

TEST_F(JctRemoteDispatch, NoListenerMeansNotResponding) {
    auto server = jctremote_test::tcpServer(&config_, jctremote_test::closedPort());
    auto request = makeRequest("GET /e HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1222E),
              server->doDispatchRequest(request.get(), &response));
}

TEST_F(JctRemoteDispatch, HttpOneZeroBackEndIsNeverPooled) {
    start([](const std::string&, int fd, const std::atomic<bool>&) {
        return jctremote_test::sendAll(fd, "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nok");
    }, 4);
    for (int i = 0; i < 2; ++i) {
        auto request = makeRequest("GET /f HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server_->doDispatchRequest(request.get(), &response));
        EXPECT_EQ("ok", readAndClose(&response));
        EXPECT_EQ(0u, server_->pool()->idleCount());
    }
    EXPECT_EQ(2, backEnd_->connections());
}

}  // namespace
