// The accept loop's error rules and the socket address record.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "conn_server_support.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/KxSockInfo.h"
#include "http/server/KxTcpListener.h"
#include "http/server/KxWorker.h"
#include "wwa_msgs.h"

namespace {

TEST(ConnListener, ErrorClasses) {
    struct Case {
        int error;
        kx_accept_error_class_e kind;
    } cases[] = {
        {EPERM, KX_ACCEPT_PERMANENT},     {ENOMEM, KX_ACCEPT_PERMANENT},  {ENOTSOCK, KX_ACCEPT_PERMANENT},
        {EADDRNOTAVAIL, KX_ACCEPT_PERMANENT}, {ELIBACC, KX_ACCEPT_PERMANENT}, {EILSEQ, KX_ACCEPT_PERMANENT},
        {EREMOTEIO, KX_ACCEPT_PERMANENT}, {41, KX_ACCEPT_PERMANENT},      {126, KX_ACCEPT_PERMANENT},
        {EAGAIN, KX_ACCEPT_DELAY},        {EMFILE, KX_ACCEPT_DELAY},      {ENFILE, KX_ACCEPT_DELAY},
        {ENOBUFS, KX_ACCEPT_DELAY},       {EINPROGRESS, KX_ACCEPT_DELAY}, {EDQUOT, KX_ACCEPT_DELAY},
        {EINTR, KX_ACCEPT_TRANSIENT},     {EBADF, KX_ACCEPT_TRANSIENT},   {EINVAL, KX_ACCEPT_TRANSIENT},
        {ECONNRESET, KX_ACCEPT_TRANSIENT}, {ENETDOWN, KX_ACCEPT_TRANSIENT}, {EHOSTUNREACH, KX_ACCEPT_TRANSIENT},
        {ECONNABORTED, KX_ACCEPT_TRANSIENT},
    };
    for (const auto& c : cases) EXPECT_EQ(kx_classify_accept_error(c.error), c.kind) << c.error;
}

TEST(ConnListener, MappedIPv4AddressIsStoredAsIPv4) {
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(443);
    inet_pton(AF_INET6, "::ffff:10.1.2.3", &six.sin6_addr);
    const KxSockInfo mapped(reinterpret_cast<sockaddr*>(&six), sizeof six, true);
    EXPECT_EQ(mapped.family(), AF_INET);
    EXPECT_EQ(mapped.port(), 443);
    EXPECT_STREQ(mapped.addrText(), "10.1.2.3");
    const KxSockInfo kept(reinterpret_cast<sockaddr*>(&six), sizeof six, false);
    EXPECT_EQ(kept.family(), AF_INET6);
    EXPECT_STREQ(kept.addrText(), "::ffff:10.1.2.3");
    const KxSockInfo none(nullptr, 0, true);
    EXPECT_STREQ(none.addrText(), "");
    EXPECT_EQ(none.port(), 0);
}

// A plain listener that notes, for each socket it accepts, the options it
// has when its connector is made.
class NotingListener : public KxTcpListener {
public:
    using KxTcpListener::KxTcpListener;
    struct Options {
        bool nonBlocking, closeOnExec, noDelay, keepAlive;
    };
    KxConnector* createConnector(int socket, const sockaddr* address, socklen_t length) override {
        int noDelay = 0;
        int keepAlive = 0;
        socklen_t size = sizeof noDelay;
        getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
        size = sizeof keepAlive;
        getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            noted_.push_back({(fcntl(socket, F_GETFL) & O_NONBLOCK) != 0, (fcntl(socket, F_GETFD) & FD_CLOEXEC) != 0,
                              noDelay != 0, keepAlive != 0});
        }
        noted_cond_.notify_all();
        return KxTcpListener::createConnector(socket, address, length);
    }
    // The options of the first `count` sockets accepted, once they came.
    std::vector<Options> wait(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        noted_cond_.wait_for(hold, std::chrono::seconds(30), [&] { return noted_.size() >= count; });
        return noted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable noted_cond_;
    std::vector<Options> noted_;
};

// The accept loop takes no call per connection to set a socket's options:
// accept4 makes it non-blocking and close-on-exec, and it inherits no-delay
// and keep-alive from the listening socket. Each accepted socket has all
// four when its connector is made, the first (accepted by a waiting
// accept) as those that came together after it.
TEST(ConnListener, AcceptedSocketsHaveTheirOptionsFromTheAccept) {
    g_min_fd = 256;
    g_max_fd = 1 << 20;
    const int port = conn_test::free_port();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    KxWorker pool("options", 1, -1, -1);
    pool.start();
    KxTcpInterface itf("options", reinterpret_cast<sockaddr*>(&where), sizeof where, 0,
                       static_cast<uint16_t>(port), H_TYPE_HTTP, &pool);
    NotingListener listener(&pool, &itf);
    listener.asRootSetup();
    listener.start();
    std::vector<int> clients;
    clients.push_back(conn_test::connect_to(port));
    ASSERT_EQ(listener.wait(1).size(), 1u);
    for (int i = 0; i < 3; ++i) clients.push_back(conn_test::connect_to(port));
    const std::vector<NotingListener::Options> noted = listener.wait(clients.size());
    ASSERT_EQ(noted.size(), clients.size());
    for (size_t i = 0; i < noted.size(); ++i) {
        EXPECT_TRUE(noted[i].nonBlocking) << i;
        EXPECT_TRUE(noted[i].closeOnExec) << i;
        EXPECT_TRUE(noted[i].noDelay) << i;
        EXPECT_TRUE(noted[i].keepAlive) << i;
    }
    for (int fd : clients) close(fd);
    listener.stop();
    listener.shutdown();
    pool.stop();
    pool.shutdown();
}

// accept() that always fails with a permanent error: the listener must give
// up after ten in a row.
std::atomic<int> g_calls{0};
int failing_accept(int, sockaddr*, socklen_t*) {
    ++g_calls;
    errno = ENOTSOCK;
    return -1;
}

TEST(ConnListener, TenPermanentErrorsStopTheListenerAndRefuseClients) {
    auto& capture = http_test::MessageCapture::get();
    g_min_fd = 256;
    g_max_fd = 1 << 20;
    const int port = conn_test::free_port();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    KxWorker pool("giveup", 1, -1, -1);
    pool.start();
    KxTcpInterface itf("giveup", reinterpret_cast<sockaddr*>(&where), sizeof where, 0,
                       static_cast<uint16_t>(port), H_TYPE_HTTP, &pool);
    KxListener::setAcceptFunction(failing_accept);
    itf.asRootSetup();
    itf.start();
    // Every connection wakes the loop once; its accept fails permanently.
    for (int i = 0; i < 60 && !itf.listener()->gaveUp(); ++i) {
        const int fd = conn_test::connect_to(port);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(itf.listener()->gaveUp());
    EXPECT_EQ(g_calls.load(), KxListener::kMaxPermanentErrors);
    // The port no longer takes connections nobody would serve.
    EXPECT_LT(conn_test::connect_to(port), 0);
    int warnings = 0;
    bool named = false;
    for (const auto& r : capture.records()) {
        if (r.code == QNFWA0337W && r.text.find("'accept'") != std::string::npos) ++warnings;
        if (r.code == QNFWA0346E && r.text.find("127.0.0.1:" + std::to_string(port)) != std::string::npos) named = true;
    }
    EXPECT_EQ(warnings, KxListener::kMaxPermanentErrors);
    EXPECT_TRUE(named);
    KxListener::setAcceptFunction(nullptr);
    pool.stop();
    pool.shutdown();
    itf.shutdown();
}

}  // namespace
