// Dispatching requests to a real back end on 127.0.0.1: reuse of one
// persistent connection, pooling switched off, the retry of a stale pooled
// connection (and no retry of a fresh one), a 503 answer and a back end
// that does not answer at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/remote/JunctionConnectionPool.h"
#include "junctions/remote/ServerAddress.h"
#include "junctions/remote/ServerDispatch.h"
#include "wwa_msgs.h"

namespace {

// A back end that answers each request with its request head as the body.
class EchoBackEnd {
  public:
    enum Mode { keepAlive, silentCloseAfterEach, garbage, unavailable };

    explicit EchoBackEnd(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, ::listen(fd_, 16));
        EXPECT_EQ(0, ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length));
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoBackEnd() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : connections_) t.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }

  private:
    void run() {
        for (;;) {
            int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            ++accepted_;
            connections_.emplace_back([this, peer] { serve(peer); });
        }
    }
    void serve(int peer) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(peer);
                    return;
                }
                pending.append(buffer, static_cast<size_t>(got));
            }
            const std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            std::string answer;
            if (mode_ == garbage) {
                answer = "SOMETHING ELSE\r\n\r\n";
            } else {
                const char* status = mode_ == unavailable ? "503 Service Unavailable" : "200 OK";
                answer = std::string("HTTP/1.1 ") + status + "\r\ncontent-length: " +
                         std::to_string(head.size()) + "\r\n\r\n" + head;
            }
            ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (mode_ == silentCloseAfterEach || mode_ == garbage) {
                ::close(peer);
                return;
            }
        }
    }

    Mode mode_;
    int fd_;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

std::unique_ptr<HTTPRequest> makeRequest(const char* text) {
    auto request = std::make_unique<HTTPRequest>();
    BufferInStream in(const_cast<char*>(text), std::strlen(text), false);
    HTTPParser parser(65536);
    EXPECT_EQ(0ul, parser.parseRequest(&in, request.get(), 0));
    request->clearMessageBody();
    return request;
}

// Reads the body to its end, then closes it as the road does: the
// connection goes back to the pool when it may be kept.
std::string readAndClose(HTTPResponse* response) {
    std::string body;
    char buffer[1024];
    size_t got = 0;
    while (response->body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    uint8_t done = 1;
    response->body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    response->body.clear();
    return body;
}

class JctRemoteDispatch : public ::testing::Test {
  protected:
    void start(EchoBackEnd::Mode mode, int32_t maximum) {
        backEnd_ = std::make_unique<EchoBackEnd>(mode);
        ASSERT_EQ(0ul, address_.load("127.0.0.1", backEnd_->port(), false, nullptr));
        pool_ = new JunctionConnectionPool();
        pool_->setLimits(maximum, 3600);
        server_ = std::make_unique<JunctionConnectionPool::Reference>(pool_);
        dispatch_ = std::make_unique<ServerDispatch>(pool_, &address_, 30, 65536, true);
    }
    void TearDown() override {
        dispatch_.reset();
        server_.reset();
        backEnd_.reset();
    }
    std::unique_ptr<EchoBackEnd> backEnd_;
    ServerAddress address_;
    JunctionConnectionPool* pool_ = nullptr;
    std::unique_ptr<JunctionConnectionPool::Reference> server_;
    std::unique_ptr<ServerDispatch> dispatch_;
};

TEST_F(JctRemoteDispatch, KeepAliveRequestsShareOneBackEndConnection) {
    start(EchoBackEnd::keepAlive, 4);
    for (int i = 0; i < 20; ++i) {
        auto request = makeRequest("GET /path?q=1 HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, dispatch_->dispatchRequest(request.get(), &response)) << i;
        EXPECT_EQ(200u, response.statusCode);
        const std::string echoed = readAndClose(&response);
        EXPECT_EQ(0u, echoed.find("GET /path?q=1 HTTP/1.1\r\n")) << echoed;
    }
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(1u, pool_->idleCount());
}

TEST_F(JctRemoteDispatch, PoolingOffSendsConnectionCloseAndReconnects) {
    start(EchoBackEnd::keepAlive, 0);
    for (int i = 0; i < 3; ++i) {
        auto request = makeRequest("GET /a HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, dispatch_->dispatchRequest(request.get(), &response));
        const std::string echoed = readAndClose(&response);
        EXPECT_NE(std::string::npos, echoed.find("onnection: close")) << echoed;
    }
    EXPECT_EQ(3, backEnd_->connections());
}

TEST_F(JctRemoteDispatch, StalePooledConnectionIsRetriedOnceOnAFreshOne) {
    start(EchoBackEnd::silentCloseAfterEach, 4);
    for (int i = 0; i < 3; ++i) {
        auto request = makeRequest("GET /b HTTP/1.1\r\nhost: backend\r\n\r\n");
        HTTPResponse response(0);
        // The back end closed the pooled connection without saying so: the
        // client never sees that failure.
        ASSERT_EQ(0ul, dispatch_->dispatchRequest(request.get(), &response)) << i;
        EXPECT_EQ(200u, response.statusCode);
        readAndClose(&response);
    }
    EXPECT_EQ(3, backEnd_->connections());
}

TEST_F(JctRemoteDispatch, FreshConnectionWithoutStatusLineIsNotRetried) {
    start(EchoBackEnd::garbage, 4);
    auto request = makeRequest("GET /c HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_NE(0ul, dispatch_->dispatchRequest(request.get(), &response));
    EXPECT_EQ(1, backEnd_->connections());
    EXPECT_EQ(0u, pool_->idleCount());
}

TEST_F(JctRemoteDispatch, ServiceUnavailableMeansNotResponding) {
    start(EchoBackEnd::unavailable, 4);
    auto request = makeRequest("GET /d HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1222E),
              dispatch_->dispatchRequest(request.get(), &response));
    EXPECT_EQ(503u, response.statusCode);
    response.body.clear();
}

TEST_F(JctRemoteDispatch, NoListenerMeansNotResponding) {
    start(EchoBackEnd::keepAlive, 4);
    // A port that was just free: nothing listens there any more.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
    ::close(probe);
    ServerAddress closed;
    ASSERT_EQ(0ul, closed.load("127.0.0.1", ntohs(address.sin_port), false, nullptr));
    ServerDispatch dispatch(pool_, &closed, 30, 65536, true);
    auto request = makeRequest("GET /e HTTP/1.1\r\nhost: backend\r\n\r\n");
    HTTPResponse response(0);
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1222E), dispatch.dispatchRequest(request.get(), &response));
}

}  // namespace
