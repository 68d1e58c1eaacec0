// The connection runtime under load: a burst of kept-alive clients against
// a small pool, slow and silent clients beside normal ones, and ten thousand
// parked connections; the test server as a real process on loopback.
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conn_server_support.h"
#include "http/server/kx_request_head.h"

namespace {

using namespace conn_test;
using Clock = std::chrono::steady_clock;

// Starts the test server on a free port with the [server] settings and
// room for `files` descriptors (in this process too); the port, or -1.
int start_loaded(Server& server, const std::string& settings, int files) {
    raise_nofile(static_cast<rlim_t>(files));
    const int port = free_port();
    const std::string n = std::to_string(files);
    if (!server.start(server_config(port, settings), {"--nofile", n, "--max-fd", n})) return -1;
    return port;
}

// Nothing from the server on the connection within `ms`: not closed,
// nothing sent.
bool sent_nothing(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

TEST(ConnLoad, RequestReadyForAWorker) {
    struct Case {
        const char* bytes;
        size_t window;
        bool ready;
    } cases[] = {
        {"", 100, false},
        {"GET / HTTP/1.1\r\n", 100, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 100, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", 100, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 100, true},
        {"GET / HTTP/1.1\r\n\r\n", 100, true},
        {"GET / HTTP/1.1\nHost: a\n\n", 100, true},
        // One line end before the request line is skipped; a second is an
        // empty request line, which the parser refuses at once.
        {"\r\nGET / HTTP/1.1\r\nHost: a\r\n", 100, false},
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n", 100, true},
        {"\r\n\r\n\r\n", 100, true},
        {"\r\nGET / HTTP/1.0\r\n\r\n", 100, true},
        {"GET /\r\n", 100, true},  // no version: no headers follow
        // "HTTP/" anywhere on the request line, not only at its end, makes a
        // head that ends with an empty line.
        {"GET / HTTP/1.1 x\r\nHost: a\r\n", 100, false},
        {"GET /HTTP/\r\nHost: a\r\n", 100, false},
        {"GET /HTTP/\r\nHost: a\r\n\r\n", 100, true},
        {"HTTP/1.1\r\n", 100, false},
        {"GET /", 100, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 20, true},  // the window is full
        // A body announced by length waits for its bytes (or a full window).
        {"POST / HTTP/1.1\r\ncontent-LENGTH: 3\r\n\r\nab", 100, false},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 100, true},
        {"POST / HTTP/1.1\r\nContent-Length: 300\r\n\r\nabc", 43, true},
        // Not waited for: a client expecting "100 Continue", chunked bodies,
        // lengths the parser must judge.
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", 100, true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 100, true},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 3\r\nEXPECT: 100-continue\r\n\r\n", 100, true},
        {"POST / HTTP/1.1\r\nContent-Type: x\r\nTE: y\r\nEtag: z\r\nContent-Length: 3\r\n\r\nab", 100, false},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 100, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx_request_ready(c.bytes, std::strlen(c.bytes), c.window), c.ready) << c.bytes;
    }
}

// Every client of a burst larger than the pool's queue is answered: a
// parked connection whose client has sent its next request waits for a free
// entry instead of being closed.
TEST(ConnLoad, KeepAliveBurstAgainstATinyPoolLosesNoRequest) {
    Server server;
    const int port = start_loaded(server,
                                  "worker-threads = 4\nmax-queue-entries = 8\n"
                                  "max-idle-persistent-connections = 2000\n"
                                  "persistent-con-timeout = 120\ndisable-timeout-reduction = yes\n",
                                  4096);
    ASSERT_GT(port, 0) << server.log();
    constexpr int kClients = 1000;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    for (int round = 1; round <= 3; ++round) {
        // All requests go out before any answer is read.
        for (int fd : fds) ASSERT_TRUE(send_all(fd, request()));
        int answered = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            const std::string r = read_response(fds[i], 60);
            if (r.find(" request=" + std::to_string(round) + "\n") != std::string::npos &&
                r.find("Connection: keep-alive") != std::string::npos) {
                ++answered;
            } else {
                ADD_FAILURE() << "round " << round << ", client " << i << ": " << r;
                break;
            }
        }
        ASSERT_EQ(answered, kClients) << "round " << round;
    }
    for (int fd : fds) close(fd);
}

// Clients that send nothing, or their request head a little at a time,
// hold no worker: a normal client is served while they wait, and a head
// that keeps trickling in is cut at the head deadline although every read
// finds a new byte.
TEST(ConnLoad, SlowClientsHoldNoWorkerAndMeetTheHeadDeadline) {
    Server server;
    const int port = start_loaded(server,
                                  "worker-threads = 4\nmax-queue-entries = 1000\n"
                                  "client-connect-timeout = 120\nclient-header-timeout = 3\n"
                                  "max-idle-persistent-connections = 100\n",
                                  4096);
    ASSERT_GT(port, 0) << server.log();
    std::vector<int> silent, partial, trickling;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(connect_to(port));
        partial.push_back(connect_to(port));
        ASSERT_TRUE(send_all(partial.back(), "GET / HTTP/1.1\r\nHost: test\r\n"));
    }
    for (int i = 0; i < 10; ++i) {
        trickling.push_back(connect_to(port));
        ASSERT_TRUE(send_all(trickling.back(), "GET / HTTP/1.1\r\nX-Slow: "));
    }
    std::atomic<bool> stop{false};
    std::vector<bool> cut(trickling.size(), false);
    std::thread trickle([&] {
        while (!stop) {
            for (size_t i = 0; i < trickling.size(); ++i) {
                if (!cut[i] && send(trickling[i], "a", 1, MSG_NOSIGNAL) != 1) cut[i] = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    // Ten normal clients, one after the other, each answered while the
    // slow ones are all still connected.
    for (int i = 0; i < 10; ++i) {
        const int fd = connect_to(port);
        ASSERT_TRUE(send_all(fd, request("/", true)));
        const std::string r = read_response(fd, 60);
        EXPECT_NE(r.find("200 OK"), std::string::npos) << i;
        EXPECT_NE(r.find(" request=1\n"), std::string::npos) << r;
        close(fd);
    }

    // Cut by the deadline of the whole head, not by a read time-out: each
    // read finds a byte well within its two minutes, so no read time-out
    // ever runs out, and only the head deadline can end them.
    for (int fd : trickling) EXPECT_NE(wait_end(fd, 60), End::Open);
    stop = true;
    trickle.join();
    // The silent and partial clients are still within their first-read
    // time-out: each finishes its request now and is served.
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(send_all(silent[i], request("/", true)));
        EXPECT_NE(read_response(silent[i], 60).find("200 OK"), std::string::npos) << i;
    }
    for (int fd : silent) close(fd);
    for (int fd : partial) close(fd);
    for (int fd : trickling) close(fd);
}

// Clients that connect and send nothing hold no work entry: beyond the
// room the pool has for them (its entries, 4 workers and 8 queue entries,
// being more than the parked connections allowed), each new one closes the
// one that has waited longest, counted as dropped too busy, and a normal
// client is served at once (where the silent ones filled the queue, it
// waited for their time-out). What a waiting client has sent of its head
// does not keep it: with the room full of clients that sent part of one, a
// silent newcomer (which used to be closed instead) closes the oldest of
// them, and the others stay.
TEST(ConnLoad, SilentClientsBeyondTheRoomMakeWayForNewOnes) {
    const auto stillOpen = [](int fd) { return sent_nothing(fd, 100); };
    const std::string settings =
        "worker-threads = 4\nmax-queue-entries = 8\nmax-idle-persistent-connections = 10\n"
        "client-connect-timeout = 120\nclient-header-timeout = 60\n";
    constexpr int kRoom = 12;
    constexpr int kSilent = 40;
    {
        Server server;
        const int port = start_loaded(server, settings, 4096);
        ASSERT_GT(port, 0) << server.log();
        // Two waves: the first is all waiting before the second comes.
        std::vector<int> silent;
        for (int i = 0; i < kSilent; ++i) {
            if (i == kSilent / 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            silent.push_back(connect_to(port));
            ASSERT_GE(silent.back(), 0) << i;
        }
        const int fd = connect_to(port);
        ASSERT_TRUE(send_all(fd, request("/", true)));
        EXPECT_NE(read_response(fd, 60).find("200 OK"), std::string::npos) << server.log();
        close(fd);
        // The oldest went, the whole first wave; the newest still wait
        // (the normal client may have made room for itself too, had its
        // head not come at once).
        std::vector<bool> closed(silent.size(), false);
        int count = 0;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (count < kSilent - kRoom && Clock::now() < until) {
            for (size_t i = 0; i < silent.size(); ++i) {
                if (!closed[i] && !stillOpen(silent[i])) {
                    closed[i] = true;
                    ++count;
                }
            }
        }
        EXPECT_GE(count, kSilent - kRoom);
        EXPECT_LE(count, kSilent - kRoom + 1);
        for (int i = 0; i < kSilent / 2; ++i) EXPECT_TRUE(closed[i]) << i;
        const int stats = connect_to(port);
        ASSERT_TRUE(send_all(stats, request("/stats", true)));
        const std::string report = body_of(read_response(stats, 60));
        close(stats);
        const size_t at = report.find("Dropped Too Busy : ");
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_GE(std::atoi(report.c_str() + at + 19), kSilent - kRoom) << report;
        for (int s : silent) close(s);
    }

    // The room full of clients that sent part of a head.
    Server server;
    const int port = start_loaded(server, settings, 4096);
    ASSERT_GT(port, 0) << server.log();
    std::vector<int> partial;
    for (int i = 0; i < kRoom; ++i) {
        partial.push_back(connect_to(port));
        ASSERT_TRUE(send_all(partial.back(), "GET / HTTP/1.1\r\nHost: test\r\n"));
    }
    ASSERT_TRUE(send_all(partial.front(), "X-Slow: a"));
    ASSERT_TRUE(wait_server_took_everything(port));
    const int late = connect_to(port);
    EXPECT_NE(wait_end(partial.front(), 30), End::Open);
    for (int i = 1; i < kRoom; ++i) {
        EXPECT_TRUE(sent_nothing(partial[i], 0)) << i;
        ASSERT_TRUE(send_all(partial[i], "\r\n"));
        EXPECT_NE(read_response(partial[i], 60).find("200 OK"), std::string::npos) << i;
    }
    EXPECT_TRUE(sent_nothing(late, 0));
    ASSERT_TRUE(send_all(late, request("/", true)));
    EXPECT_NE(read_response(late, 60).find("200 OK"), std::string::npos);
    close(late);
    for (int p : partial) close(p);
}

// A listener never waits for a work entry without limit: with the one
// worker place held by a request in progress and every entry taken (the
// place's and one queued connection's), new connections are still taken,
// into the set to wait for their heads, so that the silent ones beyond its
// room make way for newer ones (counted as dropped too busy) instead of
// sitting unaccepted; and a client that sent its request is answered once
// the place is free.
TEST(ConnLoad, ListenerKeepsTakingConnectionsWhileEveryEntryIsTaken) {
    const auto stillOpen = [](int fd) { return sent_nothing(fd, 10); };
    Server server;
    const int port = start_loaded(server,
                                  "worker-threads = 1\nmax-queue-entries = 1\nmax-idle-persistent-connections = 10\n"
                                  "client-connect-timeout = 120\ndisable-timeout-reduction = yes\n",
                                  4096);
    ASSERT_GT(port, 0) << server.log();
    constexpr int kRoom = 10;
    constexpr int kSilent = 40;
    const int holder = connect_to(port);
    ASSERT_TRUE(send_all(holder, request("/hold")));
    // In progress: its head is taken.
    ASSERT_TRUE(wait_server_took_everything(port));
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(connect_to(port));
        ASSERT_GE(silent.back(), 0) << i;
    }
    const int client = connect_to(port);
    ASSERT_TRUE(send_all(client, request("/", true)));
    // Of the silent ones all but the room's worth were taken and closed for
    // newer ones (the first of them, queued, is no longer silent once a
    // worker looks at it, nor the client, whose request has come).
    std::vector<bool> closed(silent.size(), false);
    int count = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (count < kSilent - kRoom - 1 && Clock::now() < giveUp) {
        for (size_t i = 0; i < silent.size(); ++i) {
            if (!closed[i] && !stillOpen(silent[i])) {
                closed[i] = true;
                ++count;
            }
        }
    }
    EXPECT_GE(count, kSilent - kRoom - 1);
    EXPECT_TRUE(stillOpen(holder));  // still in progress
    ASSERT_TRUE(send_all(holder, "x"));
    EXPECT_NE(read_response(holder, 60).find("200 OK"), std::string::npos) << server.log();
    EXPECT_NE(read_response(client, 60).find("200 OK"), std::string::npos) << server.log();
    const int stats = connect_to(port);
    ASSERT_TRUE(send_all(stats, request("/stats", true)));
    const std::string report = body_of(read_response(stats, 60));
    const size_t at = report.find("Dropped Too Busy : ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_GE(std::atoi(report.c_str() + at + 19), kSilent - kRoom - 1) << report;
    for (int fd : silent) close(fd);
    for (int fd : {holder, client, stats}) close(fd);
}

// Ten thousand parked connections: each is closed by its keep-alive
// time-out, not before it and all within the test's (generous) wait, and
// none holds a worker.
TEST(ConnLoad, TenThousandParkedConnectionsExpireAtTheirTimeOut) {
    raise_nofile(20000);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 10500) GTEST_SKIP() << "needs 10500 descriptors, has " << limit.rlim_cur;
    Server server;
    const int port = start_loaded(server,
                                  "worker-threads = 8\nmax-idle-persistent-connections = 20000\n"
                                  "persistent-con-timeout = 4\ndisable-timeout-reduction = yes\n",
                                  20000);
    ASSERT_GT(port, 0) << server.log();
    constexpr int kClients = 10000;
    constexpr auto kKeepAlive = std::chrono::seconds(4);
    const int ep = epoll_create1(0);
    ASSERT_GE(ep, 0);
    std::vector<int> fds;
    // The server parks a connection after its request arrived: the
    // time-out can't run out before the request was sent plus the time-out
    // (a loaded machine only makes the close later).
    std::vector<Clock::time_point> sentAt;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << i;
        sentAt.push_back(Clock::now());
        ASSERT_TRUE(send_all(fd, request()));
        const std::string r = read_response(fd, 60);
        ASSERT_NE(r.find("Connection: keep-alive"), std::string::npos) << i << r;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = static_cast<uint32_t>(fds.size());
        ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev), 0);
        fds.push_back(fd);
    }
    std::vector<bool> closed(fds.size(), false);
    int open = kClients;
    int early = 0;
    std::vector<epoll_event> events(512);
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    while (open > 0 && Clock::now() < giveUp) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const uint32_t k = events[i].data.u32;
            if (closed[k]) continue;
            closed[k] = true;
            --open;
            epoll_ctl(ep, EPOLL_CTL_DEL, fds[k], nullptr);
            if (now - sentAt[k] < kKeepAlive - std::chrono::milliseconds(50)) ++early;
        }
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(early, 0);
    close(ep);
    for (int fd : fds) close(fd);
}

}  // namespace
