// Threads racing on sessions: request threads on one session cache while a
// sweeper ends sessions every second, and look-ups by identifier racing the
// destruction of the sessions they find. Also run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"

namespace {

using zkntest::SessionWorld;

// Fifteen workers get, put and remove sessions under random keys for 2.5 seconds while one thread
// sweeps. Afterwards repeated sweeps must empty the cache, which fails if a session was lost or is
// still held.
TEST(SessionRace, FifteenThreadsOnOneCacheWithASweepEverySecond) {
    SessionWorld& world = SessionWorld::get();
    ZKNSessionCache cache;
    ASSERT_EQ(cache.initialize(nullptr, 1, 3, 51, 2000, 50), 0u);
    std::atomic<bool> stop{false};
    std::atomic<long> found{0}, stored{0};
    std::thread sweeper([&] {
        while (!stop) {
            // Ten short sleeps instead of one long one, so the thread notices stop within about
            // 100 ms.
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Far enough ahead that sessions really expire during the run.
            cache.checkTimeouts(world.now() + 2);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 15; ++t)
        workers.emplace_back([&, t] {
            // One generator per thread, since std::mt19937 may not be shared unguarded. The fixed
            // seeds repeat each thread's random numbers, though not the interleaving.
            std::mt19937 random(static_cast<unsigned>(t));
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
            while (std::chrono::steady_clock::now() < end) {
                const unsigned n = random() % 3000;
                ZKNIntSessionKey key(n);
                // Declared inside the loop, so the session it holds is given up at the end of each
                // turn.
                ZKNSessionRef ref;
                if (cache.get(&key, &ref) == 0) {
                    ++found;
                    ref.getSession()->setAuthnLevel(n);  // work under the session lock
                    if (random() % 50 == 0) {
                        bool restored = false;
                        // Given up first, so this thread does not hold the session while the cache
                        // removes it. Another thread may get to the key in between, so the result
                        // of remove is not checked.
                        ref.releaseSession();
                        cache.remove(&key, &restored);
                    }
                } else {
                    ZKNSession* s = world.make(false);
                    // About one new session in four keeps the session already under its key set
                    // aside, which builds the chains unwound at the end.
                    if (random() % 4 == 0) s->setStorageMode(ZKNSession::zkn_storage_keep_prior);
                    if (cache.put(new ZKNIntSessionKey(n), s) == 0) {
                        ++stored;
                        ZKNStringRef id;
                        s->getSessionID(&id);
                        // A successful put leaves the session held by this thread; the reference
                        // takes over that hold and releases it.
                        ref.setSession(s);
                    }
                }
            }
        });
    for (auto& w : workers) w.join();
    // Set only after the workers have finished, so sweeps go on for the whole load.
    stop = true;
    sweeper.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_GT(stored.load(), 0);
    // A session that ends brings back the one it had set aside, with a
    // fresh expiry: each pass ends one level of such chains.
    int left = 0;
    for (int pass = 0; pass < 20; ++pass) {
        cache.checkTimeouts(world.now() + 10);
        left = 0;
        for (int b = 0; b < cache.bucketCount(); ++b) {
            // Sessions in use count too, so a hold that was never released keeps left above zero.
            left += cache.bucket(b)->count() + cache.bucket(b)->inUseCount();
            EXPECT_LE(cache.bucket(b)->count(), cache.bucket(b)->capacity() + 1);
        }
        if (left == 0) break;
    }
    EXPECT_EQ(left, 0) << "every session expired and nothing holds one";
    cache.shutdown();
}

TEST(SessionRace, LocateRacingDestroy) {
    SessionWorld& world = SessionWorld::get();
    for (int round = 0; round < 200; ++round) {
        ZKNSession* s = world.make(false);
        ZKNStringRef idRef;
        ASSERT_EQ(s->getSessionID(&idRef), 0u);
        // The test's own copy, because look-ups still use the identifier after the session is
        // destroyed.
        const std::string id(idRef.getData(), static_cast<size_t>(idRef.getLen()));
        ZKNSessionRef owner;
        ASSERT_EQ(s->lock(true), 0u);
        owner.setSession(s);
        std::atomic<int> go{0};
        std::vector<std::thread> finders;
        for (int f = 0; f < 4; ++f)
            finders.emplace_back([&] {
                // Counted just before the look-up; the main thread destroys the session only once
                // all four finders are here, so the look-ups and the destruction overlap.
                ++go;
                ZKNSession* out = nullptr;
                uint32_t rc = ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out);
                // Two outcomes are allowed: the very session, locked and still usable, or not
                // found.
                if (rc == 0) {
                    EXPECT_EQ(out, s);
                    out->unlock();
                } else {
                    EXPECT_EQ(rc, DVZIC0384E);
                }
            });
        while (go < 4) std::this_thread::yield();
        owner.destroySession();
        // The finders refer to this round's locals, so they must end before the round does.
        for (auto& f : finders) f.join();
        ZKNSession* out = nullptr;
        EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out), DVZIC0384E);
    }
}

}  // namespace
