// The accept loop's error rules and the socket address record.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "../../protocol/tests/http_msg_capture.h"
#include "conn_server_support.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/KxSockInfo.h"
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
