// A back end that never answers a connection attempt, with one serving
// thread: the request that waits for it parks with the junction's time-out
// as its limit, and the thread answers other requests meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using daemon_test::eventually;
using jct_e2e::JunctionTest;
using jct_e2e::Response;

// A loopback port whose accept queue is full: a listening socket with no
// room for a second connection, taken by the test's own. The kernel drops
// the connection attempts that come after it, as a host behind a firewall
// that drops them would, so they stay unanswered until their connect gives
// up (about two minutes, unless the caller sets a limit).
class BlackHole {
  public:
    BlackHole() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0) return;
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ready_ = eventually([&] { return connections("01") == 1; });
    }
    ~BlackHole() {
        close(filler_);
        close(listener_);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    // Connections to the port in a state of /proc/net/tcp ("01" established,
    // "02" a connect waiting for its answer).
    int connections(const std::string& state) const {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);
        int count = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            fields >> slot >> local >> remote >> st;
            const size_t colon = remote.find(':');
            if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port_ &&
                st == state)
                ++count;
        }
        return count;
    }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

class JctE2eBlocking : public JunctionTest {};

TEST_F(JctE2eBlocking, ABlackHoledBackEndGetsTheJunctionsTimeOutWhileItsThreadServesOthers) {
    BlackHole hole;
    ASSERT_TRUE(hole.ready()) << "the accept queue of the test's port did not fill";
    instance_.set("server", "serving-threads", "1");
    instance_.set("junction", "http-timeout", "3");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, hole.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    std::atomic<bool> answered{false};
    Response blackHoled;
    std::thread waiting([&] {
        blackHoled = jct_e2e::get(port(), "/jct/page");
        answered = true;
    });
    // The daemon's connect waits for an answer that does not come.
    const bool connecting = eventually([&] { return hole.connections("02") >= 1 || answered.load(); });
    const Response local = jct_e2e::get(port(), "/index.html");
    const bool answeredFirst = answered.load();
    // Well within the client's own read limit (60 s) and the kernel's
    // (about two minutes): the junction's three seconds end it.
    waiting.join();

    ASSERT_TRUE(connecting) << log();
    EXPECT_EQ(local.status, 200) << local.describe();
    EXPECT_FALSE(answeredFirst) << "the black-holed request was answered before the local one";
    ASSERT_TRUE(blackHoled.complete) << "no answer within the client's limit: the connect had none\n" << log();
    // The page of a back end that does not answer, as for one that refuses.
    EXPECT_GE(blackHoled.status, 500) << blackHoled.describe();
    EXPECT_TRUE(jct_e2e::pageShows(blackHoled, "QNFWA1239E", 0x38cf04d7)) << blackHoled.describe();
}

}  // namespace
