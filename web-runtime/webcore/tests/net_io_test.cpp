/*
 * Tests host resolution, connecting and timed reads and writes over real loopback TCP. A Listener
 * provides a port, a Pair connects to it and accepts, and the tests then drive the client end with
 * the timed calls while the server end uses plain socket calls or stays silent. A timed-out call
 * returns 0, as a read at the end of the stream does, so the timed_out flag is what separates the
 * two.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "webcore/kvw_net.h"
#include "wyt_msgs.h"

namespace {

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
  public:
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
    // can report it only after bind.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    // Blocks until a connection is there, so connect first when both ends live in one thread.
    int accept_one() { return accept(fd_, nullptr, nullptr); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A connected pair over loopback TCP: client side from kvw_socket_connect.
struct Pair {
    int client = -1;
    int server = -1;
    Pair() {
        // The kernel completes the handshake through the listen backlog, so the connect returns
        // before accept is called and one thread is enough. The listener closes at the end of the
        // constructor, but the accepted socket is independent of it.
        Listener l;
        EXPECT_EQ(kvw_socket_connect("127.0.0.1", l.port(), &client), 0u);
        server = l.accept_one();
    }
    // A test that closes an end itself sets it to -1, or the number would be closed twice and
    // might by then belong to something else.
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

TEST(NetResolve, NameAndNumericHosts) {
    char* name = nullptr;
    sockaddr* addr = nullptr;
    socklen_t len = 0;
    // Starts at 1, so a 0 afterwards must have been written by the call.
    unsigned long st = 1;
    dvwinet_gethostbyname2("localhost", &name, &addr, &len, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(name, "");
    ASSERT_NE(addr, nullptr);
    EXPECT_TRUE(addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
    // The length must fit the family that was found, as localhost may resolve to IPv4 or IPv6.
    EXPECT_EQ(len, addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    free(name);
    free(addr);

    // A numeric IPv6 address is named by a reverse look-up; with numeric
    // flags that is the address text itself.
    dvwinet_gethostbyname3("::1", &name, nullptr, nullptr, NI_NUMERICHOST, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(name, "::1");
    free(name);

    // Without both address pointers no address is produced.
    addr = reinterpret_cast<sockaddr*>(1);
    // The address pointer starts out non-null and the length pointer is missing: the call must
    // clear the address, not leave the old value.
    dvwinet_gethostbyname3("127.0.0.1", &name, &addr, nullptr, NI_NUMERICHOST, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(name, "127.0.0.1");
    EXPECT_EQ(addr, nullptr);
    free(name);
}

TEST(NetResolve, FailureClearsOutputs) {
    char* name = reinterpret_cast<char*>(1);
    sockaddr* addr = reinterpret_cast<sockaddr*>(1);
    socklen_t len = 7;
    unsigned long st = 0;
    // The .invalid domain is reserved and does not resolve, so this fails without depending on a
    // particular network. All three outputs start with junk to show that they are cleared.
    dvwinet_gethostbyname2("no-such-host.invalid", &name, &addr, &len, &st);
    EXPECT_EQ(st, QNFYT1063E);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(len, 0u);
    dvwinet_gethostbyname2(nullptr, &name, &addr, &len, &st);
    EXPECT_EQ(st, QNFYT1063E);
}

TEST(NetConnect, ConnectsWithNoDelayOrReportsWhy) {
    Pair p;
    ASSERT_GE(p.client, 0);
    int on = 0;
    socklen_t l = sizeof on;
    ASSERT_EQ(getsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &on, &l), 0);
    EXPECT_NE(on, 0);

    int port;
    {
        // The listener lives only for this block. Its port number outlives it, which gives a port
        // where the connection is refused.
        Listener gone;
        port = gone.port();
    }  // nothing listens there now
    // Starts as a plausible descriptor, so the -1 below must come from the failed connect.
    int fd = 123;
    EXPECT_EQ(kvw_socket_connect("127.0.0.1", port, &fd), QNFYT1054E);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(kvw_socket_connect("no-such-host.invalid", 80, &fd), QNFYT1063E);
    EXPECT_EQ(fd, -1);
}

TEST(NetTimedIo, ReadFromSilentPeerTimesOut) {
    Pair p;
    char buf[16];
    timeval one_second{1, 0};
    int timed_out = 0;
    errno = 0;
    // The result alone looks like the end of the stream; the flag and ECONNRESET in errno mark it
    // as a timeout.
    EXPECT_EQ(kvw_timed_read(p.client, buf, sizeof buf, 0, &one_second, &timed_out), 0);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(NetTimedIo, ReadsWhatArrivesAndSeesTheEnd) {
    Pair p;
    ASSERT_EQ(write(p.server, "hello", 5), 5);
    char buf[16];
    timeval ten{10, 0};
    int timed_out = 7;
    // The read returns with the 5 bytes that arrived and does not wait to fill all 16.
    EXPECT_EQ(kvw_timed_read(p.client, buf, sizeof buf, 0, &ten, &timed_out), 5);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(std::string(buf, 5), "hello");

    close(p.server);
    p.server = -1;
    // The peer has closed, so 0 now means the end of the stream, and the flag must stay 0.
    EXPECT_EQ(kvw_timed_read(p.client, buf, sizeof buf, 0, nullptr, &timed_out), 0);
    EXPECT_EQ(timed_out, 0);
}

TEST(NetTimedIo, ZeroTimeoutAndZeroLength) {
    Pair p;
    char buf[4];
    timeval zero{0, 0};
    int timed_out = 7;
    // Nothing is asked for, so this succeeds at once and does not count as a timeout, even with a
    // zero time limit.
    EXPECT_EQ(kvw_timed_read(p.client, buf, 0, 0, &zero, &timed_out), 0);
    EXPECT_EQ(timed_out, 0);
    errno = 0;
    // For a write a zero time limit is a failure, -1 and not 0. The flag pointer may be null.
    EXPECT_EQ(kvw_timed_write(p.client, "x", 1, 0, &zero, nullptr), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(NetTimedIo, WriteSendsEverythingToASlowReader) {
    Pair p;
    const size_t total = 1 << 20;
    std::vector<char> data(total);
    // Since 7 is odd, the byte values repeat only every 256 positions, so lost or shifted blocks
    // that are not a multiple of 256 bytes show up in the comparison.
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(p.server, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            // Pauses about once per 64 KiB: after full 4096-byte reads the remainder falls below
            // 4096 at 65536, 131072 and so on. This lets the sender run ahead of the reader.
            if (got.size() % (64 * 1024) < sizeof buf) usleep(1000);
        }
    });
    timeval ten{10, 0};
    int timed_out = 0;
    EXPECT_EQ(kvw_timed_write(p.client, data.data(), total, 0, &ten, &timed_out),
              static_cast<ssize_t>(total));
    EXPECT_EQ(timed_out, 0);
    // The reader's loop ends when read returns 0. Without this shutdown, join would wait for ever.
    shutdown(p.client, SHUT_WR);
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(NetTimedIo, WriteToPeerThatNeverReadsTimesOut) {
    Pair p;
    // Small buffers on both sides make sure that the 8 MiB below cannot be absorbed by the kernel,
    // so the write has to stall.
    int small = 4096;
    setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<char> data(8 << 20, 'x');
    timeval one{1, 0};
    int timed_out = 0;
    // The buffers take the first bytes, yet the result is 0: a timed-out write does not tell how
    // much went out.
    EXPECT_EQ(kvw_timed_write(p.client, data.data(), data.size(), 0, &one, &timed_out), 0);
    EXPECT_EQ(timed_out, 1);
}

TEST(NetTimedIo, WriteToClosedPeerFailsWithoutKillingTheProcess) {
    Pair p;
    close(p.server);
    p.server = -1;
    std::vector<char> data(1 << 20, 'x');
    timeval ten{10, 0};
    ssize_t n = 0;
    // The first send may still be accepted; a later one meets the reset.
    for (int i = 0; i < 20 && n >= 0; ++i)
        n = kvw_timed_write(p.client, data.data(), data.size(), 0, &ten, nullptr);
    // Writing to a reset connection raises SIGPIPE by default, which would end the process.
    // Getting here with -1 and errno set shows that the signal did not strike.
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(NetTimedIo, HighDescriptorNumbersWorkEvenWhenSelectIsRequested) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Raises the soft limit to 1100, or to the hard limit where that is lower; in the latter case
    // the test is skipped.
    if (rl.rlim_cur < 1100) {
        rl.rlim_cur = rl.rlim_max < 1100 ? rl.rlim_max : 1100;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 1100) GTEST_SKIP() << "descriptor limit too low";
    kvw_timed_io_use_select();
    Pair p;
    // F_DUPFD returns the lowest free number from 1050 up. That is past the 1024 descriptors an
    // fd_set holds on Linux, so select could not watch it.
    int high = fcntl(p.client, F_DUPFD, 1050);
    ASSERT_GE(high, 1024);
    ASSERT_EQ(write(p.server, "ok", 2), 2);
    char buf[4];
    timeval ten{10, 0};
    int timed_out = 0;
    EXPECT_EQ(kvw_timed_read(high, buf, sizeof buf, 0, &ten, &timed_out), 2);
    timeval one{1, 0};
    // The two bytes are already consumed, so this read has to wait out its second on the high
    // descriptor too.
    EXPECT_EQ(kvw_timed_read(high, buf, sizeof buf, 0, &one, &timed_out), 0);
    EXPECT_EQ(timed_out, 1);
    close(high);
}

}  // namespace
