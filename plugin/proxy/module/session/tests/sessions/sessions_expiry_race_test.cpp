// Request threads change what the cache's sweep reads of the sessions they
// hold without their session lock: the time-outs (a reauthentication sets or
// extends the lifetime, the module resets the idle time-out) and the
// identifier (authentication data imported from elsewhere), which the sweep
// reads when it takes an ended session out of the identifier table. Run
// under ThreadSanitizer too, where an unguarded field shows as a race.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"

namespace {

using zkntest::SessionWorld;

TEST(SessionExpiryRace, ReauthenticationMovesTheLifetimeWhileTheSweepReadsIt) {
    SessionWorld& world = SessionWorld::get();
    constexpr unsigned kSessions = 32;
    constexpr int kWorkers = 4;
    constexpr int kRounds = 4000;
    ZKNSessionCache cache;
    ASSERT_EQ(cache.initialize(nullptr, 600, 3600, 7, 2 * kSessions, 4), 0u);
    const long start = world.now();
    for (unsigned n = 0; n < kSessions; ++n) {
        ZKNSession* s = world.make(false);
        ASSERT_EQ(cache.put(new ZKNIntSessionKey(n), s), 0u);
        s->setLifetimeExpirationTime(start + 1000);
        s->unlock();
    }
    const int endedBefore = world.ended;

    std::atomic<int> working{kWorkers};
    std::atomic<long> sweeps{0};
    std::thread sweeper([&] {
        // Sweeps back to back for as long as the requests run; nothing is
        // due, so every pass only reads the expirations.
        while (working.load() > 0) {
            cache.checkTimeouts(world.now());
            ++sweeps;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ZKNIntSessionKey key(static_cast<unsigned>(i + t) % kSessions);
                ZKNSessionRef ref;
                if (cache.get(&key, &ref) != 0) continue;
                ZKNSession* s = ref.getSession();
                switch (i % 3) {
                case 0:  // a reauthentication that restarts the lifetime
                    s->setLifetimeExpirationTime(start + 2000 + i % 2);
                    break;
                case 1:  // the reauthentication grace, once per session
                    s->setReauthGrace(5000);
                    break;
                default:  // the module gives the session the cache's limits again
                    cache.resetTimeouts(s);
                    break;
                }
            }
            --working;
        });
    for (auto& w : workers) w.join();
    sweeper.join();
    EXPECT_GT(sweeps.load(), 0);

    EXPECT_EQ(world.ended, endedBefore) << "a sweep ended a session whose lifetime only moved ahead";
    for (unsigned n = 0; n < kSessions; ++n) {
        ZKNIntSessionKey key(n);
        ZKNSessionRef ref;
        ASSERT_EQ(cache.get(&key, &ref), 0u) << n;
        EXPECT_GE(ref.getSession()->getLifetimeExpirationTime(), start + 1000) << n;
        EXPECT_EQ(ref.getSession()->getIdleTimeout(), 600) << n;
    }
    // The values the requests left are the ones the sweep acts on.
    cache.checkTimeouts(start + 6000);
    for (unsigned n = 0; n < kSessions; ++n) {
        ZKNIntSessionKey key(n);
        ZKNSessionRef ref;
        EXPECT_NE(cache.get(&key, &ref), 0u) << n;
    }
    EXPECT_EQ(world.ended, endedBefore + static_cast<int>(kSessions));
    cache.shutdown();
}

TEST(SessionExpiryRace, ImportedIdentifiersWhileTheSweepEndsTheirSessions) {
    SessionWorld& world = SessionWorld::get();
    constexpr unsigned kKeys = 16;
    constexpr int kWorkers = 4;
    constexpr int kRounds = 1500;
    ZKNSessionCache cache;
    ASSERT_EQ(cache.initialize(nullptr, 600, 3600, 5, 2 * kKeys, 4), 0u);
    std::atomic<int> working{kWorkers};
    std::thread sweeper([&] {
        while (working.load() > 0) cache.checkTimeouts(world.now());
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const unsigned n = static_cast<unsigned>(i * kWorkers + t) % kKeys;
                ZKNIntSessionKey key(n);
                ZKNSessionRef ref;
                if (cache.get(&key, &ref) != 0) {
                    ZKNSession* s = world.make(false);
                    ZKNStringRef id;
                    s->getSessionID(&id);
                    if (cache.put(new ZKNIntSessionKey(n), s) == 0) ref.setSession(s);
                    continue;
                }
                // Due at once: the sweep ends it, and takes it out of the
                // table, while this request still gives it another name.
                ZKNSession* s = ref.getSession();
                s->setExpirationTime(1);
                ZKNSessionAuthData other;
                const std::string name = "imported-" + std::to_string(t) + "-" + std::to_string(i);
                other.setSessionID(ZKNStringRef(name.c_str()));
                EXPECT_EQ(s->setSessionData(ZKNSession::keyAuthData, &other, false), 0u);
            }
            --working;
        });
    for (auto& w : workers) w.join();
    sweeper.join();
    // Every session is due by now: once the sweep has ended them all,
    // nobody is found under any name the requests gave.
    for (int pass = 0; pass < 3; ++pass) cache.checkTimeouts(world.now() + 10000);
    for (int t = 0; t < kWorkers; ++t)
        for (int i = 0; i < kRounds; i += 97) {
            const std::string name = "imported-" + std::to_string(t) + "-" + std::to_string(i);
            ZKNSession* found = nullptr;
            EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(name.c_str()), &found), DVZIC0384E) << name;
        }
    cache.shutdown();
}

}  // namespace
