// The socket drain, driven cycle by cycle with a clock of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "http/server/shutdown_socket.h"

namespace {

// Fake time in seconds that `test_clock` returns to the drain. The clock is passed as a plain
// function with no context, so its value has to be a global that the tests advance by hand.
int64_t g_now = 1000;
int64_t test_clock() { return g_now; }

// A connected pair: the drain holds `server`, the test plays the client.
struct Pair {
    int client = -1;
    int server = -1;
};

Pair make_pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return Pair{fds[0], fds[1]};
}

// True when the drain closed its end: the client reads the end of data.
bool closed_by_drain(int client) {
    char byte;
    for (;;) {
        const ssize_t n = recv(client, &byte, 1, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n < 0) return true;
    }
}

kx_stats_drains_stats stats_of(const SocketDrain& d) {
    kx_stats_drains_stats s{};
    d.stats(&s);
    return s;
}

class ConnDrain : public ::testing::Test {
protected:
    // The expiry test leaves the clock at 1005, so each test has to start it over.
    void SetUp() override { g_now = 1000; }
    void TearDown() override {
        for (int fd : clients_) close(fd);
    }
    // Ownership splits here: the fixture closes the client end in `TearDown`, while the server end
    // belongs to the drain and must not be closed by the test.
    Pair hand(SocketDrain& d) {
        Pair p = make_pair();
        clients_.push_back(p.client);
        d.handOver(p.server);
        return p;
    }
    std::vector<int> clients_;
};

TEST_F(ConnDrain, ClientThatClosesAtOnceIsClosedWithoutBytes) {
    SocketDrain d(test_clock);
    Pair p = hand(d);
    EXPECT_EQ(stats_of(d).idleAwakenings, 1);
    shutdown(p.client, SHUT_WR);
    EXPECT_TRUE(d.cycle(1000));
    EXPECT_EQ(d.held(), 0);
    EXPECT_TRUE(closed_by_drain(p.client));
    EXPECT_EQ(stats_of(d).bytesDrained, 0);
    EXPECT_EQ(stats_of(d).drainedFds, 0);
    EXPECT_FALSE(d.cycle(0));  // nothing held: the thread would sleep
}

TEST_F(ConnDrain, DataIsDiscardedAndTheAverageRuns) {
    SocketDrain d(test_clock);
    Pair a = hand(d);
    ASSERT_EQ(write(a.client, std::string(100, 'x').data(), 100), 100);
    d.cycle(1000);
    EXPECT_EQ(d.held(), 1);
    EXPECT_EQ(stats_of(d).bytesDrained, 100);
    EXPECT_EQ(stats_of(d).drainedFds, 1);
    shutdown(a.client, SHUT_WR);
    d.cycle(1000);
    EXPECT_EQ(d.held(), 0);
    // The first drained connection sets the average outright; weighting it against an initial zero
    // would give 25.
    EXPECT_EQ(stats_of(d).averageBytesDrained, 100);

    Pair b = hand(d);
    EXPECT_EQ(stats_of(d).idleAwakenings, 2);
    ASSERT_EQ(write(b.client, std::string(20, 'y').data(), 20), 20);
    shutdown(b.client, SHUT_WR);
    d.cycle(1000);  // reads the 20 bytes
    d.cycle(1000);  // reads the end
    EXPECT_EQ(d.held(), 0);
    EXPECT_EQ(stats_of(d).averageBytesDrained, 80);  // (3 * 100 + 20) / 4
    EXPECT_EQ(stats_of(d).drainedFds, 2);
}

TEST_F(ConnDrain, ReadsAtMost16KiBPerCycleAndExpiresAfterFourSeconds) {
    SocketDrain d(test_clock);
    Pair p = hand(d);
    const std::string chunk(40000, 'z');
    // More than 16384 bytes must be waiting, or the per-cycle cap below would hold trivially.
    ASSERT_GT(write(p.client, chunk.data(), chunk.size()), 16384);
    d.cycle(1000);
    EXPECT_LE(stats_of(d).bytesDrained, 16384);
    // Handed over at 1000, the socket expires at 1004: it is still held at exactly 1004 and goes
    // at 1005.
    g_now += 4;
    d.cycle(0);
    EXPECT_EQ(d.held(), 1);  // expiry = hand-over + 4, closed once the clock passes it
    g_now += 1;
    d.cycle(0);
    EXPECT_EQ(d.held(), 0);
    EXPECT_EQ(stats_of(d).timedOutFds, 1);
    EXPECT_TRUE(closed_by_drain(p.client));
}

TEST_F(ConnDrain, FloodClosesTheSixteenthAndTrimKeepsTheNewestTen) {
    SocketDrain d(test_clock);
    std::vector<Pair> held;
    for (int i = 0; i < 15; ++i) held.push_back(hand(d));
    Pair extra = hand(d);
    // The sixteenth is refused during the hand-over itself, before any cycle has run.
    EXPECT_TRUE(closed_by_drain(extra.client));
    kx_stats_drains_stats s = stats_of(d);
    EXPECT_EQ(s.closedOnFlood, 1);
    EXPECT_EQ(s.maxDrainingFds, 15);
    EXPECT_EQ(s.idleAwakenings, 1);
    // This cycle trims 15 held sockets to 10, closing the five oldest, indexes 0 to 4.
    d.cycle(0);
    EXPECT_EQ(d.held(), 10);
    EXPECT_EQ(stats_of(d).closedAboveHiwat, 5);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(closed_by_drain(held[i].client), i < 5) << i;
}

}  // namespace
