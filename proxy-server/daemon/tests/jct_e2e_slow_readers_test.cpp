// Clients that take their answers slowly through a junction: the back end's
// answer is kept for the client within [server] max-response-buffer, so its
// connection goes back to its pool at once and carries the next request
// while the client still reads; and a request that waits for its client
// holds no worker place.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using daemon_test::eventually;
using jct_e2e::JunctionTest;
using jct_e2e::Response;

// Larger than what the kernel's socket buffers hold for a client that
// does not read, so that an answer not kept keeps its back end waiting.
constexpr size_t kBigFile = 16u << 20;

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return text;
}

// A client whose receive buffer holds little: it asks and then reads only
// when told.
class SlowClient {
  public:
    explicit SlowClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SlowClient() {
        if (fd_ >= 0) close(fd_);
    }
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

    bool ask(const std::string& target) {
        // A type the proxy passes on as it comes (no page rewriting), with
        // its length.
        const std::string head = "GET " + target +
                                 " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n"
                                 "x-echo-content-type: application/octet-stream\r\n\r\n";
        return fd_ >= 0 && send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    }
    // Reads up to the end of the answer's head: its header lines.
    std::string head() {
        while (data_.find("\r\n\r\n") == std::string::npos) {
            if (!readSome()) return "";
        }
        return data_.substr(0, data_.find("\r\n\r\n") + 4);
    }
    // Whether the answer began to come (bytes wait unread), within the bound.
    bool began() {
        return eventually([&] {
            int waiting = 0;
            return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
        });
    }
    // Everything up to the end of the connection: the body behind the head.
    std::string rest() {
        while (readSome()) {
        }
        const size_t end = data_.find("\r\n\r\n");
        return end == std::string::npos ? "" : data_.substr(end + 4);
    }

  private:
    bool readSome() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        data_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string data_;
};

// Whether the proxy has read all that the back end on `port` sent: its
// established connections have nothing queued at either end.
bool backEndAnswerTaken(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    int seen = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "01") continue;
        const bool backEndSide = local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0;
        const bool proxySide = remote.size() > 5 && remote.compare(remote.size() - 5, 5, suffix) == 0;
        if (!backEndSide && !proxySide) continue;
        ++seen;
        const std::string waiting = backEndSide ? queues.substr(0, queues.find(':')) : queues.substr(queues.find(':') + 1);
        if (waiting != "00000000") return false;
    }
    return seen > 0;
}

std::string headerOf(const std::string& head, const std::string& name) {
    const size_t at = jct_e2e::lower(head).find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t value = head.find_first_not_of(" \t", at + name.size() + 3);
    return head.substr(value, head.find("\r\n", value) - value);
}

class JctE2eSlowReaders : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        files_ = scratch_ + "/files";
        std::filesystem::create_directories(files_);
        std::ofstream(files_ + "/big.bin", std::ios::binary) << pattern(kBigFile);
        std::ofstream(files_ + "/small.txt") << "small\n";
        // One serving thread: the pooled connection stays where both
        // requests look for it.
        instance_.set("server", "serving-threads", "1");
    }
    std::string files_;
};

TEST_F(JctE2eSlowReaders, TheBackEndConnectionIsPooledWhileTheClientStillReads) {
    jct_e2e::Backend& files = addBackend("files", {"--docroot", files_});
    instance_.set("server", "max-response-buffer", std::to_string(2 * kBigFile));
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, files.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    SlowClient slow(port());
    ASSERT_TRUE(slow.ask("/jct/big.bin"));
    const std::string head = slow.head();
    ASSERT_NE(head.find(" 200 "), std::string::npos) << head << log();
    const std::string used = headerOf(head, "x-connection-id");
    ASSERT_FALSE(used.empty()) << head;

    // The client has taken next to nothing; once the back end's whole
    // answer is with the proxy, its connection serves the next request.
    ASSERT_TRUE(eventually([&] { return backEndAnswerTaken(files.port()); })) << log();
    const Response next = jct_e2e::get(port(), "/jct/small.txt");
    EXPECT_EQ(next.status, 200) << next.describe();
    EXPECT_EQ(next.body, "small\n");
    EXPECT_EQ(next.header("x-connection-id"), used) << "the back end connection was still held for the slow client";

    // The slow client then gets its answer whole.
    const std::string body = slow.rest();
    EXPECT_EQ(body.size(), kBigFile);
    EXPECT_TRUE(body == pattern(kBigFile)) << "the answer's bytes differ";
}

// Two worker places, four clients that take nothing of their large answers
// (larger than the proxy keeps, so their back end waits too): a new client
// is answered, on a place the slow ones gave back.
TEST_F(JctE2eSlowReaders, RequestsWaitingForTheirClientsHoldNoWorkerPlace) {
    jct_e2e::Backend& files = addBackend("files", {"--docroot", files_});
    instance_.set("server", "worker-threads", "2");
    instance_.set("server", "max-response-buffer", "65536");
    instance_.set("server", "client-connect-timeout", "120");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, files.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<SlowClient>(port()));
        ASSERT_TRUE(slow.back()->ask("/jct/big.bin")) << i;
        ASSERT_TRUE(slow.back()->began()) << i << log();
    }
    const Response next = jct_e2e::get(port(), "/jct/small.txt");
    EXPECT_EQ(next.status, 200) << next.describe();
    EXPECT_EQ(next.body, "small\n");
}

}  // namespace
