// How often a request that fails is tried, counted where it counts: at the
// back ends. A TCP junction over one or two real back ends on 127.0.0.1,
// each holding a kept-alive connection in the junction's pool, and a
// request whose back end either resets the connection once it has read the
// request (it may have acted on it), or had closed the kept-alive
// connection while it sat idle (it never saw the request on it). A server
// is given a request once at most; another server only when doing the
// request twice does no harm; a connection that was closed before the
// request went out costs nothing but a new connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "jctremote_support.h"
#include "junctions/remote/TCPJunction.h"
#include "server/config/kx_config.h"

using jctjunction_test::ConfigRestore;
using jctjunction_test::parseRequest;
using jctjunction_test::Record;
using jctremote_test::answer;
using jctremote_test::BackEnd;
using jctremote_test::sendAll;

namespace {

enum class Fault { reset, stale };

// Ends the connection with a reset and no goodbye, as a server that fails
// on the request does (the descriptor stays the back end's to close).
void resetConnection(int fd) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
}

// Closes the sending side and waits until the peer's kernel has taken the
// close: once the proxy's end holds it, the pool sees the connection closed.
void closeAndWaitTaken(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            info.tcpi_state != TCP_FIN_WAIT1)
            return;
        ::poll(nullptr, 0, 1);
    }
}

// A back end that answers "/warm" and keeps the connection (or, for a
// stale connection, closes it once answered), and meets every other
// request with the fault, or answers it when the fault is a stale one.
// A POST's body is left unread: nothing follows it on its connection.
BackEnd::Handler faulty(Fault fault, std::shared_ptr<std::atomic<int>> closed) {
    return [fault, closed](const std::string& head, int fd, const std::atomic<bool>&) {
        if (head.rfind("GET /warm ", 0) == 0) {
            sendAll(fd, answer(200, "warm"));
            if (fault == Fault::reset) return true;
            closeAndWaitTaken(fd);
            ++*closed;
            return false;
        }
        if (fault == Fault::reset) {
            resetConnection(fd);
            return false;
        }
        sendAll(fd, answer(200, "done"));
        return true;
    };
}

class JunctionRetries : public ::testing::Test {
  protected:
    void SetUp() override {
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        kxcfg.junction_max_cached_persistent_connections = 4;
        kxcfg.junction_http_timeout = 30;
    }

    // A junction over `count` back ends with the fault, each with one
    // kept-alive connection in its server's pool (closed by the back end
    // for a stale one).
    void build(int count, Fault fault) {
        auto closed = std::make_shared<std::atomic<int>>(0);
        Record record("/jct", JCT_TYPE_TCP, JCT_BASICAUTH_FILTER);
        for (int i = 0; i < count; ++i) {
            backEnds_.push_back(std::make_unique<BackEnd>(faulty(fault, closed)));
            record.addServer("127.0.0.1", backEnds_.back()->port(), JCT_TYPE_TCP);
        }
        Junction* junction = nullptr;
        ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
        junction_.reset(dynamic_cast<TCPJunction*>(junction));
        ASSERT_NE(nullptr, junction_);
        for (JunctionServer* server : junction_->servers()) {
            auto warm = jctremote_test::makeRequest("GET /warm HTTP/1.1\r\nhost: backend\r\n\r\n");
            HTTPResponse response(0);
            ASSERT_EQ(0ul, server->dispatchRequest(warm.get(), &response));
            EXPECT_EQ("warm", jctremote_test::readAndClose(&response));
            ASSERT_EQ(1u, static_cast<ThirdPartyServer*>(server)->pool()->idleCount());
        }
        if (fault != Fault::stale) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (closed->load() < count && std::chrono::steady_clock::now() < end)
            ::poll(nullptr, 0, 5);
        ASSERT_EQ(count, closed->load());
    }

    unsigned long handle(const std::string& method, std::unique_ptr<HTTPResponse>* response) {
        const std::string head = method + " /jct/fault HTTP/1.1\r\nhost: proxy.example\r\n";
        auto request = method == "POST"
                           ? parseRequest(head +
                                          "content-type: application/x-www-form-urlencoded\r\n"
                                          "content-length: 3\r\n\r\na=1")
                           : parseRequest(head + "\r\n");
        if (method != "POST") request->clearMessageBody();
        *response = std::make_unique<HTTPResponse>(0);
        return junction_->handleRequest(&h_, nullptr, &h_.client_ident, request.get(),
                                        response->get());
    }

    // The tries of the request each back end saw.
    std::vector<int> tries(const std::string& method) const {
        std::vector<int> out;
        for (const auto& b : backEnds_) {
            int n = 0;
            for (const std::string& head : b->heads())
                n += head.rfind(method + " /fault ", 0) == 0 ? 1 : 0;
            out.push_back(n);
        }
        return out;
    }

    ConfigRestore config_;
    h_s_t h_;
    jctjunction_test::TcpJunctionFactoryScope factory_;
    std::vector<std::unique_ptr<BackEnd>> backEnds_;
    std::unique_ptr<TCPJunction> junction_;
};

TEST_F(JunctionRetries, EachServerIsTriedOnceAtMostAndOnlyWhenTheRequestMayBeDoneTwice) {
    struct Case {
        const char* method;
        int servers;
        Fault fault;
        std::vector<int> tries;  // per back end
        bool answered;
    };
    const Case cases[] = {
        // The back end took the request and reset: it is not sent to that
        // server again; a GET goes to the other server, a POST nowhere.
        {"GET", 1, Fault::reset, {1}, false},
        {"GET", 2, Fault::reset, {1, 1}, false},
        {"POST", 1, Fault::reset, {1}, false},
        {"POST", 2, Fault::reset, {1, 0}, false},
        // The kept-alive connection was closed while it sat idle: the
        // request goes once, on a new connection, and is answered.
        {"GET", 1, Fault::stale, {1}, true},
        {"GET", 2, Fault::stale, {1, 0}, true},
        {"POST", 1, Fault::stale, {1}, true},
        {"POST", 2, Fault::stale, {1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(c.method) + " with " + std::to_string(c.servers) + " server(s), " +
            (c.fault == Fault::reset ? "reset before the answer" : "stale kept-alive connection"));
        build(c.servers, c.fault);
        if (HasFatalFailure()) return;
        std::unique_ptr<HTTPResponse> response;
        const unsigned long st = handle(c.method, &response);
        if (c.answered) {
            EXPECT_EQ(0ul, st);
            EXPECT_EQ(200u, response->statusCode);
        } else {
            EXPECT_NE(0ul, st);
        }
        std::vector<int> seen = tries(c.method);
        // Which of two equal servers is chosen first is the round robin's.
        if (c.servers == 2) std::sort(seen.rbegin(), seen.rend());
        EXPECT_EQ(c.tries, seen);
        response.reset();
        junction_.reset();
        backEnds_.clear();
    }
}

}  // namespace
