// The line of a junction's worker share on its own: requests over the
// share wait, get in in the order they came, never exceed the share, and
// are never left asleep while a place is free (the waiters' own re-look is
// set to an hour here, so progress comes from the hand-on alone).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "junctions/JunctionPlaceQueue.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/parker.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "running_max.h"

namespace {

constexpr int kHourMs = 3600 * 1000;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

const std::function<bool()> kAlways = [] { return true; };
const std::function<bool()> kNever = [] { return false; };

struct Load {
    const char* name;
    int64_t leaseUs;
    int threads;
    // Threads of the second half ask for one place less (a smaller pool).
    bool twoPools;
};

void PrintTo(const Load& load, std::ostream* out) { *out << load.name; }

class PlaceQueueLoad : public ::testing::TestWithParam<Load> {};

// Many more requests than places, each leaving at once: every one gets in,
// never more than the share inside, and the line ends empty. A wake-up
// missed would leave a waiter asleep for its hour-long re-look.
TEST_P(PlaceQueueLoad, EveryRequestGetsInWithinTheShareWithoutReLooks) {
    const Load load = GetParam();
    constexpr int32_t kPlaces = 4;
    constexpr int kRequests = 1500;
    struct State {
        explicit State(int64_t lease) : line(lease) {}
        JunctionPlaceQueue line;
        std::atomic<int32_t> inside{0};
        std::atomic<int32_t> most{0};
        std::atomic<int> admitted{0};
        std::atomic<int> refused{0};
        std::atomic<int> finished{0};
        std::atomic<bool> go{false};
        std::atomic<int> overOwnShare{0};
        std::atomic<int32_t> longestLine{0};
    };
    auto state = std::make_shared<State>(load.leaseUs);
    for (int t = 0; t < load.threads; ++t) {
        const int32_t limit = load.twoPools && t >= load.threads / 2 ? kPlaces - 1 : kPlaces;
        std::thread([state, limit] {
            while (!state->go.load()) std::this_thread::yield();
            for (int i = 0; i < kRequests; ++i) {
                int32_t count = 0;
                if (!state->line.enter(limit, kAlways, kHourMs, &count)) {
                    state->refused.fetch_add(1);
                    continue;
                }
                if (count < 1 || count > limit) state->overOwnShare.fetch_add(1);
                jctfw::raiseTo(state->most, state->inside.fetch_add(1) + 1);
                // Held until others queue behind (or a little while).
                for (int k = 0; k < 20 && state->line.waiting() == 0; ++k) std::this_thread::yield();
                jctfw::raiseTo(state->longestLine, state->line.waiting());
                state->inside.fetch_sub(1);
                state->admitted.fetch_add(1);
                state->line.leave();
            }
            state->finished.fetch_add(1);
        }).detach();
    }
    state->go = true;
    const int threads = load.threads;
    // On failure the threads stay behind, asleep, holding only `state`.
    ASSERT_TRUE(waitFor([&] { return state->finished.load() == threads; }, std::chrono::seconds(300)))
        << state->admitted.load() << " of " << threads * kRequests << " got in; " << state->line.waiting()
        << " asleep in line with " << state->line.serving() << " of " << kPlaces << " places taken";
    EXPECT_EQ(state->refused.load(), 0);
    EXPECT_EQ(state->admitted.load(), threads * kRequests);
    EXPECT_LE(state->most.load(), kPlaces);
    EXPECT_EQ(state->overOwnShare.load(), 0) << "let in past its own pool's share";
    EXPECT_EQ(state->line.serving(), 0u);
    EXPECT_EQ(state->line.waiting(), 0);
    EXPECT_EQ(state->line.handedOn(), 0);
    EXPECT_EQ(state->line.waitingForPlace(), 0) << "a waiter left counted: no request gets in without the lock";
    EXPECT_GT(state->longestLine.load(), 0) << "nobody had to wait: the run showed nothing";
}

INSTANTIATE_TEST_SUITE_P(Leases, PlaceQueueLoad,
                         ::testing::Values(Load{"LapsingAtOnce", 0, 12, false},
                                           Load{"Default", JunctionPlaceQueue::kDefaultLeaseUs, 12, false},
                                           Load{"NeverLapsing", int64_t{3600} * 1000 * 1000, 12, false},
                                           Load{"TwoPools", JunctionPlaceQueue::kDefaultLeaseUs, 12, true},
                                           Load{"TwoPoolsLapsingAtOnce", 0, 12, true}),
                         [](const ::testing::TestParamInfo<Load>& info) { return std::string(info.param.name); });

// Waiters that joined the line one after another get in in that order,
// each place passing from the one that leaves to the next in line.
TEST(PlaceQueue, WaitersGetInInTheOrderTheyJoinedTheLine) {
    JunctionPlaceQueue line;
    ASSERT_TRUE(line.enter(1, kAlways));
    constexpr int kWaiters = 8;
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            ASSERT_TRUE(line.enter(1, kAlways, kHourMs));
            {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
            }
            line.leave();
        });
        ASSERT_TRUE(waitFor([&] { return line.waiting() == i + 1; })) << "waiter " << i << " in line";
    }
    line.leave();
    for (auto& w : waiters) w.join();
    std::vector<int> expected;
    for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(line.serving(), 0u);
}

// A place given back while a request waits is that waiter's: a request
// that arrives at that moment finds no free place, whether or not the
// waiter's thread has run yet.
TEST(PlaceQueue, APlaceHandedToAWaiterIsNotTakenByANewcomer) {
    JunctionPlaceQueue line(int64_t{3600} * 1000 * 1000);
    ASSERT_TRUE(line.enter(2, kAlways));
    ASSERT_TRUE(line.enter(2, kAlways));
    std::atomic<bool> in{false};
    std::thread waiter([&] {
        ASSERT_TRUE(line.enter(2, kAlways, kHourMs));
        in = true;
    });
    ASSERT_TRUE(waitFor([&] { return line.waiting() == 1; }));
    line.leave();
    EXPECT_FALSE(line.enter(2, kNever)) << "a newcomer took the waiter's place";
    ASSERT_TRUE(waitFor([&] { return in.load(); }));
    waiter.join();
    EXPECT_EQ(line.serving(), 2u);
    EXPECT_EQ(line.waiting(), 0);
    EXPECT_EQ(line.handedOn(), 0);
    // With nobody waiting, a place given back is free for anyone.
    line.leave();
    int32_t count = 0;
    EXPECT_TRUE(line.enter(2, kNever, 20, &count));
    EXPECT_EQ(count, 2);
    line.leave();
    line.leave();
    EXPECT_EQ(line.serving(), 0u);
}

// A request over the share takes the line's lock twice: once to join the
// line, once in the hand-on of the place it gets; it takes that place up
// without the lock, whether it waits as a thread or as a coroutine on a
// serving thread of its own.
class PlaceQueueLockTakes : public ::testing::TestWithParam<bool> {};

TEST_P(PlaceQueueLockTakes, ARequestOverTheShareTakesTheLockToJoinAndInTheHandOnOnly) {
    const bool coroutine = GetParam();
    JunctionPlaceQueue line(int64_t{3600} * 1000 * 1000);
    ASSERT_TRUE(line.enter(1, kAlways));
    EXPECT_EQ(line.lockTakes(), 0u) << "a request within the share took the lock";
    std::atomic<bool> in{false};
    std::atomic<int32_t> count{0};
    const auto waiter = [&] {
        int32_t c = 0;
        if (line.enter(1, kAlways, kHourMs, &c)) count = c;
        in = true;
    };
    std::thread thread;
    if (coroutine) {
        kv::fiber::ServingThreads::setCount(1);
        kv::fiber::ServingThreads::acquire();
        kv::fiber::ServingThreads::spawn(waiter);
    } else {
        thread = std::thread(waiter);
    }
    ASSERT_TRUE(waitFor([&] { return line.waiting() == 1; }));
    EXPECT_EQ(line.lockTakes(), 1u);
    line.leave();
    ASSERT_TRUE(waitFor([&] { return in.load(); }));
    if (coroutine) {
        kv::fiber::ServingThreads::release();
        kv::fiber::ServingThreads::setCount(0);
    } else {
        thread.join();
    }
    EXPECT_EQ(count.load(), 1);
    EXPECT_EQ(line.lockTakes(), 2u) << "the waiter took the lock to take its place up";
    EXPECT_EQ(line.joined(), 1u);
    EXPECT_EQ(line.waiting(), 0);
    EXPECT_EQ(line.handedOn(), 0);
    line.leave();
    EXPECT_EQ(line.serving(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Waiters, PlaceQueueLockTakes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Coroutine" : "Thread");
                         });

// A place handed to a waiter whose serving thread is busy lapses: the
// first request that comes takes it, once; the next place is kept for the
// waiter however long its thread stays busy, and the waiter, run at last,
// takes that one up (the record a newcomer reached is still the line's).
TEST(PlaceQueue, ALapsedPlaceIsTakenFromABusyWaiterOnceAndTheNextIsKeptForIt) {
    JunctionPlaceQueue line(0);
    kv::fiber::ServingThreads::setCount(1);
    kv::fiber::ServingThreads::acquire();
    ASSERT_TRUE(line.enter(1, kAlways));
    std::atomic<bool> busy{true}, in{false}, spinning{false};
    std::atomic<int32_t> count{0};
    kv::fiber::ServingThreads::spawn([&] {
        int32_t c = 0;
        if (line.enter(1, kAlways, kHourMs, &c)) count = c;
        in = true;
        line.leave();
    });
    ASSERT_TRUE(waitFor([&] { return line.waiting() == 1; }));
    // The waiter's thread runs another request that does not let go.
    kv::fiber::ServingThreads::spawn([&] {
        spinning = true;
        while (busy.load()) std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor([&] { return spinning.load(); }));
    line.leave();
    EXPECT_EQ(line.handedOn(), 1);
    int32_t c = 0;
    ASSERT_TRUE(line.enter(1, kAlways, kHourMs, &c)) << "the lapsed place was not taken";
    EXPECT_EQ(c, 1);
    EXPECT_EQ(line.handedOn(), 0);
    EXPECT_EQ(line.waitingForPlace(), 1) << "the waiter is back in line";
    line.leave();
    EXPECT_EQ(line.handedOn(), 1);
    int looks = 0;
    EXPECT_FALSE(line.enter(1, [&looks] { return looks++ == 0; }, 1)) << "the waiter lost a second place";
    EXPECT_EQ(line.handedOn(), 1);
    busy = false;
    ASSERT_TRUE(waitFor([&] { return in.load(); }));
    EXPECT_EQ(count.load(), 1);
    ASSERT_TRUE(waitFor([&] { return line.serving() == 0; }));
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    EXPECT_EQ(line.waiting(), 0);
    EXPECT_EQ(line.handedOn(), 0);
    EXPECT_EQ(line.waitingForPlace(), 0);
}

// A request that will not wait (its junction stopped answering) takes a
// free place or none, at once.
TEST(PlaceQueue, ARequestThatWillNotWaitTakesOnlyAFreePlace) {
    JunctionPlaceQueue line;
    int32_t count = 0;
    ASSERT_TRUE(line.enter(2, kNever, kHourMs, &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(line.enter(2, kNever, kHourMs, &count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(line.enter(2, kNever, kHourMs));
    EXPECT_EQ(line.serving(), 2u) << "a refused request changes no count";
    EXPECT_EQ(line.waiting(), 0);
    line.leave();
    line.leave();
}

// A share of one place and fifty requests, each holding its place across
// a wait, as coroutines on two serving threads: they are served one after
// another in the order they lined up, and no serving thread ever sleeps
// (the line parks the coroutines; a sleeping thread would stall the
// holder's resumption on that thread).
TEST(PlaceQueue, AShareOfOneServesFiftyCoroutinesOneAfterAnotherWithNoThreadAsleep) {
    kv::fiber::ServingThreads::setCount(2);
    kv::fiber::ServingThreads::acquire();
    const uint64_t sleepsBefore = kv::fiber::serving_thread_sleeps();
    // A lease of an hour: a place handed on is never taken by a newcomer,
    // so the order is the line's alone.
    JunctionPlaceQueue line(int64_t{3600} * 1000 * 1000);
    std::atomic<int32_t> inside{0}, most{0};
    std::atomic<int> done{0}, entered{0};
    std::mutex orderMutex;
    std::vector<int> order;
    constexpr int kRequests = 50;
    for (int i = 0; i < kRequests; ++i) {
        kv::fiber::ServingThreads::spawn([&, i] {
            // Each comes once the one before it is in line or inside.
            while (entered.load() + line.waiting() < i) kv::fiber::sleep_ms(1);
            ASSERT_TRUE(line.enter(1, kAlways, kHourMs));
            entered.fetch_add(1);
            jctfw::raiseTo(most, inside.fetch_add(1) + 1);
            {
                std::lock_guard<std::mutex> hold(orderMutex);
                order.push_back(i);
            }
            kv::fiber::sleep_ms(2);  // the request's back end
            inside.fetch_sub(1);
            line.leave();
            done.fetch_add(1);
        });
    }
    EXPECT_TRUE(waitFor([&] { return done.load() == kRequests; }));
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    EXPECT_EQ(most.load(), 1);
    ASSERT_EQ(order.size(), static_cast<size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(kv::fiber::serving_thread_sleeps(), sleepsBefore);
    EXPECT_EQ(line.serving(), 0u);
}

struct OwnThreadCase {
    const char* name;
    // The serving thread (0 or 1) of each waiter, in the order they line up.
    std::vector<int> threads;
    // The waiter the place given back on thread 0 goes to.
    int firstIn;
};

void PrintTo(const OwnThreadCase& c, std::ostream* out) { *out << c.name; }

class PlaceQueueOwnThread : public ::testing::TestWithParam<OwnThreadCase> {};

// A share of two, both places held, waiters lining up on two serving
// threads. A place given back by a coroutine of thread 0 goes to thread
// 0's first waiter when it came less than a share (two) after the first in
// line, to the first in line otherwise; one given back off the serving
// threads goes to the first in line. Every waiter gets in at the end.
TEST_P(PlaceQueueOwnThread, APlaceGoesToTheGiversThreadOnlyWithinAShareOfTheFirst) {
    const OwnThreadCase c = GetParam();
    kv::fiber::ServingThreads::setCount(2);
    kv::fiber::ServingThreads::acquire();
    JunctionPlaceQueue line(int64_t{3600} * 1000 * 1000);
    ASSERT_TRUE(line.enter(2, kAlways));
    ASSERT_TRUE(line.enter(2, kAlways));
    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<bool> goOn{false};
    std::atomic<int> done{0};
    const int waiters = static_cast<int>(c.threads.size());
    for (int i = 0; i < waiters; ++i) {
        kv::fiber::ServingThreads::loop(c.threads[static_cast<size_t>(i)])->spawn([&, i] {
            ASSERT_TRUE(line.enter(2, kAlways, kHourMs));
            {
                std::lock_guard<std::mutex> hold(orderMutex);
                order.push_back(i);
            }
            while (!goOn.load()) kv::fiber::sleep_ms(1);
            line.leave();
            done.fetch_add(1);
        });
        ASSERT_TRUE(waitFor([&] { return line.waiting() == i + 1; })) << "waiter " << i << " in line";
    }
    kv::fiber::ServingThreads::loop(0)->spawn([&] { line.leave(); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(orderMutex);
        return !order.empty();
    }));
    line.leave();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(orderMutex);
        return order.size() == 2;
    }));
    goOn.store(true);
    const bool finished = waitFor([&] { return done.load() == waiters; });
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    ASSERT_TRUE(finished);
    ASSERT_EQ(order.size(), static_cast<size_t>(waiters));
    EXPECT_EQ(order[0], c.firstIn);
    EXPECT_EQ(order[1], c.firstIn == 0 ? 1 : 0) << "the place given back off the serving threads goes to the first in line";
    EXPECT_EQ(line.serving(), 0u);
    EXPECT_EQ(line.waiting(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, PlaceQueueOwnThread,
                         ::testing::Values(OwnThreadCase{"OwnWaiterNextBehindTheFirst", {1, 0}, 1},
                                           OwnThreadCase{"OwnWaiterFirstInLine", {0, 1}, 0},
                                           OwnThreadCase{"OwnWaiterAShareBehindTheFirst", {1, 1, 0}, 0}),
                         [](const ::testing::TestParamInfo<OwnThreadCase>& info) {
                             return std::string(info.param.name);
                         });

struct CoroutineLoad {
    const char* name;
    int threads;   // serving threads
    int32_t places;
    int requests;  // coroutines, each making kRounds requests
    // Coroutines of every other one ask for one place less (a smaller pool).
    bool twoPools;
    // Every third coroutine gives up waiting after its first look in line
    // (its junction stopped answering): it takes a place free then or is
    // refused, and the place it was first for passes on.
    bool someGiveUp;
};

void PrintTo(const CoroutineLoad& load, std::ostream* out) { *out << load.name; }

class PlaceQueueCoroutines : public ::testing::TestWithParam<CoroutineLoad> {};

// Requests as the road runs them: coroutines on serving threads, holding
// their place across a park (their back end). However they wait, give up
// and get in, never more than a pool's share is inside, every request that
// keeps waiting gets in without its own re-look (an hour), no serving
// thread sleeps, and the share ends with no place taken and nobody in line.
TEST_P(PlaceQueueCoroutines, WithinTheShareAndEveryPatientRequestGetsIn) {
    const CoroutineLoad load = GetParam();
    constexpr int kRounds = 4;
    kv::fiber::ServingThreads::setCount(load.threads);
    kv::fiber::ServingThreads::acquire();
    const uint64_t sleepsBefore = kv::fiber::serving_thread_sleeps();
    JunctionPlaceQueue line;
    std::atomic<int32_t> inside{0}, most{0}, longestLine{0};
    std::atomic<int> admitted{0}, refused{0}, patientRefused{0}, overOwnShare{0}, done{0};
    for (int i = 0; i < load.requests; ++i) {
        const int32_t limit = load.twoPools && i % 2 == 1 ? load.places - 1 : load.places;
        const bool givesUp = load.someGiveUp && i % 3 == 2;
        kv::fiber::ServingThreads::spawn([&, limit, givesUp] {
            for (int r = 0; r < kRounds; ++r) {
                int looks = 0;
                const auto keepWaiting = [&looks, givesUp] { return !givesUp || looks++ == 0; };
                int32_t count = 0;
                if (!line.enter(limit, keepWaiting, givesUp ? 1 : kHourMs, &count)) {
                    refused.fetch_add(1);
                    if (!givesUp) patientRefused.fetch_add(1);
                    continue;
                }
                if (count < 1 || count > limit) overOwnShare.fetch_add(1);
                jctfw::raiseTo(most, inside.fetch_add(1) + 1);
                jctfw::raiseTo(longestLine, line.waiting());
                kv::fiber::sleep_ms(1);  // the request's back end
                inside.fetch_sub(1);
                admitted.fetch_add(1);
                line.leave();
            }
            done.fetch_add(1);
        });
    }
    const bool finished = waitFor([&] { return done.load() == load.requests; }, std::chrono::seconds(300));
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    ASSERT_TRUE(finished) << admitted.load() << " got in, " << refused.load() << " refused; "
                          << line.waiting() << " in line with " << line.serving() << " places taken";
    EXPECT_EQ(admitted.load() + refused.load(), load.requests * kRounds);
    EXPECT_EQ(patientRefused.load(), 0);
    EXPECT_LE(most.load(), load.places);
    EXPECT_EQ(overOwnShare.load(), 0) << "let in past its own pool's share";
    EXPECT_EQ(kv::fiber::serving_thread_sleeps(), sleepsBefore);
    EXPECT_EQ(line.serving(), 0u);
    EXPECT_EQ(line.waiting(), 0);
    EXPECT_EQ(line.handedOn(), 0);
    EXPECT_EQ(line.waitingForPlace(), 0) << "a waiter left counted: no request gets in without the lock";
    EXPECT_GT(longestLine.load(), 0) << "nobody had to wait: the run showed nothing";
}

INSTANTIATE_TEST_SUITE_P(Shares, PlaceQueueCoroutines,
                         ::testing::Values(CoroutineLoad{"OneThreadShareOfThree", 1, 3, 60, false, false},
                                           CoroutineLoad{"FourThreadsShareOfEight", 4, 8, 200, false, false},
                                           CoroutineLoad{"FourThreadsTwoPools", 4, 8, 200, true, false},
                                           CoroutineLoad{"FourThreadsSomeGiveUp", 4, 8, 200, false, true},
                                           CoroutineLoad{"TwoPoolsSomeGiveUp", 4, 4, 120, true, true}),
                         [](const ::testing::TestParamInfo<CoroutineLoad>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
