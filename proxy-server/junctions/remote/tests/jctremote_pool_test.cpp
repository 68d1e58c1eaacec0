// The back-end connection pool: reuse order, lazy expiry, the maximum (also
// under concurrent returns), pooling switched off, the pool's lifetime
// through references, and which serving thread's idle connection a request
// gets. Connections are real TCP connections to a listener on
// 127.0.0.1, so "closed" means the peer saw the end of the stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/ByteStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_request.h"
#include "junctions/remote/JunctionConnectionPool.h"
#include "junctions/remote/PooledConnection.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "jctremote_support.h"

namespace {

using jctremote_test::Listener;
using jctremote_test::peerClosed;

std::atomic<int64_t> fakeNow{1000};
int64_t fakeClock() { return fakeNow.load(); }

// A stream that records its closing, for tests about counts and lifetimes.
class CountingStream : public DuplexByteStream {
  public:
    explicit CountingStream(std::atomic<int>* closed) : closed_(closed) {}
    ~CountingStream() override { ++*closed_; }
    unsigned long doRead(char*, size_t, size_t* got) override { *got = 0; return 0; }
    unsigned long doRead(char**, size_t* got) override { *got = 0; return 0; }
    unsigned long doWrite(const char*, size_t length, size_t* taken) override {
        *taken = length;
        return 0;
    }

  private:
    std::atomic<int>* closed_;
};

class JctRemotePool : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeNow = 1000;
        JunctionConnectionPool::setClock(&fakeClock);
        pool_ = new JunctionConnectionPool();
        server_ = std::make_unique<JunctionConnectionPool::Reference>(pool_);
    }
    void TearDown() override {
        server_.reset();
        JunctionConnectionPool::setClock(nullptr);
    }
    JunctionConnectionPool* pool_ = nullptr;
    std::unique_ptr<JunctionConnectionPool::Reference> server_;
    Listener listener_;
};

TEST_F(JctRemotePool, ReusesIdleConnectionsOldestFirst) {
    pool_->setLimits(4, 5);
    int peerA, peerB;
    auto* a = new JunctionConnectionPool::Entry(listener_.connect(&peerA));
    auto* b = new JunctionConnectionPool::Entry(listener_.connect(&peerB));
    pool_->addConnection(a);
    pool_->addConnection(b);
    EXPECT_EQ(2u, pool_->idleCount());

    HTTPRequest request;
    JunctionConnectionPool::Entry* first = pool_->retrieveConnection(&request);
    JunctionConnectionPool::Entry* second = pool_->retrieveConnection(&request);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(nullptr, pool_->retrieveConnection(&request));
    // Pooling on: the request is not told to close.
    EXPECT_EQ(nullptr, request.headers.get("connection"));
    // Reused connections still carry data to the back end.
    ASSERT_EQ(0ul, first->stream()->doWrite("x", 1));
    first->stream()->flushOutput();
    char byte = 0;
    EXPECT_EQ(1, ::recv(peerA, &byte, 1, 0));
    EXPECT_FALSE(peerClosed(peerB));
    delete first;
    delete second;
    EXPECT_TRUE(peerClosed(peerA));
    EXPECT_TRUE(peerClosed(peerB));
}

TEST_F(JctRemotePool, IdleForTheTimeOutIsExpiredAndClosed) {
    pool_->setLimits(4, 5);
    int fresh, stale;
    pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&stale)));
    fakeNow = 1001;
    pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&fresh)));

    // The first was pooled exactly 5 seconds ago: expired, closed, skipped.
    fakeNow = 1005;
    HTTPRequest request;
    JunctionConnectionPool::Entry* entry = pool_->retrieveConnection(&request);
    ASSERT_NE(nullptr, entry);
    EXPECT_TRUE(peerClosed(stale));
    EXPECT_FALSE(peerClosed(fresh));
    EXPECT_EQ(1001, entry->pooledAt());
    delete entry;

    // One second short of the time-out is still reusable.
    int peer;
    pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&peer)));
    fakeNow = 1009;
    entry = pool_->retrieveConnection(&request);
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(peerClosed(peer));
    delete entry;
}

TEST_F(JctRemotePool, PoolingOffClosesEveryConnectionAndAsksTheBackEndTo) {
    pool_->setLimits(0, 5);
    HTTPRequest request;
    EXPECT_EQ(nullptr, pool_->retrieveConnection(&request));
    ASSERT_NE(nullptr, request.headers.get("connection"));
    EXPECT_STREQ("close", request.headers.get("connection"));

    int peer;
    EXPECT_EQ(0ul, pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&peer))));
    EXPECT_EQ(0u, pool_->idleCount());
    EXPECT_TRUE(peerClosed(peer));
}

TEST_F(JctRemotePool, FullPoolClosesTheReturnedConnection) {
    pool_->setLimits(1, 5);
    int kept, surplus;
    pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&kept)));
    pool_->addConnection(new JunctionConnectionPool::Entry(listener_.connect(&surplus)));
    EXPECT_EQ(1u, pool_->idleCount());
    EXPECT_FALSE(peerClosed(kept));
    EXPECT_TRUE(peerClosed(surplus));
}

TEST_F(JctRemotePool, ConcurrentReturnsNeverExceedTheMaximum) {
    constexpr int kMaximum = 3;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    pool_->setLimits(kMaximum, 5);
    std::atomic<int> closed{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                pool_->addConnection(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
                if (pool_->idleCount() > static_cast<uint32_t>(kMaximum)) over = true;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_FALSE(over.load());
    EXPECT_EQ(static_cast<uint32_t>(kMaximum), pool_->idleCount());
    EXPECT_EQ(kThreads * kPerThread - kMaximum, closed.load());
    pool_->clear();
    EXPECT_EQ(kThreads * kPerThread, closed.load());
}

// Workers take connections and give them back at once, each thread from
// and to its own shard first: a connection is never handed to two threads
// at a time, none is lost, and what one thread returned another takes when
// its own shard is empty.
TEST_F(JctRemotePool, ConcurrentTakesAndReturnsShareEveryConnectionWithOneThreadAtATime) {
    constexpr int kConnections = 6;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    pool_->setLimits(kConnections, 600);
    std::atomic<int> closed{0};
    std::vector<JunctionConnectionPool::Entry*> entries;
    for (int i = 0; i < kConnections; ++i) {
        entries.push_back(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
        pool_->addConnection(entries.back());
    }
    std::vector<std::atomic<int>> users(kConnections);
    std::atomic<bool> shared{false};
    std::atomic<int> taken{0};
    HTTPRequest request;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            HTTPRequest own;
            for (int i = 0; i < kRounds; ++i) {
                JunctionConnectionPool::Entry* entry = pool_->retrieveConnection(&own);
                if (entry == nullptr) continue;
                ++taken;
                const auto at = std::find(entries.begin(), entries.end(), entry) - entries.begin();
                if (users[static_cast<size_t>(at)].fetch_add(1) != 0) shared = true;
                users[static_cast<size_t>(at)].fetch_sub(1);
                pool_->addConnection(entry);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_FALSE(shared.load());
    EXPECT_GT(taken.load(), kRounds);
    EXPECT_EQ(0, closed.load());
    EXPECT_EQ(static_cast<uint32_t>(kConnections), pool_->idleCount());
    // Every connection is still in the pool, once each.
    std::vector<JunctionConnectionPool::Entry*> left;
    while (JunctionConnectionPool::Entry* entry = pool_->retrieveConnection(&request)) left.push_back(entry);
    std::sort(left.begin(), left.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, left);
    for (JunctionConnectionPool::Entry* entry : left) delete entry;
    EXPECT_EQ(kConnections, closed.load());
}

TEST_F(JctRemotePool, PoolOutlivesItsServerWhileAResponseHoldsIt) {
    pool_->setLimits(2, 5);
    std::atomic<int> closed{0};
    pool_->addConnection(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
    {
        JunctionConnectionPool::Reference response(pool_);
        server_.reset();  // the server is rebuilt while the response streams
        EXPECT_EQ(0, closed.load());
        EXPECT_EQ(1u, response->idleCount());
    }
    // The last reference deleted the pool and closed its idle connection.
    EXPECT_EQ(1, closed.load());
}

// Pools whose requests run on serving threads: each thread has its own
// idle connections. The pool is made once the thread count is set, as the
// daemon makes its servers after reading its settings.
class JctRemoteThreadPool : public ::testing::Test {
  protected:
    static constexpr int kLoops = 4;
    void SetUp() override {
        fakeNow = 1000;
        JunctionConnectionPool::setClock(&fakeClock);
        kv::fiber::ServingThreads::setCount(kLoops);
        kv::fiber::ServingThreads::acquire();
        pool_ = new JunctionConnectionPool();
        server_ = std::make_unique<JunctionConnectionPool::Reference>(pool_);
    }
    void TearDown() override {
        server_.reset();
        kv::fiber::ServingThreads::release();
        kv::fiber::ServingThreads::setCount(0);
        JunctionConnectionPool::setClock(nullptr);
    }
    // Runs `body` as a coroutine of serving thread `loop` and waits for it.
    static void runOn(int loop, const std::function<void()>& body) {
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        kv::fiber::ServingThreads::loop(loop)->spawn([&] {
            body();
            done.set_value();
        });
        ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(120)))
            << "the coroutine on serving thread " << loop << " never ended";
    }
    JunctionConnectionPool* pool_ = nullptr;
    std::unique_ptr<JunctionConnectionPool::Reference> server_;
};

// What a request on serving thread 0 gets, given what thread 1 and thread 0
// returned to the pool (thread 1 first, so its connections are the oldest)
// and how many other requests are using connections of the server.
struct TakeCase {
    const char* name;
    int32_t maximum;
    int othersIdle;   // returned by thread 1
    int ownIdle;      // returned by thread 0 after
    int using_;       // requests using a connection meanwhile
    int expectFrom;   // 0: its own oldest, 1: thread 1's oldest, -1: none
};

TEST_F(JctRemoteThreadPool, ARequestTakesItsOwnThreadsIdleConnectionFirst) {
    const TakeCase cases[] = {
        {"its own, though another thread's is older", 4, 1, 1, 0, 0},
        {"none of its own, below the maximum and as many in use as idle: a new connection", 4, 2, 0, 2, -1},
        {"none of its own, fewer in use than idle but below the maximum: a new connection", 4, 2, 0, 1, -1},
        {"none of its own, none in use: another thread's oldest, which would sit unused", 4, 3, 0, 0, 1},
        {"none of its own, those in use and idle past the maximum: another thread's oldest", 4, 2, 0, 3, 1},
        {"none of its own, none idle anywhere: a new connection", 4, 0, 0, 5, -1},
        {"none of its own at the maximum: another thread's oldest", 2, 2, 0, 5, 1},
        {"its own at the maximum too", 2, 1, 1, 5, 0},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        pool_->setLimits(c.maximum, 5);
        std::atomic<int> closed{0};
        std::vector<JunctionConnectionPool::Entry*> others, own;
        std::vector<std::unique_ptr<JunctionConnectionPool::Asking>> using_;
        for (int i = 0; i < c.using_; ++i) using_.push_back(std::make_unique<JunctionConnectionPool::Asking>(pool_));
        runOn(1, [&] {
            for (int i = 0; i < c.othersIdle; ++i) {
                others.push_back(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
                pool_->addConnection(others.back());
            }
        });
        runOn(0, [&] {
            for (int i = 0; i < c.ownIdle; ++i) {
                own.push_back(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
                pool_->addConnection(own.back());
            }
        });
        ASSERT_EQ(static_cast<uint32_t>(c.othersIdle + c.ownIdle), pool_->idleCount());
        const uint64_t before = pool_->takenFromOthers();
        JunctionConnectionPool::Entry* got = nullptr;
        runOn(0, [&] {
            HTTPRequest request;
            got = pool_->retrieveConnection(&request);
        });
        JunctionConnectionPool::Entry* want =
            c.expectFrom == 0 ? own.front() : c.expectFrom == 1 ? others.front() : nullptr;
        EXPECT_EQ(want, got);
        EXPECT_EQ(c.expectFrom == 1 ? 1u : 0u, pool_->takenFromOthers() - before);
        EXPECT_EQ(0, closed.load());
        delete got;
        pool_->clear();  // before the streams' counter goes
    }
}

// A request counts its connection as in use from when it has one, and the
// answer's body, which keeps it while the answer is read, takes that count
// over: counted twice while the answer's head is awaited, the connections
// in use and idle would pass the maximum early, and threads would take each
// other's connections below it.
TEST_F(JctRemoteThreadPool, AConnectionWhoseAnswerIsReadIsCountedOnce) {
    pool_->setLimits(4, 5);
    std::atomic<int> closed{0};
    std::vector<JunctionConnectionPool::Entry*> others;
    runOn(1, [&] {
        for (int i = 0; i < 3; ++i) {
            others.push_back(new JunctionConnectionPool::Entry(new CountingStream(&closed)));
            pool_->addConnection(others.back());
        }
    });
    JunctionConnectionPool::Entry* got = nullptr;
    {
        // Three idle and one in use: the maximum, not past it.
        JunctionConnectionPool::Asking asking(pool_);
        PooledConnection body(new JunctionConnectionPool::Entry(new CountingStream(&closed)), pool_, &asking);
        runOn(0, [&] {
            HTTPRequest request;
            got = pool_->retrieveConnection(&request);
        });
        EXPECT_EQ(nullptr, got) << "a connection of another thread was taken below the maximum";
        EXPECT_EQ(0u, pool_->takenFromOthers());
    }
    // The body closed its connection (it was not read to its end) and no
    // longer counts: with two in use the three idle pass the maximum.
    EXPECT_EQ(1, closed.load());
    {
        JunctionConnectionPool::Asking one(pool_), two(pool_);
        runOn(0, [&] {
            HTTPRequest request;
            got = pool_->retrieveConnection(&request);
        });
        EXPECT_EQ(others.front(), got);
    }
    delete got;
    pool_->clear();
}

// Requests on every serving thread take, hold and return connections, more
// threads than the pool may keep, so that it is often at its maximum and
// threads take each other's connections: the idle connections of all
// threads together never pass the maximum, a connection is never held by
// two requests at once, and none is lost.
TEST_F(JctRemoteThreadPool, TheMaximumHoldsForTheSumOfTheThreadsIdleConnections) {
    constexpr int32_t kMaximum = 2;
    constexpr int kRounds = 3000;
    pool_->setLimits(kMaximum, 600);
    std::atomic<int> closed{0}, opened{0};
    std::atomic<bool> over{false}, shared{false};
    std::mutex usersMutex;
    std::vector<JunctionConnectionPool::Entry*> inUse;
    std::atomic<int> ended{0};
    for (int loop = 0; loop < kLoops; ++loop) {
        kv::fiber::ServingThreads::loop(loop)->spawn([&] {
            HTTPRequest request;
            for (int i = 0; i < kRounds; ++i) {
                JunctionConnectionPool::Entry* entry = pool_->retrieveConnection(&request);
                if (entry == nullptr) {
                    ++opened;  // a new connection to the back end
                    entry = new JunctionConnectionPool::Entry(new CountingStream(&closed));
                }
                {
                    JunctionConnectionPool::Asking asking(pool_);
                    {
                        std::lock_guard<std::mutex> hold(usersMutex);
                        if (std::find(inUse.begin(), inUse.end(), entry) != inUse.end()) shared = true;
                        inUse.push_back(entry);
                    }
                    // The request runs; the other threads go on meanwhile.
                    kv::fiber::yield();
                    {
                        std::lock_guard<std::mutex> hold(usersMutex);
                        inUse.erase(std::find(inUse.begin(), inUse.end(), entry));
                    }
                }
                pool_->addConnection(entry);
                if (pool_->idleCount() > static_cast<uint32_t>(kMaximum)) over = true;
            }
            ++ended;
        });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ended.load() < kLoops && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kLoops, ended.load()) << "the requests never ended";
    EXPECT_FALSE(over.load());
    EXPECT_FALSE(shared.load());
    EXPECT_LE(pool_->idleCount(), static_cast<uint32_t>(kMaximum));
    // Every connection opened is either idle in the pool or was closed.
    EXPECT_EQ(opened.load(), closed.load() + static_cast<int>(pool_->idleCount()));
    pool_->clear();
    EXPECT_EQ(opened.load(), closed.load());
}

}  // namespace
