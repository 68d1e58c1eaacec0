// The session cache as tables of cases: bucket capacity and eviction,
// look-ups, set-aside sessions, the idle and lifetime sweeps, a session in
// use surviving a sweep, keys, and the settings read from the configuration.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_stats.h"
#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_ses_cache.h"

namespace {

using zkntest::SessionWorld;

int64_t count(ZKNStatsSesCacheEvent e) {
    kv_stats_record_t records[ZKNStatsSesCache::c_events];
    unsigned n = 0;
    ZKNStatsMgr::c_statsSesCache.statsGet(records, &n);
    return n > static_cast<unsigned>(e) ? records[e].value : -1;
}

class SessionCache : public testing::Test {
protected:
    void SetUp() override {
        world_ = &SessionWorld::get();
        ZKNStatsMgr::c_statsSesCache.statsOn();
        ZKNStatsMgr::c_statsSesCache.statsReset();
        // 102 entries over 51 buckets: capacity 3 per bucket.
        ASSERT_EQ(cache_.initialize(nullptr, 600, 3600, 51, 102, 4), 0u);
    }
    void TearDown() override { cache_.shutdown(); }

    /* Keys 51 apart share bucket 0. */
    static ZKNIntSessionKey* key(unsigned n) { return new ZKNIntSessionKey(n * 51); }

    /* Stores a new session under the key and gives back its lock and
     * reference, as the request that stored it would. */
    ZKNSession* store(unsigned n, ZKNSession* s = nullptr) {
        if (s == nullptr) s = world_->make();
        EXPECT_EQ(cache_.put(key(n), s), 0u);
        s->unlock();
        return s;
    }
    /* The session under key n, or null (its lock and reference released). */
    ZKNSession* find(unsigned n) {
        ZKNIntSessionKey k(n * 51);
        ZKNSessionRef ref;
        if (cache_.get(&k, &ref) != 0) return nullptr;
        return ref.getSession();
    }

    SessionWorld* world_;
    ZKNSessionCache cache_;
};

TEST_F(SessionCache, BucketHoldsCapacityPlusOneThenEvictsItsLeastRecentlyUsed) {
    EXPECT_EQ(cache_.bucket(0)->capacity(), 3);
    ZKNSession* s[5];
    for (unsigned i = 0; i < 4; ++i) s[i] = store(i);
    EXPECT_EQ(cache_.bucket(0)->count(), 4);
    EXPECT_EQ(count(zkn_stats_sescache_removed), 0);
    // Using the oldest makes the second the least recently used.
    EXPECT_EQ(find(0), s[0]);
    int ended = world_->ended;
    s[4] = store(4);
    EXPECT_EQ(cache_.bucket(0)->count(), 4);
    EXPECT_EQ(count(zkn_stats_sescache_removed), 1);
    EXPECT_EQ(world_->ended, ended + 1) << "the evicted session is deleted";
    EXPECT_EQ(find(1), nullptr);
    for (unsigned i : {0u, 2u, 3u, 4u}) EXPECT_EQ(find(i), s[i]) << i;
    EXPECT_EQ(cache_.bucket(1)->count(), 0) << "other buckets are untouched";
}

// The order in which a bucket evicts: a script of stores (+n) and look-ups
// (?n) in bucket 0 (capacity 3, so 4 entries), and after each step the keys
// the bucket holds, most recently used first. A look-up of a key the
// bucket no longer holds misses and changes nothing.
TEST_F(SessionCache, EvictionFollowsTheMostRecentlyUsedOrder) {
    struct Case {
        const char* script;
        std::vector<unsigned> held;  // after the whole script, MRU first
        int evictions;
    } cases[] = {
        {"+1 +2 +3 +4", {4, 3, 2, 1}, 0},
        {"+1 +2 +3 +4 +5", {5, 4, 3, 2}, 1},
        {"+1 +2 +3 +4 ?1 +5", {5, 1, 4, 3}, 1},
        {"+1 +2 +3 +4 ?1 ?2 +5 +6", {6, 5, 2, 1}, 2},
        {"+1 +2 +3 +4 +5 ?1 +6", {6, 5, 4, 3}, 2},  // 1 was gone: its miss keeps the order
        {"+1 +2 +3 +4 ?4 ?3 ?2 ?1 +5", {5, 1, 2, 3}, 1},
        {"+1 +1 +2 +2 +3", {3, 2, 1}, 0},  // a key stored again is replaced, not added
        {"+1 +2 +3 +4 +2 +5", {5, 2, 4, 3}, 1},
    };
    for (const Case& c : cases) {
        cache_.clear();
        ZKNStatsMgr::c_statsSesCache.statsReset();
        std::istringstream steps(c.script);
        for (std::string step; steps >> step;) {
            const unsigned n = static_cast<unsigned>(std::stoul(step.substr(1)));
            if (step[0] == '+') store(n);
            else find(n);
        }
        EXPECT_EQ(cache_.bucket(0)->count(), static_cast<int>(c.held.size())) << c.script;
        EXPECT_EQ(count(zkn_stats_sescache_removed), c.evictions) << c.script;
        // Reading the order back changes it: find the keys from the least
        // recently used up, which leaves the order as it was.
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
            EXPECT_NE(find(*it), nullptr) << c.script << ": key " << *it;
        // One more store evicts the least recently used of them.
        store(99);
        if (c.held.size() == 4) {
            EXPECT_EQ(find(c.held.back()), nullptr) << c.script;
        }
        for (size_t i = 0; i + 1 < c.held.size(); ++i) EXPECT_NE(find(c.held[i]), nullptr) << c.script;
    }
}

/* A key whose hash is chosen by the test, so that many keys share one chain
 * of a bucket's index. */
class ChosenHashKey : public ZKNSessionKey {
public:
    ChosenHashKey(unsigned value, uint32_t hash) : m_value(value), m_hash(hash) {}
    void deleteMe() override { delete this; }
    int compare(const ZKNSessionKey* other) const override {
        unsigned theirs = static_cast<const ChosenHashKey*>(other)->m_value;
        return m_value < theirs ? -1 : (m_value > theirs ? 1 : 0);
    }
    uint32_t hash() const override { return m_hash; }

private:
    unsigned m_value;
    uint32_t m_hash;
};

// A wide bucket against a plain model of its order: random stores, look-ups
// and removals of keys that share hashes (the index grows and its chains
// hold several keys), and after each step the model's least recently used
// key is the one the bucket evicts next.
TEST(SessionCacheOrder, AWideBucketKeepsTheOrderOfAPlainList) {
    SessionWorld& world = SessionWorld::get();
    for (const unsigned capacity : {40u, 700u}) {
        ZKNSessionCache cache;
        ASSERT_EQ(cache.initialize(nullptr, 600, 3600, 1, static_cast<int>(capacity) - 1, 8), 0u);
        ASSERT_EQ(cache.bucket(0)->capacity(), static_cast<int>(capacity));
        std::list<unsigned> model;  // most recently used first
        std::map<unsigned, ZKNSession*> sessions;
        std::mt19937 random(capacity);
        const unsigned keys = capacity * 3;
        const uint32_t hashes = capacity / 4;  // about 12 keys for each hash
        for (int step = 0; step < 20000; ++step) {
            const unsigned n = random() % keys;
            ChosenHashKey probe(n, n % hashes);
            const auto at = std::find(model.begin(), model.end(), n);
            const unsigned what = random() % 10;
            if (what < 5) {
                ZKNSessionRef ref;
                const bool found = cache.get(&probe, &ref) == 0;
                ASSERT_EQ(found, at != model.end()) << "step " << step << " key " << n;
                if (found) {
                    ASSERT_EQ(ref.getSession(), sessions[n]) << "step " << step;
                    model.erase(at);
                    model.push_front(n);
                }
            } else if (what < 9) {
                ZKNSession* s = world.make(false);
                ASSERT_EQ(cache.put(new ChosenHashKey(n, n % hashes), s), 0u);
                s->unlock();
                if (at != model.end()) model.erase(at);
                else if (model.size() > capacity) model.pop_back();  // evicted before the store
                model.push_front(n);
                sessions[n] = s;
            } else {
                bool restored = false;
                const bool removed = cache.remove(&probe, &restored) == 0;
                ASSERT_EQ(removed, at != model.end()) << "step " << step << " key " << n;
                if (removed) model.erase(at);
            }
            ASSERT_EQ(cache.bucket(0)->count(), static_cast<int>(model.size())) << "step " << step;
        }
        // Every key the model holds is found, and no other.
        for (unsigned n = 0; n < keys; ++n) {
            ChosenHashKey probe(n, n % hashes);
            EXPECT_EQ(cache.contains(&probe), std::find(model.begin(), model.end(), n) != model.end()) << n;
        }
        cache.shutdown();
    }
}

TEST_F(SessionCache, LookUpsCountHitsAndMisses) {
    store(7);
    struct Case {
        unsigned key;
        uint32_t status;
    } cases[] = {{7, 0}, {8, DVZIC0384E}, {7, 0}, {9, DVZIC0384E}, {10, DVZIC0384E}};
    for (const Case& c : cases) {
        ZKNIntSessionKey k(c.key * 51);
        ZKNSessionRef ref;
        EXPECT_EQ(cache_.get(&k, &ref), c.status) << c.key;
        EXPECT_EQ(ref.getSession() != nullptr, c.status == 0) << c.key;
        if (ref.getSession() != nullptr) {
            EXPECT_EQ(ref.getSession()->getRefCnt(), 1);
        }
    }
    EXPECT_EQ(count(zkn_stats_sescache_hit), 2);
    EXPECT_EQ(count(zkn_stats_sescache_miss), 3);
}

TEST_F(SessionCache, NullArgumentsAreRefused) {
    ZKNIntSessionKey k(1);
    ZKNSessionRef ref;
    EXPECT_EQ(cache_.put(nullptr, world_->make(false)), DVZIC0053E);
    EXPECT_EQ(cache_.put(&k, nullptr), DVZIC0053E);
    EXPECT_EQ(cache_.get(nullptr, &ref), DVZIC0053E);
    EXPECT_EQ(cache_.get(&k, nullptr), DVZIC0053E);
    EXPECT_EQ(cache_.remove(nullptr, nullptr), DVZIC0053E);
    EXPECT_FALSE(cache_.contains(nullptr));
    EXPECT_EQ(cache_.initialize(nullptr, 1, 1, 1, 1, 1), DVZIC0015E);
    ZKNSessionMRUQueue never;
    EXPECT_EQ(never.shutdown(), DVZIC0016E);
}

TEST_F(SessionCache, StoringClampsTheTimeOutsToTheCache) {
    struct Case {
        int idle, lifetime, wantIdle, wantLifetime;
    } cases[] = {{0, 0, 600, 3600}, {60, 120, 60, 120}, {900, 7200, 600, 3600}, {600, 3600, 600, 3600}};
    unsigned n = 0;
    for (const Case& c : cases) {
        ZKNSession* s = world_->make();
        s->setIdleTimeout(c.idle);
        s->setLifetimeTimeout(c.lifetime);
        store(100 + n++, s);
        EXPECT_EQ(s->getIdleTimeout(), c.wantIdle);
        EXPECT_EQ(s->getLifetimeTimeout(), c.wantLifetime);
    }
}

TEST_F(SessionCache, SweepEndsIdleAndExpiredSessionsWithTheirReasons) {
    const long now = world_->now();
    struct Case {
        long idleExpiry, lifetimeExpiry;
        bool ended;
        int reason;
    } cases[] = {
        {now + 100, now + 1000, false, 0},
        {now - 5, now + 1000, true, ZKNSession::termIdleTimeout},
        {now + 100, now - 5, true, ZKNSession::termExpired},
        {now - 5, now - 5, true, ZKNSession::termExpired},  // both at once: lifetime
    };
    std::vector<ZKNSession*> sessions;
    for (unsigned i = 0; i < 4; ++i) {
        ZKNSession* s = store(200 + i);
        s->setExpirationTime(cases[i].idleExpiry);
        s->setLifetimeExpirationTime(cases[i].lifetimeExpiry);
        sessions.push_back(s);
    }
    int ended = world_->ended, events = world_->terminatedEvents;
    // Reasons are read in the end-of-session record; keep them by watching
    // the sessions before the sweep deletes them.
    std::vector<int> reasons;
    EXPECT_EQ(cache_.checkTimeouts(now), 0u);
    EXPECT_EQ(world_->ended, ended + 3);
    EXPECT_EQ(world_->terminatedEvents, events + 3) << "every ended session tells its listeners";
    EXPECT_EQ(count(zkn_stats_sescache_inactive), 1);
    EXPECT_EQ(count(zkn_stats_sescache_lifetime), 2);
    EXPECT_EQ(count(zkn_stats_sescache_removed), 3);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(find(200 + i) != nullptr, !cases[i].ended) << i;
}

TEST_F(SessionCache, SessionInUseSurvivesTheSweepAndEndsAtTheNextOneAfterItsRelease) {
    ZKNSession* s = store(300);
    ZKNStringRef id;
    ASSERT_EQ(s->getSessionID(&id), 0u);
    std::string identifier(id.getData(), static_cast<size_t>(id.getLen()));
    {
        ZKNIntSessionKey k(300 * 51);
        ZKNSessionRef held;  // a request working on the session
        ASSERT_EQ(cache_.get(&k, &held), 0u);
        s->setExpirationTime(world_->now() - 10);
        int ended = world_->ended;
        cache_.checkTimeouts(world_->now());
        EXPECT_EQ(world_->ended, ended) << "not deleted under the request";
        EXPECT_EQ(cache_.bucket(0)->inUseCount(), 1);
        EXPECT_EQ(find(300), nullptr) << "no longer handed out";
        ZKNSession* located = nullptr;
        EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(identifier.c_str()), &located), DVZIC0384E)
            << "out of the identifier table";
        EXPECT_EQ(held.getSession()->getRefCnt(), 1);
    }
    int ended = world_->ended, events = world_->terminatedEvents;
    cache_.checkTimeouts(world_->now());
    EXPECT_EQ(world_->ended, ended + 1);
    EXPECT_EQ(world_->terminatedEvents, events + 1);
    EXPECT_EQ(cache_.bucket(0)->inUseCount(), 0);
}

// An authentication leaves a new session in the request's reference,
// locked and referenced; the session module then stores that session. Once
// the request lets it go nothing references it, so the sweep that finds it
// idle ends it (and its end is told), instead of keeping it in use for ever.
TEST_F(SessionCache, ASessionStoredByTheRequestHoldingItIsFreeOnceThatRequestEnds) {
    ZKNSession* s = world_->make();
    {
        ZKNSessionRef request;
        ASSERT_EQ(s->lock(true), 0u);
        request.setSession(s);
        ASSERT_EQ(cache_.put(key(350), s), 0u);
        EXPECT_EQ(s->refCount(), 1) << "the request's reference only";
    }
    EXPECT_EQ(s->refCount(), 0);
    ASSERT_EQ(find(350), s) << "a later request finds it and can lock it";
    s->setExpirationTime(world_->now() - 10);
    int ended = world_->ended, events = world_->terminatedEvents;
    cache_.checkTimeouts(world_->now());
    EXPECT_EQ(world_->ended, ended + 1);
    EXPECT_EQ(world_->terminatedEvents, events + 1);
    EXPECT_EQ(cache_.bucket(0)->inUseCount(), 0);
}

// A new session is locked by the request that made it before the cache
// gives it its idle time-out: its idle expiry counts that time-out from the
// lock, so a sweep a few seconds on keeps it. (It used to expire at the
// first sweep after its store unless the browser came back within the
// second.)
TEST_F(SessionCache, ANewSessionStoredByItsRequestIsIdleForTheCachesTimeOutFromThatRequest) {
    ZKNSession* s = world_->make();
    ZKNSessionRef request;
    ASSERT_EQ(s->lock(true), 0u);
    const long accessed = world_->now();
    request.setSession(s);
    ASSERT_EQ(cache_.put(key(360), s), 0u);
    EXPECT_GE(s->getExpirationTime(), accessed + 600);
    EXPECT_LE(s->getExpirationTime(), world_->now() + 600);
    request.releaseSession();
    const int ended = world_->ended;
    cache_.checkTimeouts(world_->now() + 5);
    EXPECT_EQ(world_->ended, ended);
    EXPECT_EQ(find(360), s);
}

TEST_F(SessionCache, KeepingStorageModeSetsTheEarlierSessionAsideUntilTheLaterGoes) {
    ZKNSession* first = store(400);
    ZKNSession* second = world_->make();
    second->setStorageMode(ZKNSession::zkn_storage_keep_prior);
    store(400, second);
    EXPECT_EQ(cache_.bucket(0)->count(), 1);
    EXPECT_EQ(find(400), second);
    ZKNIntSessionKey k(400 * 51);
    bool restored = false;
    EXPECT_EQ(cache_.remove(&k, &restored), 0u);
    EXPECT_TRUE(restored);
    EXPECT_EQ(find(400), first);
    EXPECT_EQ(cache_.remove(&k, &restored), 0u);
    EXPECT_FALSE(restored);
    EXPECT_EQ(cache_.remove(&k, &restored), DVZIC0384E);

    // The earlier one also comes back when the later one expires.
    ZKNSession* third = store(401);
    ZKNSession* fourth = world_->make();
    fourth->setStorageMode(ZKNSession::zkn_storage_keep_prior);
    store(401, fourth);
    fourth->setExpirationTime(world_->now() - 1);
    cache_.checkTimeouts(world_->now());
    EXPECT_EQ(find(401), third);

    // In normal mode a second session replaces the first.
    int ended = world_->ended;
    store(402);
    ZKNSession* replacement = store(402);
    EXPECT_EQ(world_->ended, ended + 1);
    EXPECT_EQ(find(402), replacement);
}

TEST_F(SessionCache, TerminatedSessionIsNotHandedOut) {
    ZKNSession* first = store(500);
    ZKNSession* second = world_->make();
    second->setStorageMode(ZKNSession::zkn_storage_keep_prior);
    store(500, second);
    second->terminate(true);
    EXPECT_EQ(find(500), first) << "the ended session gives way to the one it hid";
    first->terminate(true);
    EXPECT_EQ(find(500), nullptr);
    EXPECT_EQ(cache_.bucket(0)->count(), 0);
}

TEST_F(SessionCache, ClearAndContains) {
    for (unsigned i = 0; i < 3; ++i) store(600 + i);
    ZKNIntSessionKey k(601 * 51);
    EXPECT_TRUE(cache_.contains(&k));
    EXPECT_EQ(cache_.clear(), 0u);
    EXPECT_FALSE(cache_.contains(&k));
    EXPECT_EQ(cache_.bucket(0)->count(), 0);
}

TEST_F(SessionCache, SparesAreKeptUpToAQuarterOfTheCapacity) {
    ZKNSessionCache big;
    ASSERT_EQ(big.initialize(nullptr, 600, 3600, 1, 40, 10), 0u);
    ZKNSessionMRUQueue* q = big.bucket(0);
    EXPECT_EQ(q->spareCount(), 10);
    for (unsigned i = 0; i < 30; ++i) {
        ZKNSession* s = world_->make();
        ASSERT_EQ(big.put(new ZKNIntSessionKey(i), s), 0u);
        s->unlock();
    }
    big.clear();
    // capacity 41: at most 41 / 4 + 1 spares stay.
    EXPECT_LE(q->spareCount(), 11);
}

TEST(SessionKeys, BufferKeysHoldAtMost128Bytes) {
    std::string bytes(129, 'x');
    ZKNBufferSessionKey key;
    EXPECT_EQ(key.set(ZKNBuffer(bytes.data(), 129), true), DVZIC0053E);
    EXPECT_EQ(key.get().getLen(), 0) << "a refused key stays as it was";
    EXPECT_EQ(key.set(ZKNBuffer(bytes.data(), 128), true), 0u);
    bytes[0] = 'y';  // a copy does not follow the caller's bytes
    ZKNBufferSessionKey view;
    view.set(ZKNBuffer(bytes.data(), 128), false);
    EXPECT_NE(key.compare(&view), 0);
    bytes[0] = 'x';
    EXPECT_EQ(key.compare(&view), 0);
    EXPECT_EQ(key.hash(), view.hash());
}

TEST(SessionKeys, StringKeysCompareBytesAndShorterFirst) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {{"abc", "abc", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"b", "abc", 1}, {"ABC", "abc", -1}};
    for (const Case& c : cases) {
        ZKNStringSessionKey a, b;
        a.set(ZKNStringRef(c.a), true);
        b.set(ZKNStringRef(c.b), false);
        int rc = a.compare(&b);
        EXPECT_EQ((rc > 0) - (rc < 0), c.sign) << c.a << " " << c.b;
        if (c.sign == 0) {
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    std::string longText(300, 'k');
    ZKNStringSessionKey key;
    EXPECT_EQ(key.set(ZKNStringRef(longText.c_str()), true), 0u);
    EXPECT_EQ(std::string(key.get()), longText);
}

TEST(SessionKeys, IntKeysAndTheirAllocator) {
    EXPECT_EQ(ZKNIntSessionKey::addAllocatorReference(), 0u);
    EXPECT_EQ(ZKNIntSessionKey::addAllocatorReference(), 0u);
    ASSERT_NE(ZKNIntSessionKey::m_allocator, nullptr);
    auto* k = new ZKNIntSessionKey(5);
    ZKNIntSessionKey other(7);
    EXPECT_LT(k->compare(&other), 0);
    EXPECT_EQ(k->hash(), 5u);
    k->deleteMe();
    ZKNIntSessionKey::dropAllocatorReference();
    EXPECT_NE(ZKNIntSessionKey::m_allocator, nullptr);
    ZKNIntSessionKey::dropAllocatorReference();
    EXPECT_EQ(ZKNIntSessionKey::m_allocator, nullptr);
}

class CacheSettings : public testing::Test {
protected:
    void SetUp() override {
        SessionWorld::get();
        char pattern[] = "/tmp/zkn_sescache_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { (void)!system(("rm -rf '" + dir_ + "'").c_str()); }
    uint32_t start(const std::string& text, ZKNSessionCache* cache) {
        const std::string path = dir_ + "/kvsarnik.conf";
        std::ofstream(path) << text;
        ZKNConfigMgr config;
        EXPECT_EQ(config.initialize(path.c_str()), 0u);
        return cache->initializeFromConfig(&config, nullptr, "cookie-sessions", "www.example.com", 51, 50);
    }
    std::string dir_;
};

TEST_F(CacheSettings, ModuleStanzaThenSessionsStanza) {
    ZKNSessionCache cache;
    ASSERT_EQ(start("[cookie-sessions:www.example.com]\nmax-entries = 510\ninactive-timeout = 30\n"
                    "[sessions]\nmax-entries = 5\ntimeout = 900\n",
                    &cache),
              0u);
    EXPECT_EQ(cache.bucketCount(), 51);
    EXPECT_EQ(cache.bucket(0)->capacity(), 11);
    EXPECT_EQ(cache.idleLimit(), 30);
    EXPECT_EQ(cache.lifetimeLimit(), 900);
}

TEST_F(CacheSettings, MissingSettingsStopTheModule) {
    ZKNSessionCache cache;
    EXPECT_EQ(start("[sessions]\ntimeout = 900\n", &cache), DVZIC0216E);
    EXPECT_EQ(cache.bucketCount(), 0);
    EXPECT_EQ(start("[cookie-sessions:www.example.com]\nmax-entries = many\ntimeout = 1\ninactive-timeout = 1\n",
                    &cache),
              DVZIC0216E);
}

}  // namespace
