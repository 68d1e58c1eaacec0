// Socket helpers and TCP streams over loopback sockets with ports chosen at
// run time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "dvweb/ExecStream.h"
#include "dvweb/FileInStream.h"
#include "dvweb/FileOutStream.h"
#include "dvweb/KVWSocketUtil.h"
#include "dvweb/TCPConnection.h"
#include "dvweb/TCPFactory.h"
#include "streams_test_support.h"
#include "webcore/kvw_fd.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
}

// The descriptors open below a number (some may come from whoever started
// the test).
std::set<int> openBelow(int limit) {
    std::set<int> open;
    for (int fd = 0; fd < limit; ++fd)
        if (fcntl(fd, F_GETFD) != -1) open.insert(fd);
    return open;
}

// The backlog of a listening TCP socket as the kernel keeps it, through
// the socket diagnostics interface; -1 when that is not available.
int listenBacklog(int port) {
    for (int family : {AF_INET, AF_INET6}) {
        int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (nl < 0) return -1;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.request.sdiag_family = static_cast<uint8_t>(family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = 1u << 10;  // TCP_LISTEN
        if (send(nl, &message, sizeof message, 0) < 0) {
            close(nl);
            return -1;
        }
        char buffer[16384];
        bool done = false;
        while (!done) {
            ssize_t n = recv(nl, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer);
                 NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(diag->id.idiag_sport) == port) {
                    close(nl);
                    return static_cast<int>(diag->idiag_wqueue);
                }
            }
        }
        close(nl);
    }
    return -1;
}

int somaxconn() {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int value = 0;
    in >> value;
    return value;
}

class Listener {
  public:
    explicit Listener(int backlog = KVWSocketUtil::kDefaultBacklog) {
        status = KVWSocketUtil::listen(0, &fd, backlog);
        port = fd >= 0 ? boundPort(fd) : -1;
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    unsigned long status;
    int fd = -1;
    int port;
};

TEST(SocketUtil, ListeningSocketCarriesItsOptions) {
    Listener listener;
    ASSERT_EQ(0u, listener.status);
    ASSERT_GT(listener.port, 0);
    EXPECT_EQ(1, intOption(listener.fd, SOL_SOCKET, SO_REUSEADDR));
    EXPECT_EQ(1, intOption(listener.fd, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_GE(intOption(listener.fd, SOL_SOCKET, SO_SNDBUF), 8192);
    EXPECT_EQ(1, intOption(listener.fd, SOL_SOCKET, SO_ACCEPTCONN));
    EXPECT_NE(0, fcntl(listener.fd, F_GETFD) & FD_CLOEXEC);
}

TEST(SocketUtil, ListenBacklogIsTheDefaultOrTheOneGiven) {
    Listener standard;
    ASSERT_EQ(0u, standard.status);
    int backlog = listenBacklog(standard.port);
    if (backlog < 0) GTEST_SKIP() << "socket diagnostics are not available here";
    EXPECT_EQ(std::min(1024, somaxconn()), backlog);
    Listener small(7);
    ASSERT_EQ(0u, small.status);
    EXPECT_EQ(7, listenBacklog(small.port));
}

TEST(SocketUtil, ListeningOnAPortInUseFails) {
    Listener first;
    ASSERT_EQ(0u, first.status);
    // Take the IPv6 side of the port too, in case the first socket is IPv4
    // only on this system.
    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    if (v6 >= 0) {
        int on = 1;
        setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(static_cast<uint16_t>(first.port));
        any.sin6_addr = in6addr_any;
        if (bind(v6, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) listen(v6, 1);
    }
    int fd = 12345;
    EXPECT_EQ(QNFYT1051E, KVWSocketUtil::listen(static_cast<unsigned short>(first.port), &fd));
    EXPECT_EQ(0x38ad541bu, QNFYT1051E);
    EXPECT_EQ(-1, fd);
    if (v6 >= 0) close(v6);
}

TEST(SocketUtil, BindRefusesLoopbackNamesAndNothing) {
    for (const char* address : {"127.0.0.1", "::1", "localhost", "", "not an address"}) {
        int fd = 12345;
        EXPECT_EQ(0x14c527c7u, KVWSocketUtil::bind(address, &fd)) << address;
        EXPECT_EQ(-1, fd) << address;
    }
    int fd = 12345;
    EXPECT_EQ(0x14c527c7u, KVWSocketUtil::bind(nullptr, &fd));
    EXPECT_EQ(-1, fd);
}

TEST(SocketUtil, BindToTheWildcardAddressGivesAConfiguredSocket) {
    int fd = -1;
    ASSERT_EQ(0u, KVWSocketUtil::bind("0.0.0.0", &fd));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, intOption(fd, SOL_SOCKET, SO_REUSEADDR));
    EXPECT_EQ(1, intOption(fd, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}

TEST(SocketUtil, ConnectFromALoopbackLocalAddressFailsLikeBind) {
    Listener listener;
    sockaddr_in to = loopback(listener.port);
    int fd = 12345;
    EXPECT_EQ(0x14c527c7u,
              KVWSocketUtil::connect(nullptr, "127.0.0.1", reinterpret_cast<sockaddr*>(&to),
                                     sizeof to, &fd));
    EXPECT_EQ(-1, fd);
}

TEST(SocketUtil, ConnectToAClosedPortFails) {
    int port;
    {
        Listener listener;
        port = listener.port;
    }
    sockaddr_in to = loopback(port);
    int fd = 12345;
    EXPECT_EQ(QNFYT1054E,
              KVWSocketUtil::connect(nullptr, reinterpret_cast<sockaddr*>(&to), sizeof to, &fd));
    EXPECT_EQ(-1, fd);
}

// With reserved descriptors, every descriptor the helpers and the file
// streams hand out is at or above the minimum, and the low numbers used on
// the way are closed again.
TEST(SocketUtil, ReservedDescriptorsStayFree) {
    const std::set<int> openBefore = openBelow(64);
    kvw_fd_set_min_sock(64, 4);
    {
        Listener listener;
        ASSERT_EQ(0u, listener.status);
        EXPECT_GE(listener.fd, 64);

        sockaddr_in to = loopback(listener.port);
        int client = -1;
        ASSERT_EQ(0u, KVWSocketUtil::connect(nullptr, reinterpret_cast<sockaddr*>(&to), sizeof to,
                                             &client));
        EXPECT_GE(client, 64);
        int accepted = -1;
        ASSERT_EQ(0u, KVWSocketUtil::accept(nullptr, listener.fd, &accepted));
        EXPECT_GE(accepted, 64);
        EXPECT_NE(0, fcntl(accepted, F_GETFD) & FD_CLOEXEC);

        int bound = -1;
        ASSERT_EQ(0u, KVWSocketUtil::bind("0.0.0.0", &bound));
        EXPECT_GE(bound, 64);

        char dir[] = "/tmp/socket_fd_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        const std::string file = std::string(dir) + "/f";
        FileOutStream out;
        ASSERT_EQ(0u, out.openStream(file.c_str()));
        EXPECT_GE(out.descriptor(), 64);
        FileInStream in;
        ASSERT_EQ(0u, in.openStream(file.c_str()));
        EXPECT_GE(in.descriptor(), 64);

        ExecStream child;
        const char* cat[] = {"/bin/cat", nullptr};
        ASSERT_EQ(0u, child.startChild(cat, nullptr, nullptr));

        // Below the minimum nothing new is open, nothing was taken on the way.
        EXPECT_EQ(openBefore, openBelow(64));
        EXPECT_EQ(0u, child.waitChild());
        in.closeInput();
        out.closeOutput();
        unlink(file.c_str());
        rmdir(dir);
        close(client);
        close(accepted);
        close(bound);
    }
    kvw_fd_set_min_sock(0, 0);
}

class Connected : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0u, factory_.startFactory());
        sockaddr_in to = loopback(boundPort(factory_.listeningSocket()));
        ASSERT_EQ(0u, client_.openConnection(nullptr, reinterpret_cast<sockaddr*>(&to), sizeof to));
        DuplexByteStream* accepted = nullptr;
        ASSERT_EQ(0u, factory_.nextStream(&accepted));
        server_.reset(static_cast<TCPConnection*>(accepted));
    }

    TCPFactory factory_{0};
    TCPConnection client_;
    std::unique_ptr<TCPConnection> server_;
};

TEST_F(Connected, BytesTravelBothWaysAndCloseGivesEndOfData) {
    ASSERT_EQ(0u, client_.OutByteStream::doWrite("ping", 4));
    ASSERT_EQ(0u, client_.closeOutput());
    std::string got;
    ASSERT_EQ(0u, drain(*server_, &got));
    EXPECT_EQ("ping", got);
    ASSERT_EQ(0u, server_->OutByteStream::doWrite("pong", 4));
    ASSERT_EQ(0u, server_->closeStream());
    got.clear();
    ASSERT_EQ(0u, drain(client_, &got));
    EXPECT_EQ("pong", got);
    char* data = nullptr;
    size_t n = 0;
    EXPECT_EQ(QNFWM0429E, client_.doRead(&data, &n));
    EXPECT_EQ(0u, client_.closeStream());
    EXPECT_EQ(static_cast<uint32_t>(TCPConnection::stateClosed), client_.state());
    EXPECT_EQ(0u, client_.closeStream());
}

TEST_F(Connected, SilentPeerTimesOut) {
    client_.setTimeout(1);
    char buf[8];
    size_t got = 7;
    EXPECT_EQ(QNFYT1059E, client_.doRead(buf, sizeof buf, &got));
    EXPECT_EQ(0x38ad5423u, QNFYT1059E);
    EXPECT_EQ(0u, got);
    EXPECT_EQ(QNFYT1059E,
              KVWSocketUtil::waitForSocket(KVWSocketUtil::waitReadable, client_.socket(), 1));
    EXPECT_EQ(0u, KVWSocketUtil::waitForSocket(KVWSocketUtil::waitWritable, client_.socket(), 1));
}

// The receive time-out travels with the socket: each read waits under the
// time-out given last, also when it changes between reads, and a socket
// someone made non-blocking still waits for its bytes instead of reporting
// a time-out at once.
TEST(SocketUtil, ReadsWaitUnderTheTimeOutGivenLast) {
    struct Case {
        const char* name;
        int firstTimeout;   // seconds; the first read finds nothing and times out
        int secondTimeout;  // seconds (0: no limit) for the read the peer answers
        bool nonBlocking;   // O_NONBLOCK set on the socket before any read
    };
    const Case cases[] = {
        {"longer after a time-out", 1, 30, false},
        {"no limit after a time-out", 1, 0, false},
        {"non-blocking socket", 1, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPFactory factory{0};
        ASSERT_EQ(0u, factory.startFactory());
        sockaddr_in to = loopback(boundPort(factory.listeningSocket()));
        TCPConnection client;
        ASSERT_EQ(0u, client.openConnection(nullptr, reinterpret_cast<sockaddr*>(&to), sizeof to));
        DuplexByteStream* accepted = nullptr;
        ASSERT_EQ(0u, factory.nextStream(&accepted));
        std::unique_ptr<TCPConnection> server(static_cast<TCPConnection*>(accepted));
        if (c.nonBlocking) {
            ASSERT_EQ(0u, KVWSocketUtil::nonblocking(client.socket()));
        }
        char buf[8];
        size_t got = 7;
        client.setTimeout(c.firstTimeout);
        EXPECT_EQ(QNFYT1059E, client.doRead(buf, sizeof buf, &got));
        EXPECT_EQ(0u, got);
        // The answer comes later than the first time-out: a read still
        // under that one would fail.
        client.setTimeout(c.secondTimeout);
        std::thread peer([&server] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            server->OutByteStream::doWrite("late", 4);
        });
        const unsigned long status = client.doRead(buf, sizeof buf, &got);
        peer.join();
        EXPECT_EQ(0u, status);
        EXPECT_EQ("late", std::string(buf, got));
        server.reset();
        client.closeStream();
        factory.stopFactory();
    }
}

// A peer that went away makes writes fail with a status; the process is not
// ended by SIGPIPE.
TEST_F(Connected, WritingToAClosedPeerFails) {
    server_.reset();
    std::string block(65536, 'w');
    unsigned long status = 0;
    for (int i = 0; i < 1000 && status == 0; ++i)
        status = client_.OutByteStream::doWrite(block.data(), block.size());
    EXPECT_EQ(QNFYT1056E, status);
}

TEST_F(Connected, BorrowedSocketIsLeftOpen) {
    const int fd = server_->socket();
    {
        TCPConnection borrowed(fd);
        borrowed.setBorrowed(true);
        EXPECT_EQ(0u, borrowed.closeInput());
        EXPECT_EQ(0u, borrowed.closeStream());
    }
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    // Still usable: nothing was shut down.
    ASSERT_EQ(0u, client_.OutByteStream::doWrite("x", 1));
    char c = 0;
    ASSERT_EQ(0u, server_->InByteStream::doRead(&c, 1));
    EXPECT_EQ('x', c);
}

TEST(SocketUtil, SocketModes) {
    int fds[2];
    ASSERT_EQ(0u, KVWSocketUtil::socketPair(fds));
    ASSERT_EQ(0u, KVWSocketUtil::nonblocking(fds[0]));
    EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(0u, KVWSocketUtil::blocking(fds[0]));
    EXPECT_EQ(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(0u, KVWSocketUtil::keepalive(fds[0]));
    EXPECT_EQ(1, intOption(fds[0], SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_NE(0,
              KVWSocketUtil::setNagle(fds[0], nagleOff));  // not a TCP socket: the errno comes back
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(QNFYT1064E, KVWSocketUtil::keepalive(fds[0]));
}

}  // namespace
