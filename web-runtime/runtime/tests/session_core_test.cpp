// The session cache core with real threads. The clock is the tests' own
// (session_test_support.h) except where the time-out thread itself is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dvweb/session/ses_cache.h"
#include "session_test_support.h"

namespace {

using namespace std::chrono_literals;

// Records every destruction: value and reason.
struct Destroyed {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> events;

    void add(const std::string& value, int reason) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(value, reason);
    }
    std::vector<std::pair<std::string, int>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    int reasonOf(const std::string& value) {
        for (const auto& [v, r] : all()) {
            if (v == value) return r;
        }
        return -1;
    }
};

Destroyed* g_destroyed = nullptr;

// Values are heap strings owned by the cache until destroyed.
void destroyValue(void* data, ses_cache_destroy_reason_t reason) {
    auto* value = static_cast<std::string*>(data);
    if (g_destroyed != nullptr) g_destroyed->add(*value, reason);
    delete value;
}

class SesCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sestest::setUpSessions();
        g_destroyed = &destroyed_;
    }
    void TearDown() override {
        for (ses_cache_t* c : caches_) ses_cache_destroy(c);
        g_destroyed = nullptr;
    }

    ses_cache_t* make(unsigned lifetime, unsigned inactivity, unsigned flush = 0,
                      unsigned maxEntries = 0, int keepInactive = 0, int resetLifetime = 0,
                      int extend = 0, const ses_cache_stats_t* stats = nullptr) {
        ses_cache_t* c = nullptr;
        EXPECT_EQ(1, ses_cache_create(lifetime, inactivity, flush, maxEntries, keepInactive,
                                      resetLifetime, extend, stats, &c));
        caches_.push_back(c);
        return c;
    }

    static ses_cache_entry* add(ses_cache_t* c, const std::string& key, int type = 1,
                                const long* expiry = nullptr, int inactivity = 0) {
        ses_cache_entry* e = nullptr;
        EXPECT_EQ(1, ses_cache_add(c, type, key.data(), static_cast<int>(key.size()), expiry,
                                   inactivity, destroyValue, new std::string(key), &e));
        return e;
    }
    static int lookup(ses_cache_t* c, const std::string& key, ses_cache_entry** e, int type = 1,
                      int refresh = 0, int extend = 0) {
        return ses_cache_lookup(c, type, key.data(), static_cast<int>(key.size()), refresh, extend,
                                e);
    }
    static std::string valueOf(ses_cache_entry* e) {
        auto* v = static_cast<std::string*>(ses_cache_get_data(e));
        return v != nullptr ? *v : "<none>";
    }
    // Found, not expired: the value, released again.
    static std::string peek(ses_cache_t* c, const std::string& key, int type = 1) {
        ses_cache_entry* e = nullptr;
        if (lookup(c, key, &e, type) == 0) return "<missing>";
        if (e == nullptr) return "<expired>";
        const std::string v = valueOf(e);
        ses_cache_release(c, e);
        return v;
    }

    Destroyed destroyed_;
    std::vector<ses_cache_t*> caches_;
};

// A thread that holds one entry until told to let go.
class Holder {
  public:
    Holder(ses_cache_t* c, std::string key) : cache_(c), key_(std::move(key)) {
        thread_ = std::thread([this] {
            ses_cache_entry* e = nullptr;
            ses_cache_lookup(cache_, 1, key_.data(), static_cast<int>(key_.size()), 0, 0, &e);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                entry_ = e;
                holding_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return letGo_; });
            }
            if (e != nullptr) ses_cache_release(cache_, e);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    ~Holder() { release(); }
    ses_cache_entry* entry() const { return entry_; }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    ses_cache_t* cache_;
    std::string key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool letGo_ = false;
    ses_cache_entry* entry_ = nullptr;
    std::thread thread_;
};

TEST_F(SesCacheTest, PartitionSizingRule) {
    struct Case {
        unsigned maxEntries;
        unsigned partitions;
        unsigned perPartition;
    };
    const Case cases[] = {{100, 4, 32}, {8191, 256, 32}, {8192, 256, 32}, {10000, 256, 39},
                          {0, 256, 0},  {1, 1, 32},      {32, 1, 32},     {33, 2, 32}};
    for (const Case& c : cases) {
        ses_cache_t* cache = make(0, 0, 0, c.maxEntries);
        unsigned limit = 99;
        ses_cache_get_config(cache, nullptr, nullptr, nullptr, &limit, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.partitions, ses_cache_partition_count(cache)) << c.maxEntries;
        EXPECT_EQ(c.perPartition, limit) << c.maxEntries;
    }
}

// 2048 keys in 256 partitions of 32 fit with room to spare unless their
// hash crowds them into a few partitions, whose limits then evict sessions
// still in use. The keys differ in a few bytes only, at the end, before a
// constant tail (an identifier and its replica set) or in short keys, as
// sequential identifiers behind a shared prefix do.
TEST_F(SesCacheTest, KeysThatDifferInFewBytesSpreadOverThePartitions) {
    struct Case {
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {std::string(40, 'Q'), ""},          // varied bytes last, an unaligned length
        {std::string(45, 'Q'), ":default"},  // the varied bytes before a constant tail
        {"", ""},                            // three-byte keys
        {"QQQQQ", ""},                       // eight bytes exactly
        {"QQQQQQ", ""},                      // nine: one byte past a word
    };
    constexpr int kKeys = 2048;
    for (const Case& k : cases) {
        ses_cache_t* c = make(0, 0, 0, 8192);
        ASSERT_EQ(256u, ses_cache_partition_count(c));
        std::vector<std::string> keys;
        for (int i = 0; i < kKeys; ++i) {
            std::string key = k.prefix;
            key.push_back(static_cast<char>('A' + i % 26));
            key.push_back(static_cast<char>('A' + (i / 26) % 26));
            key.push_back(static_cast<char>('A' + i / 676));
            key += k.suffix;
            keys.push_back(key);
            ses_cache_release(c, add(c, key));
        }
        EXPECT_EQ(static_cast<unsigned long>(kKeys), ses_cache_entry_count(c)) << k.prefix.size();
        int found = 0;
        for (const std::string& key : keys) found += peek(c, key) == key ? 1 : 0;
        EXPECT_EQ(kKeys, found) << k.prefix.size() << k.suffix;
    }
}

TEST_F(SesCacheTest, KeyTypeOneAlsoFindsTypeSixtyFour) {
    struct Case {
        int stored;
        int wanted;
        bool found;
    };
    const Case cases[] = {
        {64, 1, true}, {1, 64, false}, {1, 1, true}, {64, 64, true}, {2, 1, false}};
    ses_cache_t* c = make(0, 0);
    int n = 0;
    for (const Case& tc : cases) {
        const std::string key = "key-" + std::to_string(n++);
        ses_cache_release(c, add(c, key, tc.stored));
        ses_cache_entry* e = nullptr;
        const int rc = lookup(c, key, &e, tc.wanted);
        EXPECT_EQ(tc.found, rc != 0 && e != nullptr) << tc.stored << " by " << tc.wanted;
        if (e != nullptr) ses_cache_release(c, e);
    }
}

TEST_F(SesCacheTest, LookUpDestroysAnExpiredEntryAndSaysFound) {
    sestest::FakeClock clock;
    struct Case {
        const char* key;
        unsigned lifetime;
        unsigned inactivity;
        int reason;
    };
    const Case cases[] = {{"lifetime", 600, 0, SES_CACHE_LIFETIME_TIMEOUT},
                          {"inactivity", 0, 600, SES_CACHE_INACTIVITY_TIMEOUT}};
    for (const Case& tc : cases) {
        ses_cache_t* c = make(tc.lifetime, tc.inactivity);
        ses_cache_release(c, add(c, tc.key));
        clock.advance(599);  // half a period ahead at most: not yet
        EXPECT_EQ(tc.key, peek(c, tc.key));
        clock.advance(1000);
        ses_cache_entry* e = reinterpret_cast<ses_cache_entry*>(1);
        EXPECT_NE(0, lookup(c, tc.key, &e)) << tc.key;
        EXPECT_EQ(nullptr, e);
        EXPECT_EQ(tc.reason, destroyed_.reasonOf(tc.key));
        EXPECT_EQ("<missing>", peek(c, tc.key));
        EXPECT_EQ(0u, ses_cache_entry_count(c));
    }
}

TEST_F(SesCacheTest, ExpiryTimesCountFromThePartitionClock) {
    sestest::FakeClock clock;
    // Period 150 s: the clocks stand half a period ahead of creation.
    ses_cache_t* c = make(600, 0);
    ASSERT_EQ(150u, ses_cache_timeout_period(c));
    ses_cache_entry* e = add(c, "k");
    EXPECT_EQ(clock.now() + 75 + 600, ses_cache_get_lifetime_timeout(e));
    ses_cache_release(c, e);
    // A cache without a time-out thread reads the clock for each entry.
    ses_cache_t* plain = make(0, 0);
    clock.advance(5000);
    e = add(plain, "k", 1, nullptr, 30);
    EXPECT_EQ(30, ses_cache_entry_get_inactivity_timeout(e));
    ses_cache_release(plain, e);
    clock.advance(29);
    EXPECT_EQ("k", peek(plain, "k"));
    clock.advance(1);
    EXPECT_EQ("<expired>", peek(plain, "k"));
}

TEST_F(SesCacheTest, RefreshAndExtendOnLookUp) {
    sestest::FakeClock clock;
    // An entry's own inactivity time-out of 400 s: each refreshing look-up
    // restarts it. (Without a time-out thread the cache reads the clock.)
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "a", 1, nullptr, 400));
    for (int i = 0; i < 5; ++i) {
        clock.advance(300);
        ses_cache_entry* e = nullptr;
        ASSERT_NE(0, lookup(c, "a", &e, 1, 1, 0));
        ASSERT_NE(nullptr, e) << i;
        ses_cache_release(c, e);
    }
    clock.advance(400);
    EXPECT_EQ("<expired>", peek(c, "a"));
    // Extend-lifetime 300: a lifetime closer than that to its end grows.
    ses_cache_t* x = make(1000, 0, 0, 0, 0, 0, 300);
    const long expiry = clock.now() + 200;
    ses_cache_release(x, add(x, "b", 1, &expiry));
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, lookup(x, "b", &e, 1, 0, 1));
    EXPECT_EQ(expiry + 300, ses_cache_get_lifetime_timeout(e));
    ses_cache_release(x, e);
}

TEST_F(SesCacheTest, KeepInactiveGivesOneGracePeriod) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(600, 0, 0, 0, /*keepInactive=*/1, /*reset=*/1, /*extend=*/300);
    const long expiry = clock.now() + 600;
    ses_cache_release(c, add(c, "s", 1, &expiry));
    clock.set(expiry);
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, lookup(c, "s", &e));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, ses_cache_is_inactive(e));
    EXPECT_EQ(expiry + 300, ses_cache_get_lifetime_timeout(e));
    ses_cache_release(c, e);
    EXPECT_EQ(-1, destroyed_.reasonOf("s"));
    clock.set(expiry + 300);
    EXPECT_EQ("<expired>", peek(c, "s"));
    EXPECT_EQ(SES_CACHE_LIFETIME_TIMEOUT, destroyed_.reasonOf("s"));
}

TEST_F(SesCacheTest, KeepInactiveMarksAnIdleEntryUntilReactivated) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(0, 0, 0, 0, /*keepInactive=*/1, 0, 0);
    ses_cache_release(c, add(c, "idle", 1, nullptr, 100));
    clock.advance(1000);
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, lookup(c, "idle", &e, 1, /*refresh=*/1));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, ses_cache_is_inactive(e));
    ses_cache_release(c, e);
    // Refreshing look-ups do not wake it.
    ASSERT_NE(0, lookup(c, "idle", &e, 1, 1));
    EXPECT_EQ(1, ses_cache_is_inactive(e));
    ses_cache_entry_reactivate(c, e);
    EXPECT_EQ(0, ses_cache_is_inactive(e));
    ses_cache_release(c, e);
    clock.advance(99);
    ASSERT_NE(0, lookup(c, "idle", &e));
    EXPECT_EQ(0, ses_cache_is_inactive(e));
    ses_cache_release(c, e);
    EXPECT_EQ(-1, destroyed_.reasonOf("idle"));
}

TEST_F(SesCacheTest, RevertInactivityTimeRestoresTheExpiryBeforeTheRefresh) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "r", 1, nullptr, 400));  // expires at +400
    clock.advance(300);
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, lookup(c, "r", &e, 1, 1));  // now at +700
    ses_cache_revert_inactivity_time(e);     // back to +400
    ses_cache_release(c, e);
    clock.advance(160);
    EXPECT_EQ("<expired>", peek(c, "r"));
}

TEST_F(SesCacheTest, FullPartitionEvictsItsLeastRecentlyUsedEntry) {
    ses_cache_t* c = make(0, 0, 0, 1);  // one partition of 32
    for (int i = 0; i < 32; ++i) ses_cache_release(c, add(c, "k" + std::to_string(i)));
    EXPECT_EQ("k0", peek(c, "k0"));  // k0 becomes the most recent; k1 the oldest
    ses_cache_release(c, add(c, "new"));
    EXPECT_EQ(32u, ses_cache_entry_count(c));
    EXPECT_EQ(SES_CACHE_DISPLACED, destroyed_.reasonOf("k1"));
    EXPECT_EQ("<missing>", peek(c, "k1"));
    EXPECT_EQ("k0", peek(c, "k0"));
}

TEST_F(SesCacheTest, ReplacingAValueDestroysTheOldOneWithReasonThree) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "k"));
    ses_cache_entry* e = nullptr;
    ASSERT_EQ(1, ses_cache_add(c, 1, "k", 1, nullptr, 0, destroyValue, new std::string("k2"), &e));
    EXPECT_EQ("k2", valueOf(e));
    ses_cache_release(c, e);
    EXPECT_EQ(SES_CACHE_REPLACED, destroyed_.reasonOf("k"));

    // The if-not-found form keeps the value that is there.
    void* found = nullptr;
    auto* offered = new std::string("k3");
    ASSERT_EQ(
        1, ses_cache_add_if_not_found(c, 1, "k", 1, nullptr, 0, destroyValue, offered, &e, &found));
    EXPECT_EQ("k2", *static_cast<std::string*>(found));
    ses_cache_release(c, e);
    delete offered;
}

TEST_F(SesCacheTest, RemoveAndUnlink) {
    ses_cache_t* c = make(0, 0);
    ses_cache_entry* e = add(c, "removed");
    ses_cache_remove(c, e);
    EXPECT_EQ(SES_CACHE_REMOVED, destroyed_.reasonOf("removed"));
    auto* kept = new std::string("unlinked");
    ASSERT_EQ(1, ses_cache_add(c, 1, "u", 1, nullptr, 0, destroyValue, kept, &e));
    ses_cache_unlink(c, e);
    EXPECT_EQ(-1, destroyed_.reasonOf("unlinked"));
    EXPECT_EQ("<missing>", peek(c, "u"));
    delete kept;
}

// A destroy function that uses the cache: it runs after the partition lock
// is dropped, so it neither deadlocks nor sees a half-changed partition.
ses_cache_t* g_reentrant = nullptr;
std::vector<std::string> g_seenInside;
void destroyAndLookAgain(void* data, ses_cache_destroy_reason_t reason) {
    auto* value = static_cast<std::string*>(data);
    ses_cache_entry* e = nullptr;
    // Same key, same partition: the entry is gone already.
    const int rc =
        ses_cache_lookup(g_reentrant, 1, value->data(), static_cast<int>(value->size()), 0, 0, &e);
    g_seenInside.push_back(*value + ":" + std::to_string(reason) + ":" +
                           (rc == 0 ? "gone" : "there"));
    ses_cache_entry* added = nullptr;
    ses_cache_add(g_reentrant, 1, "side", 4, nullptr, 0, nullptr, nullptr, &added);
    ses_cache_release(g_reentrant, added);
    delete value;
}

TEST_F(SesCacheTest, DestroyFunctionsRunAfterTheLockWithTheirReasons) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(600, 0, 0, 1);
    g_reentrant = c;
    g_seenInside.clear();
    auto addWith = [&](const std::string& key) {
        ses_cache_entry* e = nullptr;
        ses_cache_add(c, 1, key.data(), static_cast<int>(key.size()), nullptr, 0,
                      destroyAndLookAgain, new std::string(key), &e);
        return e;
    };
    ses_cache_remove(c, addWith("removed"));
    ses_cache_release(c, addWith("replaced"));
    ses_cache_release(c, addWith("replaced"));
    ses_cache_release(c, addWith("expired"));
    clock.advance(10000);
    ses_cache_entry* e = nullptr;
    lookup(c, "expired", &e);
    ses_cache_release(c, addWith("flushed"));
    ses_cache_flush(c);
    const std::vector<std::string> expected = {"removed:5:gone", "replaced:3:there",
                                               "expired:1:gone", "flushed:4:gone"};
    for (const std::string& event : expected) {
        EXPECT_NE(std::find(g_seenInside.begin(), g_seenInside.end(), event), g_seenInside.end())
            << event;
    }
    g_reentrant = nullptr;
}

TEST_F(SesCacheTest, RenameKeepsTheOldKeyOnAConflict) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "taken"));
    ses_cache_entry* e = add(c, "mine");
    EXPECT_EQ(0, ses_cache_rename(c, &e, "taken", 5));
    EXPECT_EQ(0, ses_cache_rename(c, &e, "mine", 4));  // its present key
    ses_cache_release(c, e);
    EXPECT_EQ("mine", peek(c, "mine"));
    EXPECT_EQ("taken", peek(c, "taken"));

    // A key of another type does not conflict.
    ses_cache_release(c, add(c, "other-type", 2));
    ASSERT_NE(0, lookup(c, "mine", &e));
    EXPECT_EQ(1, ses_cache_rename(c, &e, "other-type", 10));
    ses_cache_release(c, e);
    EXPECT_EQ("mine", peek(c, "other-type", 1));
    EXPECT_EQ("other-type", peek(c, "other-type", 2));
    EXPECT_EQ("<missing>", peek(c, "mine"));
}

TEST_F(SesCacheTest, RenameMovesBetweenPartitionsAndGrowsTheKey) {
    ses_cache_t* c = make(0, 0);
    ses_cache_entry* e = add(c, "a");
    std::string key = "a";
    // Longer and longer keys land in many partitions.
    for (int i = 0; i < 300; ++i) {
        const std::string next = key + std::to_string(i % 10);
        ASSERT_EQ(1, ses_cache_rename(c, &e, next.data(), static_cast<int>(next.size()))) << i;
        key = next;
    }
    EXPECT_EQ("a", valueOf(e));
    ses_cache_release(c, e);
    EXPECT_EQ("a", peek(c, key));
    EXPECT_EQ(1u, ses_cache_entry_count(c));
}

TEST_F(SesCacheTest, TimeoutThreadPeriod) {
    struct Case {
        unsigned lifetime;
        unsigned inactivity;
        unsigned flush;
        unsigned period;
    };
    const Case cases[] = {{0, 600, 0, 150},    {0, 600, 60, 60}, {600, 0, 0, 150},
                          {600, 100, 0, 25},   {2, 0, 0, 1},     {0, 3, 0, 1},
                          {600, 0, 1000, 150}, {0, 0, 30, 0}};
    for (const Case& tc : cases) {
        ses_cache_t* c = make(tc.lifetime, tc.inactivity, tc.flush);
        EXPECT_EQ(tc.period, ses_cache_timeout_period(c))
            << tc.lifetime << "/" << tc.inactivity << "/" << tc.flush;
    }
}

TEST_F(SesCacheTest, TimeoutThreadExpiresEntriesOnItsOwn) {
    // The real clock: a lifetime of 2 s, a pass every second.
    ses_cache_t* c = make(2, 0);
    ses_cache_release(c, add(c, "short"));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (destroyed_.reasonOf("short") < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(SES_CACHE_LIFETIME_TIMEOUT, destroyed_.reasonOf("short"));
    EXPECT_EQ(0u, ses_cache_entry_count(c));
}

// Memory given back to the system: counted so, not by malloc_trim.
std::atomic<int> g_trims{0};
int countTrim(size_t) {
    g_trims.fetch_add(1);
    return 1;
}

class SesCacheGiveBack : public SesCacheTest {
  protected:
    void SetUp() override {
        SesCacheTest::SetUp();
        g_trims.store(0);
        ses_cache_set_trim(countTrim);
    }
    void TearDown() override {
        SesCacheTest::TearDown();
        ses_cache_set_trim(nullptr);
    }
};

// Every way a session's value is destroyed counts towards giving memory
// back (displacement is what a full cache under a churn of logins does
// all the time); the count starts again after each time, and entries whose
// value lives on do not count.
TEST_F(SesCacheGiveBack, DestroyedEntriesOfEveryKindCountUntilMemoryGoesBack) {
    sestest::FakeClock clock;
    const int n = SES_CACHE_GIVE_BACK_AFTER;
    struct Way {
        const char* name;
        unsigned maxEntries;                              // of the fresh cache
        std::function<void(ses_cache_t*, int)> destroy;  // destroys n of its entries
    };
    const Way ways[] = {
        {"removed", 0,
         [](ses_cache_t* c, int count) {
             for (int i = 0; i < count; ++i) ses_cache_remove(c, add(c, "r" + std::to_string(i)));
         }},
        {"displaced", 1,
         [](ses_cache_t* c, int count) {
             // One partition of 32: each entry past the 32nd displaces one.
             for (int i = 0; i < count + 32; ++i) ses_cache_release(c, add(c, "d" + std::to_string(i)));
         }},
        {"expired", 0,
         [&clock](ses_cache_t* c, int count) {
             const long expiry = clock.now() + 10;
             for (int i = 0; i < count; ++i)
                 ses_cache_release(c, add(c, "e" + std::to_string(i), 1, &expiry));
             clock.advance(100);
             for (int i = 0; i < count; ++i) EXPECT_EQ("<expired>", peek(c, "e" + std::to_string(i)));
         }},
        {"flushed", 0,
         [](ses_cache_t* c, int count) {
             for (int i = 0; i < count; ++i) ses_cache_release(c, add(c, "f" + std::to_string(i)));
             ses_cache_flush(c);
         }},
    };
    for (const Way& way : ways) {
        // No time-out thread, so that nobody else gives back meanwhile.
        ses_cache_t* c = make(0, 0, 0, way.maxEntries);
        // Whatever earlier tests destroyed, the count is reached now.
        ses_cache_give_back_memory();
        const int before = g_trims.load();
        way.destroy(c, n);
        EXPECT_EQ(1, ses_cache_give_back_memory()) << way.name;
        EXPECT_EQ(before + 1, g_trims.load()) << way.name;
        EXPECT_EQ(0, ses_cache_give_back_memory()) << way.name;
    }

    ses_cache_t* c = make(0, 0);
    for (int i = 0; i < n - 1; ++i) ses_cache_remove(c, add(c, "few" + std::to_string(i)));
    auto* kept = new std::string("unlinked");
    ses_cache_entry* e = nullptr;
    ASSERT_EQ(1, ses_cache_add(c, 1, "u", 1, nullptr, 0, destroyValue, kept, &e));
    ses_cache_unlink(c, e);
    delete kept;
    EXPECT_EQ(0, ses_cache_give_back_memory());
    ses_cache_remove(c, add(c, "last"));
    EXPECT_EQ(1, ses_cache_give_back_memory());
}

// The time-out thread applies the rule without being asked, also long
// before its next pass.
TEST_F(SesCacheGiveBack, TheTimeoutThreadGivesMemoryBackBetweenItsPasses) {
    ses_cache_t* c = make(0, 600);  // the real clock, a pass every 150 s
    for (int i = 0; i < SES_CACHE_GIVE_BACK_AFTER; ++i)
        ses_cache_remove(c, add(c, "t" + std::to_string(i)));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (g_trims.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(g_trims.load(), 1);
}

// The entries a destroyed cache takes with it are told so, not taken for
// a flush (which an administrator asks for).
TEST_F(SesCacheTest, DestroyTakesEveryEntryAsDestroyedWithTheCache) {
    ses_cache_t* c = nullptr;
    ASSERT_EQ(1, ses_cache_create(0, 600, 0, 0, 0, 0, 0, nullptr, &c));
    for (int i = 0; i < 100; ++i) ses_cache_release(c, add(c, "d" + std::to_string(i)));
    ses_cache_destroy(c);
    const auto events = destroyed_.all();
    ASSERT_EQ(100u, events.size());
    for (const auto& [value, reason] : events) EXPECT_EQ(SES_CACHE_DESTROYED, reason) << value;
}

// Readers stamp their sessions as used without reordering anything: a full
// partition still gives up exactly the one used longest ago, whatever the
// order the entries were placed in.
TEST_F(SesCacheTest, SharedLookUpsDecideWhichEntryAFullPartitionGivesUp) {
    ses_cache_t* c = make(0, 0, 0, 1);  // one partition of 32
    for (int i = 0; i < 32; ++i) ses_cache_release(c, add(c, "k" + std::to_string(i)));
    std::vector<int> order(32);
    for (int i = 0; i < 32; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        const std::string key = "k" + std::to_string(i);
        ses_cache_entry* e = nullptr;
        ASSERT_NE(0, ses_cache_lookup_shared(c, 1, key.data(), static_cast<int>(key.size()), 0, 0,
                                             &e));
        ASSERT_NE(nullptr, e);
        ses_cache_release(c, e);
    }
    for (int n = 0; n < 32; ++n) {
        ses_cache_release(c, add(c, "new" + std::to_string(n)));
        EXPECT_EQ(32u, ses_cache_entry_count(c));
        EXPECT_EQ(SES_CACHE_DISPLACED, destroyed_.reasonOf("k" + std::to_string(order[n]))) << n;
        if (n + 1 < 32) EXPECT_EQ(-1, destroyed_.reasonOf("k" + std::to_string(order[n + 1]))) << n;
    }
}

// A session only read (a request that keeps the inactivity timer) goes at
// its inactivity time-out however often it is read; a refreshing read
// restarts the time-out.
TEST_F(SesCacheTest, SharedLookUpsRefreshTheInactivityTimeOutOnlyWhenAsked) {
    sestest::FakeClock clock;
    struct Case {
        const char* key;
        int refresh;
        bool alive;
    };
    const Case cases[] = {{"refreshed", 1, true}, {"only read", 0, false}};
    for (const Case& tc : cases) {
        ses_cache_t* c = make(0, 0);  // no time-out thread: the clock is read
        const std::string key = tc.key;
        ses_cache_release(c, add(c, key, 1, nullptr, 100));
        ses_cache_entry* e = nullptr;
        for (int i = 0; i < 2; ++i) {
            clock.advance(60);
            ASSERT_NE(0, ses_cache_lookup_shared(c, 1, key.data(), static_cast<int>(key.size()),
                                                 tc.refresh, 0, &e));
            if (i == 0) ASSERT_NE(nullptr, e) << tc.key;
            if (e != nullptr) ses_cache_release(c, e);
        }
        EXPECT_EQ(tc.alive, e != nullptr) << tc.key;
        EXPECT_EQ(tc.alive ? -1 : SES_CACHE_INACTIVITY_TIMEOUT, destroyed_.reasonOf(key)) << tc.key;
    }
}

// ---- with several threads -------------------------------------------------

using SesCacheConcurrency = SesCacheTest;

// A held entry at the end of the list is passed by: the least recently used
// of the others goes, and the partition keeps its size however long the
// hold lasts.
TEST_F(SesCacheConcurrency, FullPartitionKeepsAnOldestEntryHeldByAnotherThread) {
    ses_cache_t* c = make(0, 0, 0, 1);
    for (int i = 0; i < 32; ++i) ses_cache_release(c, add(c, "k" + std::to_string(i)));
    {
        Holder holder(c, "k0");
        // Make the held k0 the least recently used entry again.
        for (int i = 1; i < 32; ++i)
            EXPECT_EQ("k" + std::to_string(i), peek(c, "k" + std::to_string(i)));
        for (int i = 0; i < 40; ++i) {
            ses_cache_release(c, add(c, "extra" + std::to_string(i)));
            EXPECT_EQ(32u, ses_cache_entry_count(c)) << i;
        }
        EXPECT_EQ(-1, destroyed_.reasonOf("k0"));
        EXPECT_EQ(SES_CACHE_DISPLACED, destroyed_.reasonOf("k1"));
        EXPECT_EQ(SES_CACHE_DISPLACED, destroyed_.reasonOf("extra0"));
    }
    EXPECT_EQ("k0", peek(c, "k0"));
}

// Only a partition whose every entry is held grows past its limit; the
// first add after the holds end brings it back.
TEST_F(SesCacheConcurrency, APartitionAllHeldGrowsOnlyUntilTheHoldsEnd) {
    ses_cache_t* c = make(0, 0, 0, 1);
    for (int i = 0; i < 32; ++i) ses_cache_release(c, add(c, "k" + std::to_string(i)));
    {
        std::vector<std::unique_ptr<Holder>> holders;
        for (int i = 0; i < 32; ++i) holders.push_back(std::make_unique<Holder>(c, "k" + std::to_string(i)));
        ses_cache_release(c, add(c, "extra1"));
        ses_cache_release(c, add(c, "extra2"));
        EXPECT_EQ(33u, ses_cache_entry_count(c)) << "extra1 went, nothing else could";
        EXPECT_EQ(SES_CACHE_DISPLACED, destroyed_.reasonOf("extra1"));
    }
    ses_cache_release(c, add(c, "extra3"));
    EXPECT_EQ(32u, ses_cache_entry_count(c));
}

TEST_F(SesCacheConcurrency, AWaiterGetsTheEntryWhenItIsReleased) {
    ses_cache_t* c = make(0, 0);
    ses_cache_entry* mine = add(c, "shared");
    std::atomic<bool> returned{false};
    std::string seen;
    std::thread waiter([&] {
        ses_cache_entry* e = nullptr;
        lookup(c, "shared", &e);
        seen = valueOf(e);
        returned = true;
        ses_cache_release(c, e);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load());
    // The holder changes the value before it lets go: the waiter sees it.
    *static_cast<std::string*>(ses_cache_get_data(mine)) = "changed by the holder";
    ses_cache_release(c, mine);
    waiter.join();
    EXPECT_EQ("changed by the holder", seen);
}

TEST_F(SesCacheConcurrency, ANonHolderChangesNothing) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(600, 0);
    ses_cache_release(c, add(c, "h"));
    Holder holder(c, "h");
    ses_cache_entry* e = holder.entry();
    const long expiry = clock.now() + 75 + 600;
    std::thread other([&] {
        EXPECT_EQ(nullptr, ses_cache_get_data(e));
        EXPECT_EQ(nullptr, ses_cache_get_destroy_function(e));
        EXPECT_EQ(0, ses_cache_get_lifetime_timeout(e));
        ses_cache_set_lifetime_timeout(c, e, 1);
        ses_cache_set_destroy_function(c, e, nullptr);
        ses_cache_entry_set_inactivity_timeout(c, e, 5);
        ses_cache_revert_inactivity_time(e);
        ses_cache_entry_reactivate(c, e);
        ses_cache_entry* moved = e;
        EXPECT_EQ(0, ses_cache_rename(c, &moved, "elsewhere", 9));
        ses_cache_remove(c, e);
        ses_cache_unlink(c, e);
        ses_cache_release(c, e);
    });
    other.join();
    EXPECT_EQ(0, ses_cache_entry_get_inactivity_timeout(e));
    holder.release();
    ses_cache_entry* again = nullptr;
    ASSERT_NE(0, lookup(c, "h", &again));
    EXPECT_EQ(expiry, ses_cache_get_lifetime_timeout(again));
    EXPECT_EQ(reinterpret_cast<void*>(&destroyValue),
              reinterpret_cast<void*>(ses_cache_get_destroy_function(again)));
    ses_cache_release(c, again);
}

TEST_F(SesCacheConcurrency, FlushDestroysAHeldEntryAtItsRelease) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "free"));
    ses_cache_release(c, add(c, "busy"));
    ses_cache_entry* own = add(c, "own");
    {
        Holder holder(c, "busy");
        ses_cache_flush(c);
        EXPECT_EQ(SES_CACHE_FLUSHED, destroyed_.reasonOf("free"));
        EXPECT_EQ(-1, destroyed_.reasonOf("busy"));
    }
    EXPECT_EQ(SES_CACHE_FLUSHED, destroyed_.reasonOf("busy"));
    // The flushing thread's own entry is left.
    EXPECT_EQ("own", valueOf(own));
    ses_cache_release(c, own);
    EXPECT_EQ("own", peek(c, "own"));
}

TEST_F(SesCacheConcurrency, DestroyWaitsForAHeldEntry) {
    ses_cache_t* c = nullptr;
    ASSERT_EQ(1, ses_cache_create(0, 0, 0, 0, 0, 0, 0, nullptr, &c));
    ses_cache_release(c, add(c, "held"));
    auto holder = std::make_unique<Holder>(c, "held");
    std::atomic<bool> done{false};
    std::thread destroyer([&] {
        ses_cache_destroy(c);
        done = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load());
    holder->release();
    destroyer.join();
    EXPECT_EQ(SES_CACHE_DESTROYED, destroyed_.reasonOf("held"));
}

// A thread that holds one entry shared until told to let go.
class Reader {
  public:
    Reader(ses_cache_t* c, std::string key, bool waitForHold = true) : cache_(c), key_(std::move(key)) {
        thread_ = std::thread([this] {
            ses_cache_entry* e = nullptr;
            const int found = ses_cache_lookup_shared(cache_, 1, key_.data(), static_cast<int>(key_.size()), 0,
                                                      0, &e);
            std::unique_lock<std::mutex> lock(mutex_);
            entry_ = e;
            found_ = found;
            auto* v = static_cast<std::string*>(ses_cache_get_data(e));
            seen_ = found == 0 ? "<missing>" : v != nullptr ? *v : "<none>";
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return letGo_; });
            // What the value holds when the reader lets go: it was never
            // destroyed meanwhile.
            v = static_cast<std::string*>(ses_cache_get_data(e));
            seenAtEnd_ = v != nullptr ? *v : "<none>";
            lock.unlock();
            if (e != nullptr) ses_cache_release(cache_, e);
        });
        if (waitForHold) waitUntilHolding();
    }
    ~Reader() { release(); }
    void waitUntilHolding() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    bool holding() {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    std::string seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::string seenAtEnd() {
        release();
        return seenAtEnd_;
    }
    ses_cache_entry* entry() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entry_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    ses_cache_t* cache_;
    std::string key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool letGo_ = false;
    int found_ = 0;
    std::string seen_;
    std::string seenAtEnd_;
    ses_cache_entry* entry_ = nullptr;
    std::thread thread_;
};

// Six readers of one session hold it at the same time; each sees the value.
TEST_F(SesCacheConcurrency, ReadersHoldOneEntryTogether) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "session"));
    std::vector<std::unique_ptr<Reader>> readers;
    // Each constructor returns once its reader holds the entry: with an
    // exclusive hold the second would never return while the first holds.
    for (int i = 0; i < 6; ++i) readers.push_back(std::make_unique<Reader>(c, "session"));
    for (auto& r : readers) EXPECT_EQ("session", r->seen());
    // A reader is a holder: the getters answer it, the changes do not.
    ses_cache_entry* e = readers[0]->entry();
    std::thread outsider([&] { EXPECT_EQ(nullptr, ses_cache_get_data(e)); });
    outsider.join();
    readers.clear();
    ses_cache_entry* held = nullptr;
    ASSERT_NE(0, lookup(c, "session", &held));
    EXPECT_EQ(1, ses_cache_held_exclusively(held));
    ses_cache_release(c, held);
}

// A reader reads its session's lifetime while another reader's look-up
// extends it: the first sees the old end or the new one, never a torn value
// (ThreadSanitizer reports the unguarded read otherwise).
TEST_F(SesCacheConcurrency, AReaderReadsTheLifetimeWhileAnotherLookUpExtendsIt) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(1000, 0, 0, 0, 0, 0, 300);
    const long expiry = clock.now() + 200;
    ses_cache_release(c, add(c, "session", 1, &expiry));
    ses_cache_entry* mine = nullptr;
    ASSERT_NE(0, ses_cache_lookup_shared(c, 1, "session", 7, 0, 0, &mine));
    ASSERT_NE(nullptr, mine);
    std::atomic<bool> extended{false};
    std::thread other([&] {
        ses_cache_entry* e = nullptr;
        EXPECT_NE(0, ses_cache_lookup_shared(c, 1, "session", 7, 0, 1, &e));
        if (e != nullptr) ses_cache_release(c, e);
        extended.store(true);
    });
    long seen = 0;
    do {
        seen = ses_cache_get_lifetime_timeout(mine);
        ASSERT_TRUE(seen == expiry || seen == expiry + 300) << seen;
    } while (!extended.load());
    other.join();
    EXPECT_EQ(expiry + 300, ses_cache_get_lifetime_timeout(mine));
    ses_cache_release(c, mine);
}

// A logout while readers hold the session: it waits for them, readers that
// come after it wait for it, and they find the session gone.
TEST_F(SesCacheConcurrency, ExclusiveHoldWaitsForReadersAndGoesBeforeLaterOnes) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "session"));
    auto first = std::make_unique<Reader>(c, "session");
    std::atomic<bool> removed{false};
    std::thread logout([&] {
        ses_cache_entry* e = nullptr;
        ASSERT_NE(0, lookup(c, "session", &e));
        ASSERT_NE(nullptr, e);
        ses_cache_remove(c, e);
        removed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(removed.load()) << "the logout waits for the reader";
    Reader later(c, "session", false);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(later.holding()) << "a later reader waits for the logout";
    EXPECT_EQ(-1, destroyed_.reasonOf("session"));
    EXPECT_EQ("session", first->seenAtEnd());
    logout.join();
    EXPECT_TRUE(removed.load());
    later.waitUntilHolding();
    EXPECT_EQ("<missing>", later.seen());
    EXPECT_EQ(SES_CACHE_REMOVED, destroyed_.reasonOf("session"));
}

// Nothing frees an entry under its readers: not the flush, not its expiry,
// not a displacement; once the last reader lets go it goes as it would have.
TEST_F(SesCacheConcurrency, EndsOfASessionWaitForItsReaders) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "flushed"));
    {
        Reader one(c, "flushed");
        Reader two(c, "flushed");
        ses_cache_flush(c);
        EXPECT_EQ(-1, destroyed_.reasonOf("flushed"));
        EXPECT_EQ("flushed", one.seenAtEnd());
        EXPECT_EQ(-1, destroyed_.reasonOf("flushed")) << "the second reader still holds it";
        EXPECT_EQ("flushed", two.seenAtEnd());
    }
    EXPECT_EQ(SES_CACHE_FLUSHED, destroyed_.reasonOf("flushed"));
    ses_cache_release(c, add(c, "expired", 1, nullptr, 30));
    {
        Reader one(c, "expired");
        clock.advance(31);
        // A second reader finds it past its time but held: it stays.
        Reader two(c, "expired");
        EXPECT_EQ("expired", two.seen());
        EXPECT_EQ(-1, destroyed_.reasonOf("expired"));
        EXPECT_EQ("expired", one.seenAtEnd());
    }
    EXPECT_EQ("<expired>", peek(c, "expired"));
    EXPECT_EQ(SES_CACHE_INACTIVITY_TIMEOUT, destroyed_.reasonOf("expired"));
}

TEST_F(SesCacheConcurrency, ASharedHolderOnlyReads) {
    sestest::FakeClock clock;
    ses_cache_t* c = make(600, 0);
    ses_cache_release(c, add(c, "h"));
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, ses_cache_lookup_shared(c, 1, "h", 1, 0, 0, &e));
    ASSERT_NE(nullptr, e);
    const long expiry = ses_cache_get_lifetime_timeout(e);
    EXPECT_NE(0, expiry);
    EXPECT_EQ("h", valueOf(e));
    EXPECT_EQ(0, ses_cache_held_exclusively(e));
    ses_cache_set_lifetime_timeout(c, e, 1);
    ses_cache_entry_set_inactivity_timeout(c, e, 5);
    ses_cache_set_destroy_function(c, e, nullptr);
    ses_cache_entry* moved = e;
    EXPECT_EQ(0, ses_cache_rename(c, &moved, "elsewhere", 9));
    ses_cache_remove(c, e);
    ses_cache_unlink(c, e);
    EXPECT_EQ(expiry, ses_cache_get_lifetime_timeout(e));
    EXPECT_EQ(0, ses_cache_entry_get_inactivity_timeout(e));
    ses_cache_release(c, e);
    EXPECT_EQ(nullptr, ses_cache_get_data(e)) << "released";
    EXPECT_EQ("h", peek(c, "h"));
    EXPECT_EQ(-1, destroyed_.reasonOf("h"));
}

// One thread reading an entry shared and then taking it exclusively (a
// request that must change its session after all) is not held back by its
// own hold, also with a writer waiting; removing it then frees it at its
// last release.
TEST_F(SesCacheConcurrency, AThreadIsNotHeldBackByItsOwnSharedHold) {
    ses_cache_t* c = make(0, 0);
    ses_cache_release(c, add(c, "own"));
    ses_cache_entry* shared = nullptr;
    ASSERT_NE(0, ses_cache_lookup_shared(c, 1, "own", 3, 0, 0, &shared));
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        ses_cache_entry* e = nullptr;
        lookup(c, "own", &e);
        writerDone = true;
        if (e != nullptr) ses_cache_release(c, e);
    });
    std::this_thread::sleep_for(100ms);
    ses_cache_entry* again = nullptr;
    ASSERT_NE(0, ses_cache_lookup_shared(c, 1, "own", 3, 0, 0, &again)) << "no wait for the writer";
    EXPECT_EQ(shared, again);
    ses_cache_release(c, again);
    ses_cache_entry* exclusive = nullptr;
    ASSERT_NE(0, lookup(c, "own", &exclusive));
    EXPECT_EQ(shared, exclusive);
    EXPECT_EQ(1, ses_cache_held_exclusively(exclusive));
    ses_cache_remove(c, exclusive);
    EXPECT_EQ(-1, destroyed_.reasonOf("own")) << "still read through the shared hold";
    EXPECT_EQ("own", valueOf(shared));
    ses_cache_release(c, shared);
    EXPECT_EQ(SES_CACHE_REMOVED, destroyed_.reasonOf("own"));
    writer.join();
    EXPECT_TRUE(writerDone.load());
    EXPECT_EQ("<missing>", peek(c, "own"));
}

// The holder changes timers under the partition mutex: the time-out thread
// reads every entry's expiry times, held or not, before it looks at the
// holder. A thread keeps a reverted entry across a pass of the thread (built
// with -DKV_TSAN=ON, an unlocked change shows up as a data race here).
TEST_F(SesCacheConcurrency, TimerChangesWhileTheTimeoutThreadWalks) {
    ses_cache_t* c = make(0, 2, 1);  // a pass every second, real clock
    ASSERT_EQ(1u, ses_cache_timeout_period(c));
    ses_cache_release(c, add(c, "walked", 1, nullptr, 100));
    ses_cache_entry* e = nullptr;
    ASSERT_NE(0, lookup(c, "walked", &e, 1, /*refresh=*/1));
    ses_cache_entry_set_inactivity_timeout(c, e, 200);
    ses_cache_set_lifetime_timeout(c, e, ses_cache_now() + 1000);
    ASSERT_NE(0, lookup(c, "walked", &e, 1, /*refresh=*/1));
    ses_cache_revert_inactivity_time(e);  // the last change before the passes
    std::this_thread::sleep_for(2500ms);  // at least two passes
    ses_cache_release(c, e);
    EXPECT_EQ("walked", peek(c, "walked"));
    EXPECT_EQ(-1, destroyed_.reasonOf("walked"));
}

// Fifteen threads at once: add, look up (exclusively and shared, refreshing
// and extending), rename,
// remove, flush, change timers and let the time-out thread expire entries
// with a lifetime of one second. Built with -DKV_TSAN=ON this run is the
// data-race check of the core.
std::atomic<long> g_live{0};
void countedDestroy(void* data, ses_cache_destroy_reason_t) {
    delete static_cast<int*>(data);
    g_live.fetch_sub(1);
}

TEST_F(SesCacheConcurrency, FifteenThreadsMixedOperations) {
    ses_cache_t* c = nullptr;
    // Small partitions so that eviction happens, keep-inactive with a grace
    // period, a real one-second clock for the time-out thread.
    ASSERT_EQ(1, ses_cache_create(2, 1, 1, 64, 1, 1, 1, nullptr, &c));
    g_live = 0;
    constexpr int kThreads = 15;
    constexpr int kOperations = 20000;
    // At least this long, so that the time-out thread walks the cache a few
    // times while the others work.
    const auto until = std::chrono::steady_clock::now() + 3s;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([c, t, until] {
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            for (int i = 0; i < kOperations || std::chrono::steady_clock::now() < until; ++i) {
                const std::string key = "k" + std::to_string(random() % 200);
                ses_cache_entry* e = nullptr;
                switch (random() % 10) {
                    case 0:
                    case 1: {
                        g_live.fetch_add(1);
                        ses_cache_add(c, 1, key.data(), static_cast<int>(key.size()), nullptr, 0,
                                      countedDestroy, new int(i), &e);
                        break;
                    }
                    case 2: {
                        g_live.fetch_add(1);
                        void* found = nullptr;
                        auto* offered = new int(i);
                        ses_cache_add_if_not_found(c, 64, key.data(), static_cast<int>(key.size()),
                                                   nullptr, 0, countedDestroy, offered, &e, &found);
                        if (found != offered) {
                            delete offered;
                            g_live.fetch_sub(1);
                        }
                        break;
                    }
                    case 3:
                    case 4:
                    case 5:
                        ses_cache_lookup_shared(c, 1, key.data(), static_cast<int>(key.size()),
                                                i & 1, i & 2, &e);
                        break;
                    default:
                        ses_cache_lookup(c, 1, key.data(), static_cast<int>(key.size()), i & 1,
                                         i & 2, &e);
                        break;
                }
                if (e == nullptr) continue;
                if (ses_cache_held_exclusively(e) == 0) {
                    // A reader reads, and may try a change (which does nothing).
                    (void)ses_cache_get_data(e);
                    (void)ses_cache_get_lifetime_timeout(e);
                    if (i % 16 == 0) ses_cache_set_lifetime_timeout(c, e, 1);
                    ses_cache_release(c, e);
                    continue;
                }
                switch (random() % 8) {
                    case 0:
                        ses_cache_remove(c, e);
                        continue;
                    case 1: {
                        const std::string to = "k" + std::to_string(random() % 200);
                        ses_cache_rename(c, &e, to.data(), static_cast<int>(to.size()));
                        break;
                    }
                    case 2:
                        ses_cache_entry_set_inactivity_timeout(c, e,
                                                               1 + static_cast<int>(random() % 3));
                        break;
                    case 3:
                        // Now and then held a while, so that a pass of the
                        // time-out thread meets it.
                        ses_cache_revert_inactivity_time(e);
                        if (i % 64 == 0) std::this_thread::sleep_for(1ms);
                        break;
                    case 4:
                        ses_cache_entry_reactivate(c, e);
                        ses_cache_set_lifetime_timeout(c, e, ses_cache_get_lifetime_timeout(e) + 1);
                        break;
                    case 5:
                        if (i % 500 == 0) ses_cache_flush(c);
                        break;
                    default:
                        (void)ses_cache_get_data(e);
                        (void)ses_cache_is_inactive(e);
                        break;
                }
                ses_cache_release(c, e);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Every value was destroyed exactly once: none left over, none twice.
    ses_cache_destroy(c);
    EXPECT_EQ(0, g_live.load());
}

// Readers let go of a session without the partition lock. Eight threads
// read sessions shared (a request each) while others log sessions out, add
// them again (displacing the oldest of a full partition), flush the cache
// and let the time-out thread expire them. Each value names its session
// and the round it was added in: a reader never sees a round whose removal
// was complete before its look-up began, and never a value already freed;
// every wait for the readers ends (a lost wake-up hangs the run, which a
// generous deadline turns into a failure). Built with -DKV_TSAN=ON this is
// the race check of the lock-free release.
struct RoundValue {
    int key;
    long round;
};
std::atomic<long> g_roundsLive{0};
void destroyRound(void* data, ses_cache_destroy_reason_t) {
    delete static_cast<RoundValue*>(data);
    g_roundsLive.fetch_sub(1);
}

TEST_F(SesCacheConcurrency, ReadersLetGoBesideLogoutsFlushesEvictionAndExpiry) {
    ses_cache_t* c = nullptr;
    // 64 entries in two partitions, a two-second lifetime and one-second
    // inactivity with the time-out thread on the real clock.
    ASSERT_EQ(1, ses_cache_create(2, 1, 1, 64, 0, 0, 0, nullptr, &c));
    g_roundsLive = 0;
    constexpr int kKeys = 96;  // more than fit: adds displace
    // The last round of each session whose removal is complete.
    std::vector<std::atomic<long>> removedUpTo(kKeys);
    std::vector<std::atomic<long>> nextRound(kKeys);
    // The writers of one session one at a time, so that its rounds enter
    // the cache in their order (readers never take it).
    std::vector<std::mutex> writing(kKeys);
    for (auto& r : removedUpTo) r = -1;
    for (auto& r : nextRound) r = 0;
    auto keyOf = [](int k) { return "session-" + std::to_string(k); };
    auto addRound = [&](int k, ses_cache_entry** e) {
        const std::string key = keyOf(k);
        g_roundsLive.fetch_add(1);
        ses_cache_add(c, 1, key.data(), static_cast<int>(key.size()), nullptr, 0, destroyRound,
                      new RoundValue{k, nextRound[k].fetch_add(1)}, e);
    };
    for (int k = 0; k < kKeys; ++k) {
        ses_cache_entry* e = nullptr;
        addRound(k, &e);
        ses_cache_release(c, e);
    }
    std::atomic<long> stale{0}, wrongKey{0}, reads{0};
    std::atomic<bool> stop{false};
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t) + 11u);
                while (!stop.load(std::memory_order_relaxed)) {
                    const int k = static_cast<int>(random() % kKeys);
                    const long floor = removedUpTo[k].load();
                    const std::string key = keyOf(k);
                    ses_cache_entry* e = nullptr;
                    ses_cache_lookup_shared(c, 1, key.data(), static_cast<int>(key.size()), 1, 0,
                                            &e);
                    if (e == nullptr) continue;
                    const auto* v = static_cast<const RoundValue*>(ses_cache_get_data(e));
                    if (v == nullptr || v->key != k) ++wrongKey;
                    if (v != nullptr && v->round <= floor) ++stale;
                    ses_cache_release(c, e);
                    reads.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t) {
            writers.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t) + 101u);
                for (int i = 0; i < 3000; ++i) {
                    const int k = static_cast<int>(random() % kKeys);
                    const std::string key = keyOf(k);
                    ses_cache_entry* e = nullptr;
                    if (i % 400 == 399) {
                        ses_cache_flush(c);
                        continue;
                    }
                    std::lock_guard<std::mutex> one(writing[k]);
                    if (ses_cache_lookup(c, 1, key.data(), static_cast<int>(key.size()), 0, 0,
                                         &e) != 0 &&
                        e != nullptr) {
                        const long round = static_cast<const RoundValue*>(ses_cache_get_data(e))->round;
                        ses_cache_remove(c, e);  // a logout: waits for the readers
                        // Only raised: another writer may have removed a later round.
                        long seen = removedUpTo[k].load();
                        while (seen < round && !removedUpTo[k].compare_exchange_weak(seen, round)) {
                        }
                    }
                    addRound(k, &e);
                    ses_cache_release(c, e);
                }
            });
        }
        for (auto& w : writers) w.join();
        stop = true;
        for (auto& r : threads) r.join();
    });
    if (run.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        // The threads cannot be joined: end the program rather than hang.
        std::fprintf(stderr, "a wait for the readers never ended\n");
        std::abort();
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, stale.load()) << "a logged-out session was served after its removal";
    EXPECT_EQ(0, wrongKey.load());
    ses_cache_destroy(c);
    EXPECT_EQ(0, g_roundsLive.load()) << "every value destroyed exactly once";
}

}  // namespace
