#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/kv_trace.h"
#include "webcore/dvwtrace.h"

namespace {

bool fcntl_is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

std::string dump(const void* data, long length) {
    char* text = dvw_snoop_build_trace_buf(data, length);
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

TEST(SnoopDump, LayoutByteForByte) {
    const struct {
        const char* name;
        std::string data;
        std::string expected;
    } cases[] = {
        {"seventeen bytes", "ABCDEFGHIJKLMNOPQ",
         "0x0000   4142 4344 4546 4748 494a 4b4c 4d4e 4f50        ABCDEFGHIJKLMNOP\n"
         "0x0010   51                                             Q               \n"},
        {"blank, DEL, high and control bytes",
         std::string("! ~\x7f\x80\xff\x00\n", 8),
         "0x0000   2120 7e7f 80ff 000a                            !.~.....        \n"},
        {"exactly sixteen", "0123456789abcdef",
         "0x0000   3031 3233 3435 3637 3839 6162 6364 6566        0123456789abcdef\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(c.data.data(), static_cast<long>(c.data.size())), c.expected) << c.name;
    }
    EXPECT_EQ(dump(nullptr, 40), "");
    EXPECT_EQ(dump("xy", -1), "0x0000   7879                                           xy              \n");

    std::string big(40, 'z');
    const std::string lines = dump(big.data(), 40);
    EXPECT_NE(lines.find("\n0x0020   7a7a"), std::string::npos);
}

struct Captured {
    int level;
    std::string text;
};

void capture(const char*, const char*, int, int level, const char* text, void* ctx) {
    static_cast<std::vector<Captured>*>(ctx)->push_back({level, text});
}

// A real TCP connection on the loopback interface, ports chosen by the system.
class Snoop : public ::testing::Test {
protected:
    void SetUp() override {
        kv_trace_set_writer(capture, &lines);
        kv_trace_component_public* h = nullptr;
        unsigned long st = kv_trace_register_component("kvweb.snoop.test", &h);
        if (st == KV_TRACE_S_ALREADY_REGISTERED) kv_trace_get_handle("kvweb.snoop.test", &h);
        target = h;
        ASSERT_NE(target, nullptr);
        kv_trace_set_level(target, 1);
    }
    void TearDown() override {
        kv_trace_set_writer(nullptr, nullptr);
        for (int fd : fds) close(fd);
    }

    // Connects a client to a listener of the given family; false when the
    // family is not available here.
    bool connectPair(int family, int* client, std::string* local, std::string* remote) {
        int listener = socket(family, SOCK_STREAM, 0);
        if (listener < 0) return false;
        fds.push_back(listener);
        sockaddr_storage addr{};
        socklen_t len;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&addr);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof *in6;
        }
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
        if (listen(listener, 1) != 0) return false;
        socklen_t got = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &got);
        *client = socket(family, SOCK_STREAM, 0);
        fds.push_back(*client);
        if (connect(*client, reinterpret_cast<sockaddr*>(&addr), got) != 0) return false;
        fds.push_back(accept(listener, nullptr, nullptr));

        sockaddr_storage mine{};
        got = sizeof mine;
        getsockname(*client, reinterpret_cast<sockaddr*>(&mine), &got);
        auto port = [](const sockaddr_storage& a) {
            return a.ss_family == AF_INET
                       ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                       : ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
        };
        const std::string host = family == AF_INET ? "127.0.0.1" : "[::1]";
        *local = host + ":" + std::to_string(port(mine));
        *remote = host + ":" + std::to_string(port(addr));
        return true;
    }

    std::string header(int fd, const std::string& local, const std::string& remote) {
        return "\n----------------------------------------\nThread " +
               std::to_string(static_cast<unsigned long>(pthread_self())) + "; fd " +
               std::to_string(fd) + "; local " + local + "; remote " + remote + "\n";
    }

    kv_trace_component_public* target = nullptr;
    std::vector<Captured> lines;
    std::vector<int> fds;
};

const char* const kRule = "\n----------------------------------------\n";

TEST_F(Snoop, SendAndReceiveOnIPv4AndIPv6) {
    for (int family : {AF_INET, AF_INET6}) {
        int fd = -1;
        std::string local, remote;
        if (!connectPair(family, &fd, &local, &remote)) {
            ASSERT_EQ(family, AF_INET6) << "IPv4 loopback must work";
            continue;  // no IPv6 loopback in this environment
        }
        lines.clear();
        dvw_snoop_real_send(target, fd, "GET / HTTP/1.0\r\n", 16);
        dvw_snoop_real_recv(target, fd, "OK", -1);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].text, header(fd, local, remote) + "Sending 16 bytes\n" +
                                     dump("GET / HTTP/1.0\r\n", 16) + kRule);
        EXPECT_EQ(lines[1].text,
                  header(fd, local, remote) + "Receiving 2 bytes\n" + dump("OK", 2) + kRule);
    }
}

TEST_F(Snoop, NoteConnectFailureAndErrors) {
    int fd = -1;
    std::string local, remote;
    ASSERT_TRUE(connectPair(AF_INET, &fd, &local, &remote));
    dvw_snoop_real_note(target, fd, "closing after %d requests", 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, header(fd, local, remote) + "closing after 3 requests" + kRule);

    lines.clear();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(8443);
    inet_pton(AF_INET, "192.0.2.7", &peer.sin_addr);
    dvw_snoop_real_connect(target, 12, reinterpret_cast<sockaddr*>(&peer), ECONNREFUSED);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string(kRule) + "Thread " +
                                 std::to_string(static_cast<unsigned long>(pthread_self())) +
                                 "; fd 12; failed connecting to 192.0.2.7:8443; error " +
                                 std::to_string(ECONNREFUSED) + kRule);

    // A descriptor that is no socket: the errors stand in for the addresses.
    lines.clear();
    const int bad = 987;
    ASSERT_EQ(fcntl_is_closed(bad), true);
    dvw_snoop_real_send(target, bad, "x", 1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string reason = strerror(EBADF);
    EXPECT_NE(lines[0].text.find("; local <error getting local name for 987: " + reason +
                                 ">; remote <error getting peer name for 987: " + reason + ">\n"),
              std::string::npos)
        << lines[0].text;

    // A socket of another family adds nothing for its addresses.
    lines.clear();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fds.push_back(pair[0]);
    fds.push_back(pair[1]);
    dvw_snoop_real_send(target, pair[0], "", 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, header(pair[0], "", "") + "Sending 0 bytes\n" + kRule);
}

TEST_F(Snoop, SilentAtLevelZero) {
    kv_trace_set_level(target, 0);
    dvw_snoop_real_send(target, 3, "abc", 3);
    dvw_snoop_real_recv(target, 3, "abc", 3);
    dvw_snoop_real_note(target, 3, "note");
    dvw_snoop_real_connect(target, 3, nullptr, 1);
    dvw_snoop_real_send(nullptr, 3, "abc", 3);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
