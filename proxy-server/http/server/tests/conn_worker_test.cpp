// Worker pools in process: sizing rules, queue refusals, the cooperative
// shutdown, and the queue and threads report lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "conn_pool_settings.h"
#include "http/server/KxInterface.h"
#include "http/server/KxInterfaceFactory.h"
#include "http/server/KxTcpConnector.h"
#include "http/server/kx_connection_entry.h"
#include "http/server/KxWorker.h"
#include "http/server/h_s_t.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "server/config/NameValueList.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

// A client end and the connector over the server end.
struct Conn {
    int client = -1;
    KxConnector* connector = nullptr;
};

Conn make_conn() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return Conn{fds[0], new KxTcpConnector(nullptr, fds[1], nullptr, 0)};
}

// Waits (generously) for the server to close its end: true when the client
// reads the end of data or a reset.
bool server_closed(int client, int seconds = 30) {
    timeval limit{seconds, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t n = recv(client, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Entry function that waits on its client: the silent connection holds the
// worker until the client speaks or the pool shuts the socket down.
std::atomic<int> g_served{0};
std::atomic<int> g_entered{0};
void read_one(h_s_t* h) {
    ++g_entered;
    char buffer[64];
    unsigned long got = 0;
    h->connector->read(h, buffer, sizeof buffer, &got);
    ++g_served;
    h->flags &= ~H_FLAG_KEEPALIVE;
}

class ConnWorker : public ::testing::Test {
protected:
    void SetUp() override {
        conn_test::pool_test_settings();
        g_served = 0;
        g_entered = 0;
    }
    void TearDown() override {
        for (int fd : clients_) close(fd);
    }
    Conn conn() {
        Conn c = make_conn();
        clients_.push_back(c.client);
        return c;
    }
    // A client connection parked in the pool from this thread, kept for
    // long; the client's reads give up after a minute rather than hang.
    Conn parkedConn(KxWorker& pool) {
        Conn c = conn();
        c.connector->keepAliveTimeout = {600, 0};
        c.connector->firstReadTimeout = {600, 0};
        timeval limit{60, 0};
        setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(pool.addPersistentEntry(c.connector, 1), 0);
        return c;
    }
    std::vector<int> clients_;
};

TEST_F(ConnWorker, SizingRules) {
    struct Case {
        int32_t threads, entries, time;
        int32_t wantThreads, wantEntries;
        int64_t wantQueue, wantLimit;
        int32_t wantThreshold;
    } cases[] = {
        {3, -1, -1, 3, 6, 3, -1, 1},   // defaults: 2t entries, no limit, wake at 2t/4
        {8, -1, -1, 8, 16, 8, -1, 4},
        {2, 0, 0, 2, 2, 0, -1, 1},     // no queue: no time limit whatever is set
        {1, 1, 0, 1, 2, 1, 0, 0},      // limit 0: waking needs no free entries
        {2, 3, 250, 2, 5, 3, 250, 1},
        {0, -1, -1, 1, 2, 1, -1, 0},   // no threads configured: one
    };
    for (const auto& c : cases) {
        KxWorker pool("sizing", c.threads, c.entries, c.time);
        pool.start();
        EXPECT_EQ(pool.numThreads(), c.wantThreads) << c.threads << "/" << c.entries;
        EXPECT_EQ(pool.numEntries(), c.wantEntries) << c.threads << "/" << c.entries;
        EXPECT_EQ(pool.queueSize_, c.wantQueue) << c.threads << "/" << c.entries;
        EXPECT_EQ(pool.timeLimit_, c.wantLimit) << c.threads << "/" << c.entries;
        EXPECT_EQ(pool.wakeThreshold(), c.wantThreshold) << c.threads << "/" << c.entries;
        pool.shutdown();
    }
}

// A worker with a place free takes a connection that found none: its own
// thread's oldest, so the request runs where its client's socket is,
// unless that one became a stray more than the worker count after the
// oldest of all (which would otherwise wait behind a busy thread's own).
TEST_F(ConnWorker, AStrayIsTakenByItsOwnThreadUnlessAnotherIsFarOlder) {
    struct Case {
        const char* name;
        bool has[3];
        uint64_t oldest[3];
        int32_t own;
        int32_t want;
    } cases[] = {
        {"none anywhere", {false, false, false}, {0, 0, 0}, 1, -1},
        {"its own is the oldest", {true, true, false}, {9, 4, 0}, 1, 1},
        {"its own, younger by less than the worker count", {true, true, true}, {3, 7, 5}, 1, 1},
        {"its own, younger by exactly the worker count", {true, true, false}, {3, 7, 0}, 1, 1},
        {"its own, younger by more: the oldest of all", {true, true, true}, {2, 7, 4}, 1, 0},
        {"none of its own: the oldest of all", {true, false, true}, {8, 0, 5}, 1, 2},
        {"a worker off the serving threads: the oldest", {true, true, false}, {6, 5, 0}, -1, 1},
    };
    constexpr uint64_t kWorkers = 4;
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, KxWorker::strayLaneFor(c.has, c.oldest, 3, c.own, kWorkers)) << c.name;
    }
}

TEST_F(ConnWorker, TooFewDescriptorsHalveTheThreads) {
    auto& capture = http_test::MessageCapture::get();
    g_max_fd = g_min_fd + kxTotalFdsUsed + 10;
    KxWorker pool("small", 8, -1, -1);
    pool.start();
    EXPECT_EQ(pool.numThreads(), 5);
    EXPECT_EQ(pool.numEntries(), 5);
    bool warned = false;
    for (const auto& r : capture.records()) {
        if (r.code == QNFWA0339W) {
            warned = true;
            EXPECT_NE(r.text.find("'small' has configured 8 worker threads"), std::string::npos) << r.text;
            EXPECT_NE(r.text.find("reduced to 5."), std::string::npos) << r.text;
        }
    }
    EXPECT_TRUE(warned);
    pool.shutdown();
}

TEST_F(ConnWorker, ZeroQueueTimeRefusesAtOnceAndCountsTooBusy) {
    KxWorker pool("busy", 1, 1, 0);
    pool.start();
    pool.statsEnabled_ = true;
    Conn first = conn(), second = conn(), third = conn();
    ASSERT_EQ(pool.addEntry(first.connector, 0, read_one, 0), 0);
    ASSERT_EQ(pool.addEntry(second.connector, 0, read_one, 0), 0);
    EXPECT_EQ(pool.addEntry(third.connector, 0, read_one, 0), -1);
    delete third.connector;  // refused: the caller still owns it
    EXPECT_EQ(pool.droppedTooBusy_.load(), 1u);
    EXPECT_EQ(pool.totalRequests_.load(), 3u);
    EXPECT_GE(pool.totalWaits_.load(), 1u);
    // A connection coming back from the parked set never waits either.
    Conn back = conn();
    EXPECT_EQ(pool.addEntry(back.connector, 1, read_one, 0), -1);
    delete back.connector;
    ASSERT_EQ(write(first.client, "x", 1), 1);
    ASSERT_EQ(write(second.client, "y", 1), 1);
    EXPECT_TRUE(server_closed(first.client));
    EXPECT_TRUE(server_closed(second.client));
    pool.shutdown();
    EXPECT_EQ(g_served.load(), 2);
    EXPECT_EQ(pool.droppedTooLong_.load(), 0u);
}

// Silent clients give way oldest first by when they were accepted, not by
// when the pool first looked at them: one a worker took from the queue
// late is older than a client the listener put in the set straight away,
// whose head may be on its way.
TEST_F(ConnWorker, TheSilentClientAcceptedFirstGivesWayFirstHoweverLateItWasLookedAt) {
    KxWorker pool("silent-order", 1, 2, -1);
    pool.start();
    pool.statsEnabled_ = true;
    ASSERT_EQ(pool.numEntries(), 3);
    std::vector<Conn> conns;
    for (int i = 0; i < 5; ++i) conns.push_back(conn());
    // The room of three filled out of order: 1, 2, then 0.
    for (int i : {1, 2, 0}) ASSERT_EQ(pool.addWaitingEntry(conns[i].connector, false, 0), 0) << i;
    ASSERT_EQ(pool.waitingCount(), 3);
    // A silent client's socket is closed as the newcomer is admitted.
    auto closedNow = [&](int i) {
        pollfd p{conns[i].client, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    const std::pair<int, int> turns[] = {{3, 0}, {4, 1}};
    for (const auto& [newcomer, givesWay] : turns) {
        ASSERT_EQ(pool.addWaitingEntry(conns[newcomer].connector, false, 0), 0) << newcomer;
        for (int i = 0; i <= newcomer; ++i) EXPECT_EQ(closedNow(i), i <= givesWay) << "client " << i << " after " << newcomer;
    }
    EXPECT_EQ(pool.waitingCount(), 3);
    EXPECT_EQ(pool.droppedTooBusy_.load(), 2u);
    pool.shutdown();
}

// Clients that trickle their heads give way as newcomers come, oldest first
// by when they were accepted, whatever they have sent, while workers read
// the bytes they trickle: a newcomer's admission walks the list of waiting
// connections as the workers' looks move them. Only one connection's byte
// is on its way at a time, so the oldest is passed over (being read) at
// most once for each newcomer: the ones closed are the oldest, give or
// take the one read at that moment, never a newcomer.
TEST_F(ConnWorker, TricklingClientsGiveWayOldestFirstWhileTheyTrickle) {
    KxWorker pool("trickle-order", 2, 6, -1);
    pool.start();
    pool.statsEnabled_ = true;
    const int room = pool.numEntries();
    ASSERT_EQ(room, 8);
    constexpr int kNewcomers = 3;
    // The server end has taken every byte the client sent (or is closed).
    auto taken = [](int client) {
        int queued = 0;
        return ioctl(client, SIOCOUTQ, &queued) == 0 && queued == 0;
    };
    auto waitTaken = [&](int client) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!taken(client) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return taken(client);
    };
    auto closedNow = [](int client) {
        pollfd p{client, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    const std::string part = "GET / HTTP/1.1\r\nHost: test\r\nX-Slow: ";
    auto waitWithPart = [&](Conn& c) {
        ASSERT_EQ(send(c.client, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
        ASSERT_EQ(pool.addWaitingEntry(c.connector, false, 0), 0);
        ASSERT_TRUE(waitTaken(c.client));
    };
    std::vector<Conn> held;
    for (int i = 0; i < room; ++i) {
        held.push_back(conn());
        waitWithPart(held.back());
    }
    ASSERT_EQ(pool.waitingCount(), room);

    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (const Conn& c : held) {
                if (stop) break;
                if (send(c.client, "a", 1, MSG_NOSIGNAL) == 1) waitTaken(c.client);
            }
        }
    });
    std::vector<Conn> newcomers;
    for (int n = 0; n < kNewcomers; ++n) {
        newcomers.push_back(conn());
        waitWithPart(newcomers.back());
    }
    stop = true;
    trickle.join();

    int closed = 0;
    for (int i = 0; i < room; ++i) {
        if (!closedNow(held[i].client)) continue;
        ++closed;
        EXPECT_LE(i, kNewcomers) << "client " << i << " gave way";
    }
    EXPECT_EQ(closed, kNewcomers);
    for (const Conn& c : newcomers) EXPECT_FALSE(closedNow(c.client));
    EXPECT_EQ(pool.waitingCount(), room);
    EXPECT_EQ(pool.droppedTooBusy_.load(), static_cast<uint64_t>(kNewcomers));
    pool.shutdown();
}

TEST_F(ConnWorker, QueueTimeLimitDropsOldEntriesAndRefusesLateProducers) {
    KxWorker pool("limited", 1, 1, 50);
    pool.start();
    pool.statsEnabled_ = true;
    // The worker holds a first connection before the second is queued. On a
    // loaded machine the worker may take longer than the limit to reach the
    // queue, and that first one is then rightly closed unread: another
    // first is queued until the worker holds one.
    Conn first = conn();
    uint64_t slowStarts = 0;
    for (;;) {
        ASSERT_EQ(pool.addEntry(first.connector, 0, read_one, 0), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (g_entered.load() == 0 && pool.droppedTooLong_.load() == slowStarts &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (g_entered.load() == 1) break;
        ASSERT_EQ(pool.droppedTooLong_.load(), slowStarts + 1) << "the worker never took a connection";
        ASSERT_TRUE(server_closed(first.client));
        ++slowStarts;
        first = conn();
    }
    Conn second = conn(), third = conn();
    ASSERT_EQ(pool.addEntry(second.connector, 0, read_one, 0), 0);
    // No entry frees within the oldest entry's 50 ms: refused as too busy.
    EXPECT_EQ(pool.addEntry(third.connector, 0, read_one, 0), -1);
    delete third.connector;
    EXPECT_EQ(pool.droppedTooBusy_.load(), 1u);
    // Well past the limit, the worker frees up: the queued connection is
    // closed unread instead of served.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(first.client, "x", 1), 1);
    EXPECT_TRUE(server_closed(first.client));
    EXPECT_TRUE(server_closed(second.client));
    pool.shutdown();
    EXPECT_EQ(g_served.load(), 1);
    EXPECT_EQ(pool.droppedTooLong_.load(), slowStarts + 1);
    EXPECT_GE(pool.longestWait_.load(), 200);
}

TEST_F(ConnWorker, ShutdownClosesQueuedAndServedConnections) {
    KxWorker pool("closing", 1, 3, -1);
    pool.start();
    std::vector<Conn> conns;
    for (int i = 0; i < 4; ++i) {
        conns.push_back(conn());
        ASSERT_EQ(pool.addEntry(conns.back().connector, 0, read_one, 0), 0);
    }
    // One is being served (its worker waits on a silent client for up to
    // two minutes), three are queued: shutdown must not wait for any of them.
    pool.stop();
    pool.shutdown();
    for (const Conn& c : conns) EXPECT_TRUE(server_closed(c.client));
    EXPECT_LE(g_served.load(), 1);
}

TEST_F(ConnWorker, WaitingProducerIsRefusedWhenThePoolStops) {
    KxWorker pool("waiting", 1, -1, -1);
    pool.start();
    Conn a = conn(), b = conn(), c = conn();
    ASSERT_EQ(pool.addEntry(a.connector, 0, read_one, 0), 0);
    ASSERT_EQ(pool.addEntry(b.connector, 0, read_one, 0), 0);
    std::promise<int> result;
    std::thread producer([&] { result.set_value(pool.addEntry(c.connector, 0, read_one, 0)); });
    std::future<int> done = result.get_future();
    // The producer waits without a time limit until the pool stops.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    pool.stop();
    EXPECT_EQ(done.get(), -1);
    producer.join();
    delete c.connector;
    // After stop nothing new is taken, not even after shutdown.
    Conn d = conn();
    EXPECT_EQ(pool.addEntry(d.connector, 0, read_one, 0), -1);
    pool.shutdown();
    EXPECT_EQ(pool.addEntry(d.connector, 0, read_one, 0), -1);
    delete d.connector;
}

TEST_F(ConnWorker, ParkingRefusalsAndDataAfterStop) {
    KxWorker pool("parking", 2, -1, -1);
    pool.start();
    Conn refused = conn();
    kxcfg.server_max_idle_persistent_connections = 0;
    EXPECT_EQ(pool.addPersistentEntry(refused.connector, 1), -1);
    delete refused.connector;  // refused: still the caller's

    kxcfg.server_max_idle_persistent_connections = 5;
    Conn parked = conn();
    parked.connector->keepAliveTimeout = {600, 0};
    parked.connector->firstReadTimeout = {600, 0};
    ASSERT_EQ(pool.addPersistentEntry(parked.connector, 1), 0);
    EXPECT_EQ(pool.parkedCount(), 1);
    pool.stop();
    Conn late = conn();
    EXPECT_EQ(pool.addPersistentEntry(late.connector, 1), -1);
    delete late.connector;
    // The client speaks after stop: the pool takes no work, so the parked
    // connection is closed instead of served.
    ASSERT_EQ(write(parked.client, "GET", 3), 3);
    EXPECT_TRUE(server_closed(parked.client));
    EXPECT_EQ(g_served.load(), 0);
    pool.shutdown();
}

// Answers one request whose head came in one piece and keeps the
// connection.
void answer_kept(h_s_t* h) {
    char buffer[256];
    unsigned long got = 0;
    h->connector->read(h, buffer, sizeof buffer, &got);
    ++g_served;  // before the answer, which the test waits for
    unsigned long written = 0;
    h->connector->write(h, "ok\n", 3, &written);
}

// Kept-alive connections for one test: the settings that park them,
// `threads` serving threads (0: as many as the pool has by default) and
// `entry` as the connection entry; the entry and the thread count are put
// back at the end. `reduce` false: the keep-alive is not cut short as the
// workers get busy (with one or two workers every request would otherwise
// close its connection).
struct KeptAliveSetting {
    KeptAliveSetting(KxEntryFn entry, int32_t threads, int32_t idle = 10, bool reduce = true)
        : before(kx_connection_entry()), threads(threads), reductionBefore(kxcfg.server_disable_timeout_reduction) {
        if (!reduce) kxcfg.server_disable_timeout_reduction = 1;
        kxcfg.server_max_idle_persistent_connections = idle;
        kxcfg.client_keepalive_time = 60;
        kxcfg.server_connection_request_limit = 1000;
        if (threads > 0) kv::fiber::ServingThreads::setCount(threads);
        kx_set_connection_entry(entry);
    }
    ~KeptAliveSetting() {
        if (threads > 0) kv::fiber::ServingThreads::setCount(0);
        kx_set_connection_entry(before);
        kxcfg.server_disable_timeout_reduction = reductionBefore;
    }
    KxEntryFn before;
    int32_t threads;
    decltype(kxcfg.server_disable_timeout_reduction) reductionBefore;
};

// A kept-alive request is served by the worker that the epoll set woke for
// its connection: none is carried to another thread while entries are free.
TEST_F(ConnWorker, KeptAliveRequestsAreServedByTheThreadThatSawThem) {
    KeptAliveSetting kept(answer_kept, 0);
    {
        KxWorker pool("in-place", 3, -1, -1);
        pool.start();
        Conn c = conn();
        const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
        ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ASSERT_EQ(pool.addEntry(c.connector, 0, kx_connection_entry(), 0), 0);
        constexpr int kRequests = 20;
        for (int i = 0; i < kRequests; ++i) {
            if (i > 0) {
                // The worker parks the connection after its answer; the
                // next request finds it in the set.
                ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
            }
            char answer[8] = {};
            timeval limit{30, 0};
            setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3) << "request " << i;
            EXPECT_STREQ(answer, "ok\n");
        }
        EXPECT_EQ(g_served.load(), kRequests);
        EXPECT_EQ(pool.servedInPlace(), static_cast<uint64_t>(kRequests - 1));
        EXPECT_EQ(pool.handedOver(), 0u);
        pool.shutdown();
    }
}

// With several serving threads a kept-alive connection is watched by one
// of them: its requests wake that thread alone, whose idle worker serves
// them; the other threads are never switched to meanwhile.
TEST_F(ConnWorker, AKeptAliveConnectionWakesOneServingThreadOnly) {
    KeptAliveSetting kept(answer_kept, 4);
    {
        KxWorker pool("one-thread", 8, -1, -1);
        pool.start();
        ASSERT_TRUE(pool.onFibers());
        ASSERT_EQ(kv::fiber::ServingThreads::count(), 4);
        Conn c = conn();
        timeval limit{30, 0};
        setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
        char answer[8] = {};
        ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ASSERT_EQ(pool.addEntry(c.connector, 0, kx_connection_entry(), 0), 0);
        ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
        // Parked now; the first request's thread is settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t switches[4];
        for (int i = 0; i < 4; ++i) switches[i] = kv::fiber::ServingThreads::loop(i)->switches();
        constexpr int kRequests = 50;
        for (int i = 0; i < kRequests; ++i) {
            ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
            ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3) << "request " << i;
        }
        int woken = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t grew = kv::fiber::ServingThreads::loop(i)->switches() - switches[i];
            if (grew > 0) {
                ++woken;
                EXPECT_GE(grew, static_cast<uint64_t>(kRequests)) << "thread " << i;
            }
        }
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(pool.servedInPlace(), static_cast<uint64_t>(kRequests));
        EXPECT_EQ(pool.handedOver(), 0u);
        pool.shutdown();
    }
}

// As answer_kept, noting which serving thread served each request.
std::mutex g_threadsMutex;
std::set<int32_t> g_servingThreads;
void answer_kept_noting_thread(h_s_t* h) {
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_servingThreads.insert(kv::fiber::this_loop() != nullptr ? kv::fiber::this_loop()->index() : -1);
    }
    answer_kept(h);
}

// Kept-alive connections stay with the serving thread whose set they were
// first parked in, so new ones go to the thread with the fewest: parked
// one after another from one place, eight connections end up two on each
// of four threads, and their next requests are served on every thread
// (put in the parker's own set, they were all served by one thread while
// three stood idle).
TEST_F(ConnWorker, KeptAliveConnectionsSpreadOverTheServingThreads) {
    g_servingThreads.clear();
    KeptAliveSetting kept(answer_kept_noting_thread, 4, 20);
    {
        KxWorker pool("spread", 8, -1, -1);
        pool.start();
        ASSERT_TRUE(pool.onFibers());
        ASSERT_EQ(kv::fiber::ServingThreads::count(), 4);
        constexpr int kConnections = 8;
        std::vector<Conn> conns;
        for (int i = 0; i < kConnections; ++i) conns.push_back(parkedConn(pool));
        EXPECT_EQ(pool.parkedCount(), kConnections);
        const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
        for (const Conn& c : conns) {
            char answer[8] = {};
            ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
            ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
            EXPECT_STREQ(answer, "ok\n");
        }
        EXPECT_EQ(g_served.load(), kConnections);
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        EXPECT_EQ(g_servingThreads, (std::set<int32_t>{0, 1, 2, 3}));
        pool.shutdown();
    }
}

// The requests served, in order: the path's first letter after "/" and
// the serving thread. "/slow" first waits until the test writes to
// g_slowBackEnd.
int g_slowBackEnd = -1;
std::mutex g_orderMutex;
std::vector<std::pair<char, int32_t>> g_order;
void answer_noting_order(h_s_t* h) {
    std::string bytes;
    while (bytes.find("\r\n\r\n") == std::string::npos) {
        char buffer[64];
        unsigned long got = 0;
        if (h->connector->read(h, buffer, sizeof buffer, &got) != 0 || got == 0) break;
        bytes.append(buffer, got);
    }
    const char letter = bytes.size() > 5 ? bytes[5] : '?';
    if (letter == 's') {
        kv::fiber::wait_fd(g_slowBackEnd, EPOLLIN, 60000);
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_slowBackEnd, &byte, 1);
    }
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        g_order.emplace_back(letter, kv::fiber::this_loop() != nullptr ? kv::fiber::this_loop()->index() : -1);
    }
    ++g_served;
    unsigned long written = 0;
    h->connector->write(h, "ok\n", 3, &written);
}

// One worker place over two serving threads. While thread 0's request holds
// the place, a client of thread 1 and then one of thread 0 send theirs and
// find no place; when the place comes free on thread 0, its own client goes
// first, though the other came before it (not by more than the worker
// count), so that request runs on the thread that owns its socket. Then
// thread 0 has no waiting client left and passes the place to thread 1,
// whose client is served there, not on thread 0: served there, its
// connection would move to thread 0's set, and with many clients every one
// would end up on the threads that hold the places while the other cores
// stand idle. Its next request runs on thread 1 again.
TEST_F(ConnWorker, AThreadWhosePlaceComesFreeServesItsOwnWaitingClientFirst) {
    g_order.clear();
    int backEnd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, backEnd), 0);
    g_slowBackEnd = backEnd[0];
    KeptAliveSetting kept(answer_noting_order, 2, 20, false);
    {
        KxWorker pool("own-strays", 1, -1, -1);
        pool.start();
        ASSERT_TRUE(pool.onFibers());
        ASSERT_EQ(kv::fiber::ServingThreads::count(), 2);
        // Parked one after another from this thread: each goes to the
        // thread with the fewest, 0, 1, 0.
        std::vector<Conn> conns;
        for (int i = 0; i < 3; ++i) conns.push_back(parkedConn(pool));
        auto send = [](const Conn& c, const char* path) {
            const std::string request = std::string("GET /") + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
            ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        };
        auto eventually = [](auto done) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!done() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done();
        };
        send(conns[0], "slow");
        ASSERT_TRUE(eventually([&] { return pool.getNumActiveWorkers() == 1; }));
        send(conns[1], "b");
        ASSERT_TRUE(eventually([&] { return pool.strayCount() == 1; }));
        send(conns[2], "c");
        ASSERT_TRUE(eventually([&] { return pool.strayCount() == 2; }));
        ASSERT_EQ(write(backEnd[1], "x", 1), 1);
        for (const Conn& c : conns) {
            char answer[8] = {};
            ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
            EXPECT_STREQ(answer, "ok\n");
        }
        send(conns[1], "d");
        {
            char answer[8] = {};
            ASSERT_EQ(recv(conns[1].client, answer, 3, MSG_WAITALL), 3);
            EXPECT_STREQ(answer, "ok\n");
        }
        {
            std::lock_guard<std::mutex> lock(g_orderMutex);
            const std::vector<std::pair<char, int32_t>> want{{'s', 0}, {'c', 0}, {'b', 1}, {'d', 1}};
            EXPECT_EQ(g_order, want);
        }
        // Every client was served on its own thread.
        EXPECT_EQ(pool.handedOver(), 0u);
        pool.shutdown();
    }
    close(backEnd[0]);
    close(backEnd[1]);
}

// As answer_kept, noting each request's client socket with the serving
// thread that served it, and giving the thread to the others a few times
// before the answer, so that requests wait for the few places.
std::mutex g_socketThreadsMutex;
std::vector<std::pair<int, int32_t>> g_socketThreads;
void answer_kept_noting_socket(h_s_t* h) {
    {
        std::lock_guard<std::mutex> lock(g_socketThreadsMutex);
        g_socketThreads.emplace_back(h->connector->socket(),
                                     kv::fiber::this_loop() != nullptr ? kv::fiber::this_loop()->index() : -1);
    }
    for (int i = 0; i < 3; ++i) kv::fiber::yield();
    answer_kept(h);
}

// Many more kept-alive clients than worker places, over four serving
// threads: in every round each client sends a request at once, so most
// wait for a place, in every thread's lane. Each request still runs on the
// thread its client's connection was first parked on: no connection moves
// to the threads whose workers hold the places (which drew every client to
// one or two threads while the other cores stood idle).
TEST_F(ConnWorker, WaitingClientsAreServedOnTheirOwnThreadsWhoeverHoldsThePlaces) {
    g_socketThreads.clear();
    KeptAliveSetting kept(answer_kept_noting_socket, 4, 64, false);
    {
        KxWorker pool("own-lanes", 2, -1, -1);
        pool.start();
        ASSERT_TRUE(pool.onFibers());
        ASSERT_EQ(kv::fiber::ServingThreads::count(), 4);
        constexpr int kConnections = 16;
        constexpr int kRounds = 25;
        std::vector<Conn> conns;
        for (int i = 0; i < kConnections; ++i) conns.push_back(parkedConn(pool));
        const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
        for (int round = 0; round < kRounds; ++round) {
            for (const Conn& c : conns)
                ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
            for (const Conn& c : conns) {
                char answer[8] = {};
                ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3) << "round " << round;
                EXPECT_STREQ(answer, "ok\n");
            }
        }
        EXPECT_EQ(g_served.load(), kConnections * kRounds);
        std::lock_guard<std::mutex> lock(g_socketThreadsMutex);
        std::map<int, std::set<int32_t>> threadsOf;
        for (const auto& [socket, thread] : g_socketThreads) threadsOf[socket].insert(thread);
        ASSERT_EQ(threadsOf.size(), static_cast<size_t>(kConnections));
        std::set<int32_t> used;
        for (const auto& [socket, threads] : threadsOf) {
            EXPECT_EQ(threads.size(), 1u) << "socket " << socket << " was served on more than one thread";
            used.insert(*threads.begin());
        }
        EXPECT_EQ(used, (std::set<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(pool.handedOver(), 0u);
        pool.shutdown();
    }
}

// What the entry function found: the bytes still unread on the socket as
// it started, and the request its reads returned (in small reads, so that
// bytes the pool took come back over several of them).
std::mutex g_seenMutex;
std::vector<std::pair<int, std::string>> g_seen;
void record_request(h_s_t* h) {
    int unread = -1;
    ioctl(h->connector->socket(), FIONREAD, &unread);
    std::string bytes;
    while (bytes.find("\r\n\r\n") == std::string::npos) {
        char buffer[16];
        unsigned long got = 0;
        if (h->connector->read(h, buffer, sizeof buffer, &got) != 0 || got == 0) break;
        bytes.append(buffer, got);
    }
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.emplace_back(unread, bytes);
    }
    ++g_served;
    unsigned long written = 0;
    h->connector->write(h, "ok\n", 3, &written);
}

// The pool reads a request head from the socket once: the bytes it took
// while it looked whether the head was whole (a new connection's, a parked
// one's, one that came in pieces) are what the connection's reads return,
// and nothing of the head is left on the socket for a second read.
TEST_F(ConnWorker, HeadBytesTakenByThePoolAreWhatTheRequestReads) {
    g_seen.clear();
    KeptAliveSetting kept(record_request, 0);
    {
        KxWorker pool("head-once", 2, -1, -1);
        pool.start();
        Conn c = conn();
        const std::string request =
            "GET /head/once HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(100, 'v') + "\r\n\r\n";
        timeval limit{30, 0};
        setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Pieces of each request: whole; in two (the head gathered in the
        // set); in three.
        const std::vector<std::vector<size_t>> splits = {{}, {20}, {5, 60}, {}, {30}};
        for (size_t i = 0; i < splits.size(); ++i) {
            size_t from = 0;
            for (size_t cut : splits[i]) {
                ASSERT_EQ(write(c.client, request.data() + from, cut - from), static_cast<ssize_t>(cut - from));
                from = cut;
                // The pool may look at the piece before the next comes, or not.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (i == 0) {
                // The first piece (or the whole request) is there when the
                // new connection reaches a worker.
                ASSERT_EQ(write(c.client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
                ASSERT_EQ(pool.addEntry(c.connector, 0, kx_connection_entry(), 0), 0);
            } else {
                ASSERT_EQ(write(c.client, request.data() + from, request.size() - from),
                          static_cast<ssize_t>(request.size() - from));
            }
            char answer[8] = {};
            ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3) << "request " << i;
            EXPECT_STREQ(answer, "ok\n");
        }
        // A new connection whose head is not whole when a worker takes it.
        Conn d = conn();
        setsockopt(d.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_EQ(write(d.client, request.data(), 10), 10);
        ASSERT_EQ(pool.addEntry(d.connector, 0, kx_connection_entry(), 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(write(d.client, request.data() + 10, request.size() - 10), static_cast<ssize_t>(request.size() - 10));
        char answer[8] = {};
        ASSERT_EQ(recv(d.client, answer, 3, MSG_WAITALL), 3) << "the new connection's request";
        pool.shutdown();
    }
    ASSERT_EQ(g_seen.size(), 6u);
    for (size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(g_seen[i].first, 0) << "request " << i << ": bytes left unread on the socket";
        EXPECT_EQ(g_seen[i].second.size(), std::string("GET /head/once HTTP/1.1\r\nHost: a\r\nX-Long: ").size() + 104)
            << "request " << i;
        EXPECT_EQ(g_seen[i].second.rfind("GET /head/once HTTP/1.1\r\n", 0), 0u) << "request " << i;
    }
}

// How the entry function of the next test serves one request.
enum class Serving {
    Plain,         // reads the head, answers
    NextArrives,   // after its answer, waits until the client's next bytes are all on the socket
    ReadsBody,     // reads a body the pool did not look at from the socket itself
};
std::atomic<Serving> g_serving{Serving::Plain};
std::atomic<size_t> g_nextBytes{0};  // what NextArrives waits for
constexpr size_t kBigBody = 40000;  // more than the pool looks at before a worker reads

void serve_as_told(h_s_t* h) {
    // Taken as the request starts: the test sets them for the next one
    // once it has this one's answer.
    const Serving serving = g_serving.load();
    const size_t nextBytes = g_nextBytes.load();
    std::string bytes;
    while (bytes.find("\r\n\r\n") == std::string::npos) {
        char buffer[16];
        unsigned long got = 0;
        if (h->connector->read(h, buffer, sizeof buffer, &got) != 0 || got == 0) return;
        bytes.append(buffer, got);
    }
    if (serving == Serving::ReadsBody) {
        size_t body = bytes.size() - (bytes.find("\r\n\r\n") + 4);
        while (body < kBigBody) {
            char buffer[4096];
            unsigned long got = 0;
            if (h->connector->read(h, buffer, sizeof buffer, &got) != 0 || got == 0) return;
            body += got;
        }
    }
    ++g_served;
    unsigned long written = 0;
    h->connector->write(h, "ok\n", 3, &written);
    if (serving == Serving::NextArrives) {
        // The next request comes while this worker still has the
        // connection: an event for it may go to another worker, which finds
        // the connection busy.
        for (int i = 0; i < 3000; ++i) {
            int unread = 0;
            ioctl(h->connector->socket(), FIONREAD, &unread);
            if (unread >= static_cast<int>(nextBytes)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// A kept-alive connection's next request is served however it comes: while
// the worker still serves the one before (also many pipelined requests,
// more than the pool's look takes at once; heads as long as that look, so
// that one look leaves the next head unread), or after a request whose
// body the worker read from the socket itself.
TEST_F(ConnWorker, KeptAliveConnectionServesItsNextRequestHoweverItComes) {
    kxcfg.server_max_idle_persistent_connections = 10;
    kxcfg.client_keepalive_time = 60;
    kxcfg.server_connection_request_limit = 100000;
    const KxEntryFn before = kx_connection_entry();
    kx_set_connection_entry(serve_as_told);
    {
        KxWorker pool("next-request", 3, -1, -1);
        pool.start();
        Conn c = conn();
        timeval limit{30, 0};
        setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // 64 bytes: 256 of them fill the pool's look of 16 KiB exactly.
        const std::string get = "GET /next HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(24, 'p') + "\r\n\r\n";
        ASSERT_EQ(get.size(), 64u);
        const std::string post = "POST /body HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kBigBody) +
                                 "\r\n\r\n" + std::string(kBigBody, 'b');
        struct Step {
            const char* name;
            Serving serving;
            std::string bytes;  // sent at once
            int answers;
        };
        std::string pipelined;
        for (int i = 0; i < 512; ++i) pipelined += get;
        // Two heads as long as the pool's look: one look takes the first
        // whole and leaves the second unread, with no event to come for it.
        const std::string bigStart = "GET /big HTTP/1.1\r\nHost: a\r\nX-Pad: ";
        const std::string big = bigStart + std::string(16384 - bigStart.size() - 4, 'q') + "\r\n\r\n";
        ASSERT_EQ(big.size(), 16384u);
        const std::vector<Step> steps = {
            {"first request", Serving::Plain, get, 1},
            {"next request while the worker still serves", Serving::NextArrives, get, 1},
            {"the request that came meanwhile", Serving::Plain, get, 1},
            {"pipelined requests sent at once", Serving::Plain, pipelined, 512},
            {"pipelined requests come while the worker still serves", Serving::NextArrives, get, 1},
            {"the pipelined requests that came meanwhile", Serving::Plain, pipelined, 512},
            {"long heads come while the worker still serves", Serving::NextArrives, get, 1},
            {"the long heads that came meanwhile", Serving::Plain, big + big, 2},
            {"a body the worker reads", Serving::ReadsBody, post, 1},
            {"after the body", Serving::Plain, get, 1},
        };
        int served = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE(step.name);
            g_serving = step.serving;
            if (i + 1 < steps.size()) g_nextBytes = steps[i + 1].bytes.size();
            // A request that came while the one before was served is on
            // the socket already.
            if (i == 0 || steps[i - 1].serving != Serving::NextArrives) {
                size_t sent = 0;
                while (sent < step.bytes.size()) {
                    const ssize_t n = write(c.client, step.bytes.data() + sent, step.bytes.size() - sent);
                    ASSERT_GT(n, 0);
                    sent += static_cast<size_t>(n);
                }
                if (i == 0) {
                    ASSERT_EQ(pool.addEntry(c.connector, 0, kx_connection_entry(), 0), 0);
                }
            }
            if (step.serving == Serving::NextArrives) {
                // Answered, then the worker waits for the next request.
                char answer[4] = {};
                ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
                EXPECT_STREQ(answer, "ok\n");
                const std::string& next = steps[i + 1].bytes;
                size_t sent = 0;
                while (sent < next.size()) {
                    const ssize_t n = write(c.client, next.data() + sent, next.size() - sent);
                    ASSERT_GT(n, 0);
                    sent += static_cast<size_t>(n);
                }
                ++served;
                continue;
            }
            std::string answers(3 * static_cast<size_t>(step.answers), '\0');
            ASSERT_EQ(recv(c.client, answers.data(), answers.size(), MSG_WAITALL),
                      static_cast<ssize_t>(answers.size()));
            served += step.answers;
            EXPECT_EQ(g_served.load(), served);
        }
        pool.shutdown();
    }
    kx_set_connection_entry(before);
}

// Serves a connection's first request and waits until it is parked: from
// then on its socket stays in the pool's set.
void serveFirstAndWaitParked(KxWorker& pool, const Conn& c, const std::string& get) {
    ASSERT_EQ(write(c.client, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    ASSERT_EQ(pool.addEntry(c.connector, 0, kx_connection_entry(), 0), 0);
    char answer[4] = {};
    ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
    for (int i = 0; i < 500 && pool.parkedCount() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(pool.parkedCount(), 1);
}

// The client's next request comes while the worker parks the connection
// again: its socket, still in the pool's set from the last parking, wakes
// an idle worker, which finds the entry being armed and leaves the request
// to the parking thread. That thread must see it was left the request
// rather than arm the entry over it (then no event ever comes again and
// the request waits until the keep-alive time-out ends the connection).
std::atomic<bool> g_pauseWanted{false};
std::atomic<bool> g_pauseEnds{false};  // the client also ends its sending side
std::atomic<int> g_pauseClient{-1};
void send_next_while_arming(int) {
    if (!g_pauseWanted.exchange(false)) return;
    const char next[] = "GET /third HTTP/1.1\r\nHost: a\r\n\r\n";
    EXPECT_EQ(write(g_pauseClient.load(), next, sizeof next - 1), static_cast<ssize_t>(sizeof next - 1));
    if (g_pauseEnds.exchange(false)) {
        EXPECT_EQ(shutdown(g_pauseClient.load(), SHUT_WR), 0);
    }
    // Time for an idle worker to be woken and to find the entry being armed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// What the tests that send while a connection is being parked set up:
// kept-alive connections answered plainly, and the arming pause above;
// undone when it goes.
struct ServingWithArmingPause {
    ServingWithArmingPause() {
        kxcfg.server_max_idle_persistent_connections = 10;
        kxcfg.client_keepalive_time = 60;
        kxcfg.server_connection_request_limit = 100000;
        kx_set_connection_entry(serve_as_told);
        g_serving = Serving::Plain;
        KxWorker::setArmingPause(send_next_while_arming);
    }
    ~ServingWithArmingPause() {
        KxWorker::setArmingPause(nullptr);
        kx_set_connection_entry(before);
    }
    const KxEntryFn before = kx_connection_entry();
};

TEST_F(ConnWorker, RequestArrivingAsTheConnectionIsParkedAgainIsServed) {
    ServingWithArmingPause serving;
    {
        KxWorker pool("arming", 3, -1, -1);
        pool.start();
        Conn c = conn();
        timeval limit{5, 0};
        setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        g_pauseClient = c.client;
        const std::string get = "GET /first HTTP/1.1\r\nHost: a\r\n\r\n";
        serveFirstAndWaitParked(pool, c, get);
        if (HasFatalFailure()) return;
        g_pauseWanted = true;
        ASSERT_EQ(write(c.client, get.data(), get.size()), static_cast<ssize_t>(get.size()));
        std::string answers(6, '\0');
        EXPECT_EQ(recv(c.client, answers.data(), answers.size(), MSG_WAITALL), 6) << "the third request was not served";
        EXPECT_EQ(answers, std::string("ok\nok\n"));
        EXPECT_FALSE(g_pauseWanted.load());
        EXPECT_EQ(g_served.load(), 3);
        pool.shutdown();
    }
}

// A client that ends its sending side right after its next request (a
// request and its end sent back to back) gets its answer, then its
// connection is closed. One event may report both, and it may reach the
// worker that serves the request, or a worker that finds the connection
// being parked and leaves it to the parking thread; either way nothing
// reports the end again once the connection is parked after the answer.
// Left in the set, it would be held open until its keep-alive time-out.
TEST_F(ConnWorker, ClientEndingItsSendingWithItsRequestIsClosedAfterTheAnswer) {
    ServingWithArmingPause serving;
    {
        KxWorker pool("ending", 3, -1, -1);
        pool.start();
        // Sent once the connection is parked, or while it is being parked.
        for (const bool whileArming : {false, true}) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::string(whileArming ? "while it is parked, round " : "once parked, round ") +
                             std::to_string(round));
                Conn c = conn();
                timeval limit{30, 0};
                setsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                g_pauseClient = c.client;
                g_pauseEnds = whileArming;
                g_pauseWanted = whileArming;
                const std::string get = "GET /ending HTTP/1.1\r\nHost: a\r\n\r\n";
                serveFirstAndWaitParked(pool, c, get);
                if (HasFatalFailure()) break;
                if (!whileArming) {
                    ASSERT_EQ(write(c.client, get.data(), get.size()), static_cast<ssize_t>(get.size()));
                    ASSERT_EQ(shutdown(c.client, SHUT_WR), 0);
                }
                char answer[4] = {};
                ASSERT_EQ(recv(c.client, answer, 3, MSG_WAITALL), 3);
                EXPECT_STREQ(answer, "ok\n");
                EXPECT_FALSE(g_pauseWanted.load());
                // Closed at once: the wait is half the 60 s keep-alive, so a
                // close only its end would bring never comes within it.
                EXPECT_TRUE(server_closed(c.client, 30));
                if (HasFailure()) break;
            }
            if (HasFailure()) break;
        }
        pool.shutdown();
    }
}

// ---- report lines -------------------------------------------------------------

NameValueList* definition(const char* name, const char* port, const char* threads, const char* time) {
    auto* list = new NameValueList("interfaces", name);
    list->addNameValue("http-port", port);
    list->addNameValue("network-interface", "127.0.0.1");
    list->addNameValue("worker-threads", threads);
    if (time != nullptr) list->addNameValue("max-queue-time", time);
    return list;
}

std::vector<std::string> printed(kv_stats_record_t* records, uint32_t count) {
    std::vector<std::string> out;
    char text[256];
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].kind, 1u);
        std::snprintf(text, sizeof text, records[i].format, static_cast<long>(records[i].value));
        out.push_back(text);
        KxInterfaceFactory::freeStatsString(const_cast<char*>(records[i].format));
    }
    return out;
}

TEST_F(ConnWorker, QueueAndThreadReportsPerPoolInCreationOrder) {
    kxcfg.server_max_queue_entries = -1;
    kxcfg.server_max_queue_time = -1;
    KxInterfaceFactory::setupPrimaryFactory();
    KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory();
    std::unique_ptr<NameValueList> a(definition("alpha", "8001", "2", nullptr));
    std::unique_ptr<NameValueList> b(definition("beta", "8002", "3", "250"));
    std::unique_ptr<NameValueList> c(definition("gamma", "8003", "alpha", nullptr));
    f->createInterface(a.get());
    f->createInterface(b.get());
    f->createInterface(c.get());
    ASSERT_EQ(f->getNumWorkLists(), 2);
    EXPECT_EQ(f->getTotalNumWorkers(), 5);
    for (KxWorker* w : f->workers()) w->start();

    kv_stats_record_t records[32] = {};
    uint32_t index = 0;
    f->addQueueStats(records, &index);
    ASSERT_EQ(index, 18u);
    const std::vector<std::string> queue = printed(records, index);
    const std::vector<std::string> want = {
        "'alpha' Size             : 2",     "'alpha' Total Requests   : 0",
        "'alpha' Total Waits      : 0",     "'alpha' Max Queued       : 0",
        "'alpha' Time Limit       : -1 (mS)", "'alpha' Longest Time     : 0 (mS)",
        "'alpha' Average Time     : 0 (mS)", "'alpha' Dropped Too Long : 0",
        "'alpha' Dropped Too Busy : 0",
        "'beta' Size             : 3",      "'beta' Total Requests   : 0",
        "'beta' Total Waits      : 0",      "'beta' Max Queued       : 0",
        "'beta' Time Limit       : 250 (mS)", "'beta' Longest Time     : 0 (mS)",
        "'beta' Average Time     : 0 (mS)",  "'beta' Dropped Too Long : 0",
        "'beta' Dropped Too Busy : 0",
    };
    EXPECT_EQ(queue, want);

    // Counting only while enabled; a reset keeps size and limit.
    KxWorker* alpha = f->workers()[0];
    Conn x = conn();
    ASSERT_EQ(alpha->addEntry(x.connector, 0, read_one, 0), 0);
    EXPECT_EQ(alpha->totalRequests_.load(), 0u);
    f->enableQueueStats();
    Conn y = conn();
    ASSERT_EQ(alpha->addEntry(y.connector, 0, read_one, 0), 0);
    EXPECT_EQ(alpha->totalRequests_.load(), 1u);
    f->resetQueueStats();
    EXPECT_EQ(alpha->totalRequests_.load(), 0u);
    EXPECT_EQ(alpha->queueSize_, 2);
    EXPECT_EQ(f->workers()[1]->timeLimit_, 250);

    index = 0;
    f->addWorkListStats(records, &index);
    ASSERT_EQ(index, 4u);
    const std::vector<std::string> threads = printed(records, index);
    EXPECT_EQ(threads[0].substr(0, 17), "'alpha' active\t :");
    EXPECT_EQ(threads[1], "'alpha' total\t : 2");
    EXPECT_EQ(threads[2], "'beta' active\t : 0");
    EXPECT_EQ(threads[3], "'beta' total\t : 3");

    f->stop();
    f->shutdown();
    KxInterfaceFactory::deletePrimaryFactory();
}

TEST_F(ConnWorker, WebProtocolIsIndependentOfTheTransport) {
    KxInterfaceFactory::setupPrimaryFactory();
    KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory();
    // TLS ended in front of the proxy: an HTTP listener whose clients use
    // https on port 443.
    f->createInterface("0x50", 1, nullptr, 0, "443", nullptr, "https", nullptr, "127.0.0.1", 4,
                       nullptr, nullptr, -1, -1);
    KxInterface* http = nullptr;
    KxInterface* https = nullptr;
    f->getDefaultInterfaces(&http, &https);
    EXPECT_EQ(http, nullptr);
    ASSERT_NE(https, nullptr);
    EXPECT_EQ(https->getPhysicalType(), 1);
    EXPECT_EQ(https->webType(), H_TYPE_HTTPS);
    EXPECT_EQ(https->webPort(), 443);
    EXPECT_EQ(https->sockInfo().port(), 80);  // written in hex
    KxWorker* pool = nullptr;
    KxInterfaceFactory::getDefaultWorker(&pool);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->name(), "default");
    EXPECT_EQ(pool->numThreads(), 4);
    f->shutdown();
    KxInterfaceFactory::deletePrimaryFactory();
}

}  // namespace
