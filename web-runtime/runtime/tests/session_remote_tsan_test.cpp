// The remote session cache under load from every kind of thread at once:
// request threads of two proxies finding, changing and releasing the same
// sessions, the broadcast threads applying the other proxy's changes, and
// the front caches' time-out threads ending idle copies. Run under
// ThreadSanitizer too.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session_remote_support.h"
#include "wns_msgs.h"
#include "wsi_msgs.h"
#include "wds_msgs.h"

namespace {

using namespace remotetest;

std::string cookieOf(KXCacheKey* key) {
    ZUTF8String_7_0_0 text;
    key->getCookieFromKey(&text);
    return text.getChars();
}

constexpr long kRounds = 500;

TEST(RemoteCacheThreads, RequestBroadcastAndTimeOutThreadsAtOnce) {
    setUpRemote();
    kvtest::MessageCapture::get();
    dvwsoap_timing::setForTests(100, 100);
    RemoteWorld world;
    ASSERT_TRUE(world.server->started());
    auto make = [&](const char* replica, int inactivity) {
        KXRemoteCacheConfig config = world.config(replica);
        config.inactivityTimeout = inactivity;
        config.flushInterval = 1;
        unsigned long status = 0;
        return std::unique_ptr<KXRemoteCache>(KXRemoteCache::makeRemoteCache(&config, &status));
    };
    // A's copies unused for a second go (its time-out thread works, and the
    // next find reads the session again); B keeps its copies, so the server
    // keeps the sessions.
    std::unique_ptr<KXRemoteCache> a = make("proxy-a", 1);
    std::unique_ptr<KXRemoteCache> b = make("proxy-b", 600);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    std::vector<std::string> cookies;
    for (int i = 0; i < 6; ++i) {
        unsigned long status = 0;
        std::unique_ptr<KXCacheKey> key(a->getNewKey("default", &status));
        key->initKey(2, nullptr, 0, &status);
        key->setCacheIndex(1);
        auto* entry = new RemoteEntry();
        entry->setOwner(("user" + std::to_string(i)).c_str());
        a->addEntry(key.get(), entry, 0, &status);
        KXCacheEntry* held = entry;
        a->maintainSessionPolicy(&held, &status);
        ASSERT_EQ(status, 0u);
        KXCacheKey* fresh = nullptr;
        a->unlockEntry(entry, &fresh, &status);
        ASSERT_NE(fresh, nullptr);
        cookies.push_back(cookieOf(fresh));
        delete fresh;
        std::unique_ptr<KXCacheKey> atB(b->getNewKey("default", &status));
        atB->initKeyFromCookie(cookies.back().c_str(), &status);
        KXCacheEntry* found = nullptr;
        b->findEntry(atB.get(), KXCache::EXTEND_BOTH, &found, &status);
        ASSERT_NE(found, nullptr);
        b->unlockEntry(found, nullptr, &status);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<long> rounds{0};
    auto worker = [&](KXRemoteCache* cache, unsigned seed) {
        std::mt19937 random(seed);
        while (!stop.load()) {
            const std::string& cookie = cookies[random() % cookies.size()];
            unsigned long status = 0;
            std::unique_ptr<KXCacheKey> key(cache->getNewKey("default", &status));
            if (key == nullptr) continue;
            key->initKeyFromCookie(cookie.c_str(), &status);
            KXCacheEntry* found = nullptr;
            cache->findEntry(key.get(), KXCache::EXTEND_BOTH, &found, &status);
            if (found == nullptr) {
                // A copy that idled out at A is not read back at that find
                // (the next one reads it from the server).
                if (status != QNFNS1052W) ++unexpected;
                continue;
            }
            auto* entry = static_cast<RemoteEntry*>(found);
            if (random() % 3 == 0) entry->setCount(std::to_string(random() % 1000).c_str());
            KXCacheKey* fresh = nullptr;
            cache->unlockEntry(entry, &fresh, &status);
            delete fresh;
            // Two proxies changing one session: one may be out of date.
            if (status != 0 && status != WMPSI0309W && status != QNFDS0318I) ++unexpected;
            ++rounds;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 4; ++i) threads.emplace_back(worker, a.get(), i + 1);
    for (unsigned i = 0; i < 2; ++i) threads.emplace_back(worker, b.get(), i + 11);
    // A good many rounds of all the threads together (a fraction of a
    // second here, longer under ThreadSanitizer or on a loaded machine).
    EXPECT_TRUE(eventually([&] { return rounds.load() >= kRounds; }, 120000)) << rounds.load() << " rounds";
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    // Idle copies are ended by the time-out threads once unused.
    EXPECT_TRUE(eventually([&] { return world.server->count("idleTimeout") > 0; }, 60000));
    a.reset();
    b.reset();
    dvwsoap_timing::setForTests(0, 0);
}

}  // namespace
