// The junction's token cache: expiry by age and idleness, size limit and
// eviction order, driven by a clock the test sets; and many threads sharing
// one cache under its mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "junctions/sso/ruvo_cache.h"

namespace {

struct TestClock {
    std::time_t now = 1000;
    static std::time_t read(void* self) { return static_cast<TestClock*>(self)->now; }
};

class TokenCache : public ::testing::Test {
protected:
    void make(int lifetime, int idle, int maximum) {
        ASSERT_EQ(ruvo_cache_create(lifetime, idle, maximum, &cache_), 1);
        ASSERT_NE(cache_, nullptr);
        ruvo_cache_set_clock(cache_, &TestClock::read, &clock_);
    }
    void TearDown() override {
        if (cache_ != nullptr) {
            ruvo_cache_flush(cache_);
            ruvo_cache_destroy(cache_);
        }
    }
    void at(std::time_t t) { clock_.now = t; }
    void add(const std::string& key, const std::string& token) {
        ASSERT_EQ(ruvo_cache_add(cache_, key.c_str(), token.c_str()), 1);
    }
    // The token found for the key, or "-" on a miss.
    std::string lookup(const std::string& key) {
        const char* token = nullptr;
        if (ruvo_cache_lookup(cache_, key.c_str(), &token) != 1) return "-";
        return token != nullptr ? token : "(null)";
    }

    TestClock clock_;
    ruvo_cache_t* cache_ = nullptr;
};

TEST_F(TokenCache, MutexIsTheCacheItself) {
    make(0, 0, 0);
    EXPECT_EQ(static_cast<void*>(ruvo_cache_mutex_get(cache_)), static_cast<void*>(cache_));
}

TEST_F(TokenCache, WithoutLimitsNothingExpiresAndNothingIsEvicted) {
    make(0, 0, 0);
    for (int i = 0; i < 3000; ++i) add("cn=user" + std::to_string(i), "tok" + std::to_string(i));
    at(clock_.now + 10 * 365 * 86400);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(lookup("cn=user" + std::to_string(i)), "tok" + std::to_string(i));
    EXPECT_EQ(ruvo_cache_count(cache_), 3000);
}

TEST_F(TokenCache, LifetimeEndsExactlyAtTheExpiryTimeAndTheMissRemovesTheEntry) {
    make(10, 0, 0);
    at(100);
    add("cn=alice", "A");
    add("cn=bob", "B");
    at(109);
    EXPECT_EQ(lookup("cn=alice"), "A");  // a hit does not extend the lifetime
    at(110);
    EXPECT_EQ(lookup("cn=alice"), "-");
    EXPECT_EQ(ruvo_cache_count(cache_), 1);
    // Re-adding renews the lifetime and replaces the token.
    add("cn=bob", "B2");
    at(119);
    EXPECT_EQ(lookup("cn=bob"), "B2");
    at(120);
    EXPECT_EQ(lookup("cn=bob"), "-");
    EXPECT_EQ(ruvo_cache_count(cache_), 0);
}

TEST_F(TokenCache, IdleTimeoutIsRenewedByEveryHit) {
    make(0, 10, 0);
    at(100);
    add("cn=alice", "A");
    at(105);
    EXPECT_EQ(lookup("cn=alice"), "A");  // idle expiry now 115
    at(114);
    EXPECT_EQ(lookup("cn=alice"), "A");  // now 124
    at(123);
    EXPECT_EQ(lookup("cn=alice"), "A");  // now 133
    at(133);
    EXPECT_EQ(lookup("cn=alice"), "-");
    EXPECT_EQ(ruvo_cache_count(cache_), 0);
}

TEST_F(TokenCache, LifetimeHoldsEvenWhileTheEntryIsInUse) {
    make(20, 10, 0);
    at(100);
    add("cn=alice", "A");
    for (std::time_t t = 105; t < 120; t += 5) {
        at(t);
        EXPECT_EQ(lookup("cn=alice"), "A") << t;
    }
    at(120);
    EXPECT_EQ(lookup("cn=alice"), "-");
}

// Which entry a full cache gives up for a new user.
TEST_F(TokenCache, FullCacheEvictsLeastRecentlyUsedWithIdleTimeoutElseOldest) {
    struct Case {
        int idle;
        const char* evicted;
    };
    for (const Case& c : {Case{100, "cn=b"}, Case{0, "cn=a"}}) {
        SCOPED_TRACE(c.idle);
        make(0, c.idle, 3);
        at(1);
        add("cn=a", "A");
        at(2);
        add("cn=b", "B");
        at(3);
        add("cn=c", "C");
        at(4);
        EXPECT_EQ(lookup("cn=a"), "A");  // a used most recently, b least
        at(5);
        add("cn=d", "D");
        EXPECT_EQ(ruvo_cache_count(cache_), 3);
        for (const char* key : {"cn=a", "cn=b", "cn=c", "cn=d"}) {
            EXPECT_EQ(lookup(key) == "-", std::string(key) == c.evicted) << key;
        }
        ruvo_cache_flush(cache_);
        ruvo_cache_destroy(cache_);
        cache_ = nullptr;
    }
}

TEST_F(TokenCache, FullCacheDropsExpiredEntriesBeforeEvictingAValidOne) {
    make(10, 0, 2);
    at(1);
    add("cn=old", "O");  // expires at 11
    at(5);
    add("cn=young", "Y");  // expires at 15
    at(12);
    add("cn=new", "N");
    EXPECT_EQ(ruvo_cache_count(cache_), 2);
    EXPECT_EQ(lookup("cn=young"), "Y");
    EXPECT_EQ(lookup("cn=new"), "N");
    EXPECT_EQ(lookup("cn=old"), "-");
}

TEST_F(TokenCache, ReplacingAKeyInAFullCacheEvictsNothing) {
    make(0, 0, 2);
    add("cn=a", "A");
    add("cn=b", "B");
    add("cn=a", "A2");
    EXPECT_EQ(ruvo_cache_count(cache_), 2);
    EXPECT_EQ(lookup("cn=a"), "A2");
    EXPECT_EQ(lookup("cn=b"), "B");
}

// Thousands of keys share the 521 chains: expired entries in the middle of
// a chain are dropped while it is walked, and the live ones stay reachable.
TEST_F(TokenCache, ExpiredEntriesAreDroppedFromSharedChains) {
    make(10, 0, 0);
    at(0);
    for (int i = 0; i < 2000; ++i) add("cn=u" + std::to_string(i), "t" + std::to_string(i));
    at(5);
    for (int i = 0; i < 2000; i += 2) add("cn=u" + std::to_string(i), "r" + std::to_string(i));
    at(12);
    for (int i = 0; i < 2000; ++i) {
        const std::string expected = i % 2 == 0 ? "r" + std::to_string(i) : "-";
        ASSERT_EQ(lookup("cn=u" + std::to_string(i)), expected) << i;
    }
    EXPECT_EQ(ruvo_cache_count(cache_), 1000);
}

TEST_F(TokenCache, RemoveFlushAndEmptyKeys) {
    make(0, 0, 0);
    add("cn=a", "A");
    add("", "empty");
    ASSERT_EQ(ruvo_cache_add(cache_, nullptr, "null"), 1);  // the same key as ""
    EXPECT_EQ(ruvo_cache_count(cache_), 2);
    EXPECT_EQ(lookup(""), "null");
    ruvo_cache_remove(cache_, "cn=a");
    ruvo_cache_remove(cache_, "cn=absent");
    EXPECT_EQ(lookup("cn=a"), "-");
    EXPECT_EQ(ruvo_cache_count(cache_), 1);
    add("cn=b", "B");
    ruvo_cache_flush(cache_);
    EXPECT_EQ(ruvo_cache_count(cache_), 0);
    EXPECT_EQ(lookup("cn=b"), "-");
    add("cn=b", "B2");  // usable after a flush
    EXPECT_EQ(lookup("cn=b"), "B2");
}

// Threads share one bounded cache under its mutex, as a junction's request
// threads do: every hit returns the token of its own key, and the size limit
// holds throughout.
TEST(TokenCacheThreads, ManyThreadsUnderTheCacheMutex) {
    ruvo_cache_t* cache = nullptr;
    ASSERT_EQ(ruvo_cache_create(0, 3600, 64, &cache), 1);
    pthread_mutex_t* mutex = ruvo_cache_mutex_get(cache);
    std::atomic<int> wrong{0}, overfull{0}, hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4000; ++i) {
                const std::string key = "cn=user" + std::to_string((i * 7 + t) % 200);
                const std::string token = "token-of-" + key;
                pthread_mutex_lock(mutex);
                const char* found = nullptr;
                if (ruvo_cache_lookup(cache, key.c_str(), &found) == 1) {
                    ++hits;
                    if (token != found) ++wrong;
                } else if (ruvo_cache_add(cache, key.c_str(), token.c_str()) != 1) {
                    ++wrong;
                }
                if (i % 97 == 0) ruvo_cache_remove(cache, key.c_str());
                if (ruvo_cache_count(cache) > 64) ++overfull;
                pthread_mutex_unlock(mutex);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(overfull.load(), 0);
    EXPECT_GT(hits.load(), 0);
    pthread_mutex_lock(mutex);
    ruvo_cache_flush(cache);
    pthread_mutex_unlock(mutex);
    ruvo_cache_destroy(cache);
}

}  // namespace
