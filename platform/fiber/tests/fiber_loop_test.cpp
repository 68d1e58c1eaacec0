// The serving loop, its coroutines and their waits, run on real loops with
// socket pairs as the descriptors.
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "kv/fiber/parker.h"
#include "kv/fiber/road_lock.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "kv/fiber/stack_pool.h"

namespace kf = kv::fiber;

namespace {

// A loop on a thread of its own for one test.
struct LoopThread {
    kf::Loop loop;
    std::thread thread;
    LoopThread() : thread([this] { loop.run(); }) {}
    ~LoopThread() {
        loop.stop();
        thread.join();
    }
};

struct Pair {
    int a = -1, b = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair() {
        close(a);
        close(b);
    }
};

template <typename Pred>
bool eventually(Pred p, int ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads until `want` bytes came, parking on EAGAIN.
std::string readAll(int fd, size_t want, int64_t timeoutMs) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno != EAGAIN) break;
        if (kf::wait_fd(fd, EPOLLIN, timeoutMs) != kf::Woke::Ready) break;
    }
    return got;
}

}  // namespace

TEST(ServingLoop, OneCoroutineWaitsOnItsSocketWhileTheThreadServesAHundredOthers) {
    LoopThread lt;
    Pair silent;
    std::atomic<int> answered{0};
    std::atomic<bool> slowDone{false};
    std::string slowGot;
    lt.loop.spawn([&] {
        slowGot = readAll(silent.a, 5, 10000);
        slowDone = true;
    });
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < 100; ++i) pairs.push_back(std::make_unique<Pair>());
    for (int i = 0; i < 100; ++i) {
        Pair* p = pairs[static_cast<size_t>(i)].get();
        lt.loop.spawn([p, &answered] {
            const std::string q = readAll(p->a, 4, 5000);
            const std::string reply = "re:" + q;
            ASSERT_EQ(::write(p->a, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
            answered.fetch_add(1);
        });
    }
    for (int i = 0; i < 100; ++i) {
        char q[5];
        std::snprintf(q, sizeof q, "%04d", i);
        ASSERT_EQ(::write(pairs[static_cast<size_t>(i)]->b, q, 4), 4);
    }
    ASSERT_TRUE(eventually([&] { return answered.load() == 100; }));
    for (int i = 0; i < 100; ++i) {
        char want[8];
        std::snprintf(want, sizeof want, "re:%04d", i);
        char got[16] = {};
        ASSERT_TRUE(eventually([&] { return ::recv(pairs[static_cast<size_t>(i)]->b, got, sizeof got, MSG_PEEK) == 7; }));
        ASSERT_EQ(::read(pairs[static_cast<size_t>(i)]->b, got, sizeof got), 7);
        EXPECT_EQ(std::string(got), want);
    }
    EXPECT_FALSE(slowDone.load());
    // The slow one's bytes come one at a time; it parks between them.
    for (char c : std::string("hello")) {
        ASSERT_EQ(::write(silent.b, &c, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(eventually([&] { return slowDone.load(); }));
    EXPECT_EQ(slowGot, "hello");
}

TEST(ServingLoop, TimeOutsOfParksAndDescriptorWaitsEndInDeadlineOrder) {
    LoopThread lt;
    Pair quiet;
    std::vector<int> order;
    std::mutex m;
    std::atomic<int> done{0};
    kf::Woke fdWoke = kf::Woke::Ready;
    // Started together by one coroutine of the loop, and every deadline
    // counted from one moment: a coroutine that starts late (a loaded
    // machine) keeps the deadline its place gives it.
    lt.loop.spawn([&] {
        const int64_t base = kf::now_ms();
        const auto left = [base](int64_t ms) { return std::max<int64_t>(0, base + ms - kf::now_ms()); };
        for (int ms : {300, 100, 200}) {
            lt.loop.spawn([&, ms, left] {
                const kf::Woke w = kf::park(left(ms));
                std::lock_guard<std::mutex> hold(m);
                if (w == kf::Woke::TimedOut) order.push_back(ms);
                done++;
            });
        }
        lt.loop.spawn([&, left] {
            fdWoke = kf::wait_fd(quiet.a, EPOLLIN, left(150));
            std::lock_guard<std::mutex> hold(m);
            order.push_back(150);
            done++;
        });
    });
    ASSERT_TRUE(eventually([&] { return done.load() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{100, 150, 200, 300}));
    EXPECT_EQ(fdWoke, kf::Woke::TimedOut);
}

// A descriptor waited on edge-triggered: the first wait registers it and
// returns at once; an edge that comes while the coroutine runs elsewhere is
// kept for its next wait; with nothing new the wait times out; a parked
// waiter is woken by the next edge; once forgotten, the descriptor is
// waited on one-shot again.
TEST(ServingLoop, AnEdgeThatComesWhileNobodyWaitsIsKeptForTheNextWait) {
    LoopThread lt;
    Pair p;
    std::atomic<int> stage{0};
    std::vector<kf::Woke> woke;
    auto drain = [&] {
        char buf[16];
        while (::read(p.a, buf, sizeof buf) > 0) {
        }
    };
    lt.loop.spawn([&] {
        woke.push_back(kf::wait_edge(p.a, EPOLLIN, 1000));
        stage = 1;
        while (stage.load() != 2) kf::yield();  // the edge comes meanwhile
        woke.push_back(kf::wait_edge(p.a, EPOLLIN, 5000));
        drain();
        woke.push_back(kf::wait_edge(p.a, EPOLLIN, 100));
        stage = 3;
        woke.push_back(kf::wait_edge(p.a, EPOLLIN, 5000));
        drain();
        kf::forget_edge(p.a);
        stage = 4;
        woke.push_back(kf::wait_fd(p.a, EPOLLIN, 5000));
        stage = 5;
    });
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    ASSERT_EQ(::write(p.b, "x", 1), 1);
    // The loop looks at its set between the coroutine's yields.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage = 2;
    ASSERT_TRUE(eventually([&] { return stage.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(p.b, "y", 1), 1);
    ASSERT_TRUE(eventually([&] { return stage.load() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(p.b, "z", 1), 1);
    ASSERT_TRUE(eventually([&] { return stage.load() == 5; }));
    EXPECT_EQ(woke, (std::vector<kf::Woke>{kf::Woke::Ready, kf::Woke::Ready, kf::Woke::TimedOut, kf::Woke::Ready,
                                           kf::Woke::Ready}));
}

// Reads until `want` bytes came as a slot's owner must: the socket first,
// the slot only after EAGAIN.
std::string readThroughSlot(kf::EdgeSlot& slot, int fd, size_t want, int64_t timeoutMs) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || errno != EAGAIN) break;
        if (kf::wait_slot(slot, fd, timeoutMs) == kf::Woke::TimedOut) break;
    }
    return got;
}

// A pooled connection's socket is taken by requests of one loop, then of
// another and back, waited on one-shot in between, waited on when its
// answer is already there, then closed and its number given to a new
// socket: every wait is answered by the bytes sent, none sleeps past them.
TEST(ServingLoop, ADescriptorWaitedOnThroughASlotMovesBetweenLoopsAndItsNumberIsReused) {
    LoopThread one, two;
    auto pair = std::make_unique<Pair>();
    kf::EdgeSlot slot;
    struct Turn {
        kf::Loop* loop;
        bool oneShotFirst;  // a one-shot wait on the descriptor before the slot's
    };
    const std::vector<Turn> turns = {{&one.loop, false}, {&one.loop, false}, {&two.loop, false}, {&two.loop, true},
                                     {&two.loop, false}, {&one.loop, false}, {&two.loop, false}};
    int round = 0;
    auto serve = [&](kf::Loop& loop, bool oneShotFirst, kf::EdgeSlot& s) {
        const std::string message = "message " + std::to_string(round++);
        std::atomic<int> stage{0};
        std::string got;
        loop.spawn([&] {
            if (oneShotFirst) {
                stage = 1;
                if (kf::wait_fd(pair->a, EPOLLIN, 5000) == kf::Woke::Ready) got = readThroughSlot(s, pair->a, 1, 5000);
            }
            stage = 2;
            got += readThroughSlot(s, pair->a, message.size() - got.size(), 5000);
            stage = 3;
        });
        if (oneShotFirst) {
            EXPECT_TRUE(eventually([&] { return stage.load() >= 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(::write(pair->b, message.data(), 1), 1);
        }
        EXPECT_TRUE(eventually([&] { return stage.load() >= 2; }));
        // The coroutine has found nothing and waits on the slot meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t from = oneShotFirst ? 1 : 0;
        EXPECT_EQ(::write(pair->b, message.data() + from, message.size() - from),
                  static_cast<ssize_t>(message.size() - from));
        EXPECT_TRUE(eventually([&] { return stage.load() == 3; })) << message;
        EXPECT_EQ(got, message);
    };
    for (const Turn& t : turns) serve(*t.loop, t.oneShotFirst, slot);

    // The answer already there when a request of another loop waits first,
    // as a read right after its write does: the move registers it, and the
    // wait is answered without a new edge.
    for (kf::Loop* loop : {&one.loop, &two.loop}) {
        const std::string message = "sent before the wait";
        ASSERT_EQ(::write(pair->b, message.data(), message.size()), static_cast<ssize_t>(message.size()));
        std::atomic<bool> done{false};
        kf::Woke woke = kf::Woke::Resumed;
        std::string got;
        loop->spawn([&] {
            woke = kf::wait_slot(slot, pair->a, 4000);
            got = readThroughSlot(slot, pair->a, message.size(), 100);
            done = true;
        });
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        EXPECT_EQ(woke, kf::Woke::Ready);
        EXPECT_EQ(got, message);
    }

    // Closed, as its owner does, and the number handed to a new socket:
    // the loop that held the old one registers the new one.
    const int number = pair->a;
    pair.reset();
    slot = kf::EdgeSlot{};
    pair = std::make_unique<Pair>();
    ASSERT_EQ(pair->a, number) << "the lowest free descriptor number is reused";
    serve(two.loop, false, slot);
    kf::EdgeSlot fresh;
    serve(one.loop, false, fresh);
}

// Whether a pooled connection's socket stayed quiet is what its loop saw
// of it: quiet once read to its end and looked at, not once a stray byte
// or the peer's end came (until a read finds nothing again, or for ever
// after the end), and never known on another loop, off a coroutine or from
// a look older than asked for.
TEST(ServingLoop, ASlotsSocketIsQuietUntilItsLoopSeesSomethingComeForIt) {
    LoopThread one, two;
    Pair p;
    kf::EdgeSlot slot;
    std::atomic<int> stage{0};
    std::vector<std::string> seen;
    // Polls the slot on its coroutine until it says `want` (the loop looks
    // at its set as the coroutine sleeps), for a generous while.
    auto until = [&](bool want) {
        const int64_t end = kf::now_ms() + 30000;
        while (kf::slot_quiet(slot, p.a, 60000) != want && kf::now_ms() < end) kf::sleep_ms(1);
        return kf::slot_quiet(slot, p.a, 60000) == want;
    };
    one.loop.spawn([&] {
        // As an answer is read after its request went out: waited for
        // first, which registers the socket with this loop.
        kf::wait_slot(slot, p.a, 5000);
        seen.push_back(readThroughSlot(slot, p.a, 5, 5000));
        seen.push_back(until(true) ? "quiet" : "not quiet");
        seen.push_back(kf::slot_quiet(slot, p.a, -1) ? "quiet by an old look" : "old look");
        stage = 1;
        seen.push_back(until(false) ? "stray byte seen" : "stray byte missed");
        char byte;
        seen.push_back(::recv(p.a, &byte, 1, MSG_DONTWAIT) == 1 ? "read" : "not read");
        // Read to its end: the next look at the socket finds nothing, and
        // the edge kept for it goes.
        seen.push_back(::recv(p.a, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN ? "drained" : "not drained");
        kf::slot_drained(slot, p.a);
        seen.push_back(until(true) ? "quiet" : "not quiet");
        stage = 2;
        seen.push_back(until(false) ? "end seen" : "end missed");
        stage = 3;
    });
    ASSERT_EQ(::write(p.b, "hello", 5), 5);
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    ASSERT_EQ(::write(p.b, "x", 1), 1);
    ASSERT_TRUE(eventually([&] { return stage.load() == 2; }));
    ASSERT_EQ(::shutdown(p.b, SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] { return stage.load() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"hello", "quiet", "old look", "stray byte seen", "read", "drained",
                                              "quiet", "end seen"}));

    // An answer and the end right behind it, reported by one event to the
    // reader: no later edge tells of the end, which still counts.
    Pair q;
    kf::EdgeSlot last;
    ASSERT_EQ(::write(q.b, "bye", 3), 3);
    ASSERT_EQ(::shutdown(q.b, SHUT_WR), 0);
    std::atomic<int> ended{-1};
    one.loop.spawn([&] {
        kf::wait_slot(last, q.a, 5000);
        char buf[8];
        const bool read = ::recv(q.a, buf, sizeof buf, MSG_DONTWAIT) == 3;
        ended = read && !kf::slot_quiet(last, q.a, 60000) ? 1 : 0;
    });
    ASSERT_TRUE(eventually([&] { return ended.load() >= 0; }));
    EXPECT_EQ(ended.load(), 1) << "the end that came with the answer";

    std::atomic<int> elsewhere{-1};
    two.loop.spawn([&] { elsewhere = kf::slot_quiet(slot, p.a, 60000) ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return elsewhere.load() >= 0; }));
    EXPECT_EQ(elsewhere.load(), 0) << "another loop's socket";
    EXPECT_FALSE(kf::slot_quiet(slot, p.a, 60000)) << "off a coroutine";
}

TEST(ServingLoop, ResumeFromAnotherThreadBeforeOrAfterThePark) {
    LoopThread lt;
    std::atomic<kf::Fiber*> who{nullptr};
    std::atomic<int> stage{0};
    kf::Woke first = kf::Woke::TimedOut, second = kf::Woke::TimedOut;
    lt.loop.spawn([&] {
        who = kf::self();
        first = kf::park(10000);
        stage = 1;
        // Resumed before it parks: the park returns at once.
        while (stage.load() != 2) kf::yield();
        second = kf::park(10000);
        stage = 3;
    });
    ASSERT_TRUE(eventually([&] { return who.load() != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kf::resume(who.load());
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    kf::resume(who.load());
    stage = 2;
    ASSERT_TRUE(eventually([&] { return stage.load() == 3; }));
    EXPECT_EQ(first, kf::Woke::Resumed);
    EXPECT_EQ(second, kf::Woke::Resumed);
}

// Coroutines spawned from other threads, and resumed from yet others, all
// run and wake however the additions meet the loop's looks at them.
TEST(ServingLoop, CoroutinesSpawnedAndResumedFromOtherThreadsAllRunAndWake) {
    LoopThread lt;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    constexpr int kAll = kThreads * kEach;
    std::vector<std::atomic<kf::Fiber*>> parked(kAll);
    std::atomic<int> woken{0};
    std::vector<std::thread> spawners;
    for (int t = 0; t < kThreads; ++t) {
        spawners.emplace_back([&, t] {
            for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
                lt.loop.spawn([&, i] {
                    parked[static_cast<size_t>(i)] = kf::self();
                    if (kf::park(60000) == kf::Woke::Resumed) woken++;
                });
            }
        });
    }
    // Each resumer wakes the coroutines another thread spawned.
    std::vector<std::thread> resumers;
    for (int t = 0; t < kThreads; ++t) {
        resumers.emplace_back([&, t] {
            const int from = ((t + 1) % kThreads) * kEach;
            for (int i = from; i < from + kEach; ++i) {
                if (!eventually([&] { return parked[static_cast<size_t>(i)].load() != nullptr; })) return;
                kf::resume(parked[static_cast<size_t>(i)].load());
            }
        });
    }
    for (auto& s : spawners) s.join();
    for (auto& r : resumers) r.join();
    EXPECT_TRUE(eventually([&] { return woken.load() == kAll; }));
    EXPECT_EQ(woken.load(), kAll);
}

TEST(ServingLoop, ARegularFileIsReadyAtOnceAsPollSaysOffACoroutine) {
    char path[] = "/tmp/kv_fiber_fileXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    kf::Woke off = kf::wait_fd(fd, EPOLLIN, 1000);
    LoopThread lt;
    std::atomic<int> on{-1};
    lt.loop.spawn([&] { on = static_cast<int>(kf::wait_fd(fd, EPOLLIN, 1000)); });
    ASSERT_TRUE(eventually([&] { return on.load() != -1; }));
    EXPECT_EQ(off, kf::Woke::Ready);
    EXPECT_EQ(static_cast<kf::Woke>(on.load()), kf::Woke::Ready);
    close(fd);
}

namespace {
thread_local int t_request = 0;
void swapRequest(void** slot) {
    const auto kept = static_cast<int>(reinterpret_cast<intptr_t>(*slot));
    *slot = reinterpret_cast<void*>(static_cast<intptr_t>(t_request));
    t_request = kept;
}
kf::TravelsWith g_travels{swapRequest, nullptr};
}  // namespace

TEST(ServingLoop, ThreadWideStateRegisteredToTravelIsEachCoroutinesOwnAcrossAWait) {
    LoopThread lt;
    std::atomic<int> ok{0}, done{0};
    for (int i = 1; i <= 20; ++i) {
        lt.loop.spawn([&, i] {
            t_request = i;
            kf::park(5 + (i % 3));
            kf::yield();
            if (t_request == i) ok++;
            done++;
        });
    }
    ASSERT_TRUE(eventually([&] { return done.load() == 20; }));
    EXPECT_EQ(ok.load(), 20);
}

namespace {
std::atomic<int> g_swapsCounted{0};
void countSwap(void**) { g_swapsCounted++; }
kf::TravelsWith g_countedTravels{countSwap, nullptr};
}  // namespace

TEST(ServingLoop, ACoroutineThatCarriesNothingIsSwitchedToWithoutSwapsAndLeavesTheOthersState) {
    LoopThread lt;
    std::atomic<int> ok{0}, swapsWhileAlternating{-1};
    std::atomic<bool> done{false};
    lt.loop.spawn([&] {
        t_request = 42;
        for (int i = 0; i < 20; ++i) {
            kf::yield();
            if (t_request == 42) ok++;
        }
        done = true;
    });
    lt.loop.spawn([&] {
        kf::carry_nothing();
        kf::yield();  // the switch back to the other one still swaps once
        const int before = g_swapsCounted.load();
        for (int i = 0; i < 10; ++i) kf::yield();
        swapsWhileAlternating = g_swapsCounted.load() - before;
    });
    ASSERT_TRUE(eventually([&] { return done.load() && swapsWhileAlternating.load() >= 0; }));
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(swapsWhileAlternating.load(), 0);
}

TEST(ServingLoop, ACoroutineWaitsOnAConditionAnotherOfTheSameThreadNotifies) {
    // With a thread's condition variable the first would block the one
    // thread the second needs.
    LoopThread lt;
    std::mutex m;
    kf::Condition c;
    bool flag = false;
    std::atomic<bool> seen{false};
    lt.loop.spawn([&] {
        std::unique_lock<std::mutex> hold(m);
        c.wait(hold, [&] { return flag; });
        seen = true;
    });
    lt.loop.spawn([&] {
        kf::sleep_ms(20);
        std::lock_guard<std::mutex> hold(m);
        flag = true;
        c.notify_all();
    });
    ASSERT_TRUE(eventually([&] { return seen.load(); }));
    EXPECT_EQ(kf::serving_thread_sleeps(), 0u);
}

TEST(ServingLoop, AWakeHeldPastTheCoroutinesEndFindsItsParkerAndDoesNothing) {
    // A waker holds the parker while its owner waits, lets go of what kept
    // the owner waiting, and wakes it; meanwhile the owner may have woken
    // early, finished and ended. Here it ends first, every time (a wake
    // without the hold then touches a deleted coroutine, which
    // ThreadSanitizer reports).
    LoopThread lt;
    std::atomic<kf::Parker*> held{nullptr};
    lt.loop.spawn([&] { held = kf::hold(kf::my_parker()); });
    ASSERT_TRUE(eventually([&] { return held.load() != nullptr && lt.loop.live() == 0; }));
    kf::unpark_held(held.load());
    // The loop goes on serving: a coroutine started after the wake runs.
    std::atomic<bool> ran{false};
    lt.loop.spawn([&] { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

// The same for plain threads: a thread that waited in a line (a junction's
// share) may take up what it was handed without the waker's lock, finish
// and end before the waker's wake reaches its parker. Many threads end
// here before their held parkers are woken, so that their stacks, where a
// thread's own data lives, are given back to the system (a wake that then
// touched a parker kept there faulted).
TEST(Parker, AWakeHeldPastAThreadsEndFindsItsParkerAndDoesNothing) {
    constexpr int kThreads = 200;
    std::vector<kf::Parker*> held(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&held, i] { held[i] = kf::hold(kf::my_parker()); });
    for (std::thread& t : threads) t.join();
    for (kf::Parker* p : held) {
        ASSERT_NE(p, nullptr);
        kf::unpark_held(p);
    }
    // This thread's own parker still parks and wakes.
    kf::unpark(kf::my_parker());
    kf::park_me(-1);
}

TEST(BlockingPool, ACallThatBlocksLeavesTheServingThreadServing) {
    // The blocking call waits for the other coroutine of its one serving
    // thread to tick 20 times: run on the serving thread, it would keep
    // that coroutine from ever ticking and give up at its deadline.
    kf::BlockingPool::setCount(2);
    kf::ServingThreads::setCount(1);
    kf::ServingThreads::acquire();
    constexpr int kTicks = 20;
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false}, called{false};
    std::atomic<int> answer{0};
    kf::ServingThreads::spawn([&] {
        answer = kf::BlockingPool::call([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ticks.load() < kTicks) {
                if (std::chrono::steady_clock::now() > until) return -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 42;
        });
        called = true;
    });
    kf::ServingThreads::spawn([&] {
        while (!stop.load()) {
            ticks++;
            kf::sleep_ms(5);
        }
    });
    ASSERT_TRUE(eventually([&] { return called.load(); }, 90000));
    stop = true;
    kf::ServingThreads::release();
    EXPECT_EQ(answer.load(), 42) << "the serving thread stopped ticking after " << ticks.load();
    EXPECT_EQ(kf::ServingThreads::count(), 0);
    EXPECT_EQ(kf::BlockingPool::threads(), 0);
    kf::ServingThreads::setCount(0);
    kf::BlockingPool::setCount(0);
}

TEST(BlockingPool, OffACoroutineTheCallRunsOnTheCaller) {
    const auto me = std::this_thread::get_id();
    EXPECT_EQ(kf::BlockingPool::call([&] { return std::this_thread::get_id() == me; }), true);
}

TEST(StackPool, StacksAreReusedAndTheirDeepestUseIsMeasured) {
    kf::StackPool pool(64 * 1024);
    kf::Stack a = pool.take();
    EXPECT_EQ(a.size, 64u * 1024);
    pool.give(a);
    kf::Stack b = pool.take();
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(pool.mapped(), 1u);
    // Measured from the top down to the lowest byte written.
    static_cast<char*>(b.top)[-10000] = 7;
    pool.give(b);
    EXPECT_GE(pool.deepest(), 10000u);
    EXPECT_LT(pool.deepest(), 10000u + 8);
}

class StackPoolDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "faults on purpose; ThreadSanitizer stands in the way of the signal";
#endif
    }
};

TEST_F(StackPoolDeathTest, TheByteBelowAStackIsItsGuardPageAndFaults) {
    kf::StackPool pool(64 * 1024);
    kf::Stack s = pool.take();
    char* lowest = static_cast<char*>(s.top) - s.size;
    lowest[0] = 1;
    EXPECT_DEATH({ lowest[-1] = 1; }, "");
    lowest[0] = 0;
    pool.give(s);
}

#ifdef KV_ROAD_LOCK_CHECK
TEST(RoadLockDeathTest, ParkingWithARoadLockHeldEndsTheProcess) {
    EXPECT_DEATH(
        {
            kf::Loop loop;
            kf::RoadMutex m;
            loop.spawn([&] {
                std::lock_guard<kf::RoadMutex> hold(m);
                kf::park(1);
            });
            loop.stop();
            loop.run();
        },
        "road lock\\(s\\) held across a wait");
}

TEST(RoadLock, LocksTakenAndGivenBetweenWaitsPass) {
    LoopThread lt;
    std::atomic<bool> done{false};
    kf::RoadMutex m;
    lt.loop.spawn([&] {
        for (int i = 0; i < 3; ++i) {
            { std::lock_guard<kf::RoadMutex> hold(m); }
            kf::park(1);
        }
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
}
#endif

TEST(ServingThreads, OnePerCoreTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int32_t pinned = kf::ServingThreads::configuredCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(kf::ServingThreads::configuredCount(), CPU_COUNT(&saved));
}
