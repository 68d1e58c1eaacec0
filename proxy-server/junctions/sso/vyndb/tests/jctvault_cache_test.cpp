// The credential cache: expiry by lifetime and idleness, eviction when full,
// replacement of an entry, and many threads sharing it under its mutex.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../vyn_cache.h"

namespace {

time_t g_now = 1000;
time_t testClock() { return g_now; }

class VynCache : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        vyn_cache_set_clock(testClock);
    }
    void TearDown() override {
        if (cache_ != nullptr) {
            vyn_cache_flush(cache_);
            vyn_cache_destroy(cache_);
        }
        vyn_cache_set_clock(nullptr);
    }
    void make(unsigned lifetime, unsigned idle, unsigned maximum) {
        ASSERT_EQ(vyn_cache_create(lifetime, idle, maximum, &cache_), 1);
    }
    void add(const std::string& user, const std::string& resource, const std::string& password = "pw") {
        ASSERT_EQ(vyn_cache_add(cache_, user.c_str(), resource.c_str(), ("be-" + user).c_str(), password.c_str()), 1);
    }
    // The cached password, or "-" on a miss.
    std::string lookup(const std::string& user, const std::string& resource) {
        const char* u = nullptr;
        const char* p = nullptr;
        if (vyn_cache_lookup(cache_, user.c_str(), resource.c_str(), &u, &p) != 1) return "-";
        EXPECT_EQ(std::string(u), "be-" + user);
        return p;
    }
    vyn_cache_t* cache_ = nullptr;
};

TEST_F(VynCache, KeyIsUserAndResourceExactly) {
    make(0, 0, 0);
    add("alice", "payroll", "a");
    add("alic", "epayroll", "b");  // same bytes joined: same bucket, other key
    EXPECT_EQ(lookup("alice", "payroll"), "a");
    EXPECT_EQ(lookup("alic", "epayroll"), "b");
    EXPECT_EQ(lookup("alice", "Payroll"), "-");
    add("alice", "payroll", "replaced");
    EXPECT_EQ(lookup("alice", "payroll"), "replaced");
    EXPECT_EQ(cache_->count, 2u);
    vyn_cache_remove(cache_, "alice", "payroll");
    EXPECT_EQ(lookup("alice", "payroll"), "-");
    EXPECT_EQ(lookup("alic", "epayroll"), "b");
}

TEST_F(VynCache, LifetimeExpiresEvenWhenUsed) {
    make(10, 0, 0);
    add("alice", "r");
    g_now = 1009;
    EXPECT_EQ(lookup("alice", "r"), "pw");
    g_now = 1010;
    EXPECT_EQ(lookup("alice", "r"), "-");
    EXPECT_EQ(cache_->count, 0u);  // dropped by the walk of its bucket
}

TEST_F(VynCache, EachHitPushesTheIdleExpiryForward) {
    make(0, 5, 0);
    add("alice", "r");
    for (time_t t = 1004; t <= 1020; t += 4) {
        g_now = t;
        EXPECT_EQ(lookup("alice", "r"), "pw") << t;
    }
    g_now = 1025;
    EXPECT_EQ(lookup("alice", "r"), "-");
}

TEST_F(VynCache, FullCacheEvictsTheOldestWithoutIdleTimeout) {
    make(0, 0, 2);
    add("first", "r");
    g_now = 1001;
    add("second", "r");
    g_now = 1002;
    EXPECT_EQ(lookup("first", "r"), "pw");  // use does not matter without idle timeout
    add("third", "r");
    EXPECT_EQ(lookup("first", "r"), "-");
    EXPECT_EQ(lookup("second", "r"), "pw");
    EXPECT_EQ(lookup("third", "r"), "pw");
    EXPECT_EQ(cache_->count, 2u);
}

TEST_F(VynCache, FullCacheEvictsTheFirstToGoIdleAndPrefersExpiredEntries) {
    make(0, 100, 2);
    add("first", "r");
    g_now = 1001;
    add("second", "r");
    g_now = 1002;
    EXPECT_EQ(lookup("first", "r"), "pw");  // first now idles out last
    add("third", "r");
    EXPECT_EQ(lookup("second", "r"), "-");
    EXPECT_EQ(lookup("first", "r"), "pw");

    // An expired entry makes the room; the live ones stay.
    vyn_cache_flush(cache_);
    add("old", "r");
    g_now = 1050;
    add("young", "r");
    g_now = 1101;  // "old" idled out at 1100
    add("new", "r");
    EXPECT_EQ(lookup("young", "r"), "pw");
    EXPECT_EQ(lookup("new", "r"), "pw");
    EXPECT_EQ(cache_->count, 2u);
}

TEST_F(VynCache, ManyThreadsUnderTheMutex) {
    make(0, 0, 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string user = "u" + std::to_string((t * 7 + i) % 80);
                pthread_mutex_lock(vyn_cache_mutex_get(cache_));
                const char* u = nullptr;
                const char* p = nullptr;
                if (vyn_cache_lookup(cache_, user.c_str(), "r", &u, &p) == 1) {
                    EXPECT_EQ(std::string(u), "be-" + user);
                } else {
                    EXPECT_EQ(vyn_cache_add(cache_, user.c_str(), "r", ("be-" + user).c_str(), "pw"), 1);
                }
                EXPECT_LE(cache_->count, 50u);
                pthread_mutex_unlock(vyn_cache_mutex_get(cache_));
            }
        });
    }
    for (auto& th : threads) th.join();
    unsigned counted = 0;
    for (auto* head : cache_->buckets)
        for (auto* e = head; e != nullptr; e = e->next) ++counted;
    EXPECT_EQ(counted, cache_->count);
}

}  // namespace
