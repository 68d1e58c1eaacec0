// Clients that take their answers slowly, or leave in the middle of them,
// against the test server, whose /big answers are written as the request
// road writes answers: over plain TCP and TLS.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conn_server_support.h"
#include "kvtest/eventually.h"
#include "conn_tls_support.h"

namespace {

using namespace conn_test;

// The receive buffer of a client that reads slowly: the server's writes
// to it soon find no room.
constexpr int kSmallBuffer = 4096;
// An answer no client of these tests takes whole.
const std::string kEndless = "/big/100000000000";

using kvtest::eventually;

// Whether an answer began to come to the socket within the bound: more
// bytes than a TLS server's session tickets, unread.
bool bytes_came(int fd, int seconds = 30) {
    return eventually(
        [&] {
            int waiting = 0;
            return ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= 2048;
        },
        seconds);
}

// A client of either transport that asks for an answer and may then take
// none of it.
class Reader {
public:
    Reader(int port, bool tls, int receiveBuffer) {
        if (tls) {
            tls_ = std::make_unique<tls_test::Client>(port, tls_test::Pki::get().path("ca.pem"), true, receiveBuffer);
            fd_ = tls_->fd();
        } else {
            fd_ = connect_to(port, "127.0.0.1", receiveBuffer);
        }
    }
    ~Reader() {
        if (tls_ == nullptr && fd_ >= 0) close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    int fd() const { return fd_; }
    bool ask(const std::string& path, bool close = false) {
        const std::string head = std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n" +
                                 (close ? "Connection: close\r\n" : "") + "\r\n";
        return tls_ != nullptr ? tls_->handshaken() && tls_->send(head) : fd_ >= 0 && send_all(fd_, head);
    }
    // One answer with its body, or "" when none came within the bound.
    std::string answer(int seconds) { return tls_ != nullptr ? tls_->response(seconds) : read_response(fd_, seconds); }
    // Whether the server has reset the connection by now, looked at
    // without reading what the answer left unread.
    bool ended() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }
    // Leaves at once, with a reset: whatever the server writes next fails.
    void leave() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        if (tls_ != nullptr) {
            tls_.reset();
        } else {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    std::unique_ptr<tls_test::Client> tls_;
    int fd_ = -1;
};

struct Transport {
    const char* name;
    bool tls;
};

void PrintTo(const Transport& t, std::ostream* out) { *out << t.name; }

class SlowReaders : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (GetParam().tls) ASSERT_TRUE(tls_test::Pki::get().ok()) << tls_test::Pki::get().error();
        raise_nofile(4096);
    }
    bool start(const std::string& extra, const std::vector<std::string>& options = {}) {
        port_ = free_port();
        // Time-outs that do not shrink as the places fill: a request that
        // kept its place would keep it for the whole read/write time-out.
        std::string config =
            "[server]\nnetwork-interface = 127.0.0.1\nipv6-support = no\ndisable-timeout-reduction = yes\n" + extra;
        if (GetParam().tls) {
            const tls_test::Pki& pki = tls_test::Pki::get();
            config += "http = no\nhttps = yes\nhttps-port = " + std::to_string(port_) + "\n[ssl]\nvortane-cert-keyfile = " +
                      pki.db() + "\nvortane-cert-keyfile-stash = " + pki.stash() + "\n";
        } else {
            config += "http = yes\nhttp-port = " + std::to_string(port_) + "\nhttps = no\n";
        }
        return server_.start(config, options);
    }
    std::unique_ptr<Reader> reader(int receiveBuffer = 0) {
        return std::make_unique<Reader>(port_, GetParam().tls, receiveBuffer);
    }
    // The body of a short answer to a new client, "" when none came in time.
    std::string ask(const std::string& path, int seconds = 30) {
        std::unique_ptr<Reader> r = reader();
        if (!r->ask(path, true)) return "";
        return body_of(r->answer(seconds));
    }
    // A figure of the /writers answer ("writers", "limit", "looks"); -1
    // when there is none.
    long writers(const std::string& name = "writers") {
        const std::string body = ask("/writers");
        const size_t at = body.find(name + "=");
        return at == std::string::npos ? -1 : std::atol(body.c_str() + at + name.size() + 1);
    }

    Server server_;
    int port_ = 0;
};

// Two worker places and six clients that ask for an endless answer and
// read none of it: each request waits for its client, its place given
// back, so a new client is answered at once, its request served on a
// place a slow reader gave up. (Each slow reader's write waits up to the
// read/write time-out, 120 s: a request that kept its place would keep
// the new client waiting that long.)
TEST_P(SlowReaders, HoldNoWorkerPlace) {
    ASSERT_TRUE(start("worker-threads = 2\nmax-idle-persistent-connections = 16\nclient-connect-timeout = 120\n"))
        << server_.log();
    std::vector<std::unique_ptr<Reader>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(reader(kSmallBuffer));
        ASSERT_TRUE(slow.back()->ask(kEndless)) << i;
        ASSERT_TRUE(bytes_came(slow.back()->fd())) << i << server_.log();
    }
    EXPECT_NE(ask("/", 20).find("active="), std::string::npos) << "a new client was not answered" << server_.log();
    EXPECT_TRUE(eventually([&] { return writers() == 6; })) << writers();
    // They give way to the pool's end as any request waiting for its client.
    EXPECT_EQ(server_.stop(), 0) << server_.log();
}

// Room for three writers (the waiting connections' bound), the oldest of
// them a client that keeps reading: a fourth slow reader makes the oldest
// of those that take nothing give way, not the oldest writer.
TEST_P(SlowReaders, TheClientThatTookFewestBytesLatelyGivesWay) {
    ASSERT_TRUE(start("worker-threads = 1\nmax-idle-persistent-connections = 3\nclient-connect-timeout = 120\n"))
        << server_.log();
    ASSERT_EQ(writers("limit"), 3);
    std::unique_ptr<Reader> reading = reader(kSmallBuffer);
    ASSERT_TRUE(reading->ask(kEndless));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> taken{0};
    // Takes its answer at some 400 KB a second: slower than the server
    // writes, so that the request waits for it, but far from nothing.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } drain{stop, std::thread([&] {
        char buffer[4096];
        while (!stop.load()) {
            pollfd p{reading->fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(reading->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0) taken += static_cast<uint64_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    })};
    std::vector<std::unique_ptr<Reader>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(reader(kSmallBuffer));
        ASSERT_TRUE(silent.back()->ask(kEndless)) << i;
        ASSERT_TRUE(bytes_came(silent.back()->fd())) << i;
    }
    ASSERT_TRUE(eventually([&] { return writers() == 3; })) << writers() << server_.log();
    // Two looks later the silent ones are known to have taken nothing in
    // the last second, and the reading one its share.
    const long looks = writers("looks");
    ASSERT_TRUE(eventually([&] { return writers("looks") >= looks + 2; }));

    silent.push_back(reader(kSmallBuffer));
    ASSERT_TRUE(silent.back()->ask(kEndless));
    EXPECT_TRUE(eventually([&] { return silent[0]->ended(); })) << "the first silent reader was not closed";
    EXPECT_FALSE(silent[1]->ended());
    EXPECT_TRUE(bytes_came(silent[2]->fd()));
    EXPECT_FALSE(silent[2]->ended());
    EXPECT_TRUE(eventually([&] { return writers() == 3; })) << writers();
    const uint64_t before = taken.load();
    EXPECT_TRUE(eventually([&] { return taken.load() > before + 65536; })) << "the reading client was cut off";
    EXPECT_NE(ask("/stats").find("'default' Dropped Too Busy : 1\n"), std::string::npos) << ask("/stats");
}

// Clients that leave in the middle of their answers: QNFYT1061E once, the
// others counted in one line once the interval is over, and every one in
// the HTTP (HTTPS) statistics.
TEST_P(SlowReaders, ThatLeaveMidAnswerAreLoggedOnceAndCountedAll) {
    ASSERT_TRUE(start("worker-threads = 4\n", {"--notice-interval", "3000"})) << server_.log();
    constexpr int kClients = 12;
    std::vector<std::unique_ptr<Reader>> leaving;
    for (int i = 0; i < kClients; ++i) {
        leaving.push_back(reader(kSmallBuffer));
        ASSERT_TRUE(leaving.back()->ask(kEndless)) << i;
    }
    for (auto& r : leaving) ASSERT_TRUE(bytes_came(r->fd()));
    for (auto& r : leaving) r->leave();

    const std::string failures = std::string(GetParam().tls ? "https" : "http") + " write-fail\t : " +
                                 std::to_string(kClients) + "\n";
    EXPECT_TRUE(eventually([&] { return ask("/stats").find(failures) != std::string::npos; })) << ask("/stats");
    // The count line's numbers add up to the clients the message left out.
    auto counted = [&] {
        const std::string log = server_.log();
        long more = 0;
        for (size_t at = log.find("QNFYT1066W"); at != std::string::npos; at = log.find("QNFYT1066W", at + 1)) {
            const size_t colon = log.find("QNFYT1061E: ", at);
            if (colon != std::string::npos) more += std::strtol(log.c_str() + colon + 12, nullptr, 10);
        }
        return more;
    };
    EXPECT_TRUE(eventually([&] { return counted() == kClients - 1; })) << server_.log();
    const std::string log = server_.log();
    int written = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("QNFYT1061E") != std::string::npos && line.find("QNFYT1066W") == std::string::npos) ++written;
    }
    EXPECT_EQ(written, 1) << log;
    EXPECT_NE(log.find("more since the last report"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Transports, SlowReaders,
                         ::testing::Values(Transport{"Plain", false}, Transport{"Tls", true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

}  // namespace
