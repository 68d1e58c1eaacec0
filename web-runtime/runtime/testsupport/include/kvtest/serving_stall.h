// Whether a call that waits for a slow peer holds up the other requests of
// its serving thread. With a single serving thread (and the blocking pool)
// the slow call runs on one request coroutine; once `held` says the peer
// has it (the request reached the peer, which keeps it), another request
// coroutine is started on the same thread. Then the test waits (a generous
// deadline) for that other request to be served, lets the peer go and waits
// for the slow call to end. A call that blocks its thread serves the other
// request only after it has ended, or never while the peer holds it.
//
//   const kvtest::StallOutcome o = kvtest::serveBesideAStall(
//       [&] { rc = callThatWaitsForThePeer(); },
//       [&] { return peer.heldBytes() > 0; }, [&] { peer.letGo(); });
//   EXPECT_TRUE(o.otherServedMeanwhile());
#ifndef KVTEST_SERVING_STALL_H
#define KVTEST_SERVING_STALL_H

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "kv/fiber/serving_threads.h"

namespace kvtest {

struct StallOutcome {
    bool held = false;         // the peer had the slow call
    bool otherServed = false;  // the other request ran to its end
    bool otherFirst = false;   // ... while the slow call still waited
    bool slowEnded = false;    // the slow call ended once let go
    bool otherServedMeanwhile() const { return held && otherServed && otherFirst && slowEnded; }
};

inline bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline StallOutcome serveBesideAStall(const std::function<void()>& slow, const std::function<bool()>& held,
                                      const std::function<void()>& letGo, int seconds = 60) {
    kv::fiber::ServingThreads::setCount(1);
    kv::fiber::ServingThreads::acquire();
    std::atomic<bool> slowDone{false};
    std::atomic<bool> otherDone{false};
    std::atomic<bool> otherFirst{false};
    StallOutcome out;
    kv::fiber::ServingThreads::spawn([&] {
        slow();
        slowDone = true;
    });
    out.held = waitUntil(held, seconds);
    kv::fiber::ServingThreads::spawn([&] {
        otherFirst = !slowDone.load();
        otherDone = true;
    });
    out.otherServed = waitUntil([&] { return otherDone.load(); }, seconds);
    letGo();
    out.slowEnded = waitUntil([&] { return slowDone.load() && otherDone.load(); }, seconds);
    out.otherFirst = otherFirst.load();
    // The loop ends once both coroutines have.
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    return out;
}

}  // namespace kvtest

#endif
