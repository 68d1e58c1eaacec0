// The session cache core given the hooks of the "kvweb.sescache"
// component: the component's report counts what the cache did.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "dvweb/session/ses_cache.h"
#include "kxstats_test_support.h"

namespace {

using kxstats_test::report;

// Runs a real session cache with the component's event functions as its hooks and checks that the
// report matches what the cache did. The cache reads its time from this variable through
// sessionClock, apart from the fake clock of the statistics library, so a test ages entries by
// raising it. Every cache made here shares the same hooks, and their events add up in one
// component.
long g_now = 1'700'000'000;
time_t sessionClock() {
    return static_cast<time_t>(g_now);
}

class KxStatsSessionCache : public kxstats_test::StatsTest {
  protected:
    // The base set-up comes first because it registers the component that is then reset and read.
    void SetUp() override {
        StatsTest::SetUp();
        ses_cache_set_clock(sessionClock);
        kv_stats_reset_by_name("kvweb.sescache");
        report("kvweb.sescache");
    }
    void TearDown() override {
        ses_cache_set_clock(nullptr);
        StatsTest::TearDown();
    }

    ses_cache_t* make(unsigned lifetime, unsigned inactivity, unsigned maxEntries) {
        // Static, so the table outlives any cache using it. Its first member is the address of the
        // switch, not its value, so a later change takes effect.
        static const ses_cache_stats_t hooks{&_kx_stats_sescache_enabled,
                                             kx_stats_sescache_hit,
                                             kx_stats_sescache_miss,
                                             kx_stats_sescache_add,
                                             kx_stats_sescache_del,
                                             kx_stats_sescache_inactive_timeout,
                                             kx_stats_sescache_lifetime_timeout,
                                             kx_stats_sescache_lru_expired};
        ses_cache_t* c = nullptr;
        EXPECT_EQ(1, ses_cache_create(lifetime, inactivity, 0, maxEntries, 0, 0, 0, &hooks, &c));
        return c;
    }
    static void add(ses_cache_t* c, const std::string& key, const long* expiry = nullptr) {
        ses_cache_entry* e = nullptr;
        ses_cache_add(c, 1, key.data(), static_cast<int>(key.size()), expiry, 0, nullptr, nullptr,
                      &e);
        // The add hands back an entry that must be released.
        ses_cache_release(c, e);
    }
    // Looks up and, when found, releases or removes.
    static void lookup(ses_cache_t* c, const std::string& key, bool remove = false) {
        ses_cache_entry* e = nullptr;
        ses_cache_lookup(c, 1, key.data(), static_cast<int>(key.size()), 0, 0, &e);
        if (e == nullptr) return;
        if (remove) {
            ses_cache_remove(c, e);
        } else {
            ses_cache_release(c, e);
        }
    }
};

TEST_F(KxStatsSessionCache, ReportCountsEveryKindOfEvent) {
    ASSERT_EQ(1, _kx_stats_sescache_enabled);
    // Lifetime 1000, inactivity 400, one partition of 32 entries.
    ses_cache_t* c = make(1000, 400, 1);
    // Keys k0 to k32 fill the 32 places and one more.
    for (int i = 0; i < 33; ++i) add(c, "k" + std::to_string(i));  // the 33rd evicts k0
    const long soon = g_now + 10;
    add(c, "lifetime", &soon);  // evicts k1
    lookup(c, "k5");            // hit
    lookup(c, "missing");       // miss
    lookup(c, "k6", true);      // hit, removed
    // Ten seconds past the expiry given to this entry.
    g_now += 20;
    lookup(c, "lifetime");  // its lifetime passed
    // Now 1120 seconds after k7 was added: beyond both the lifetime of 1000 and the inactivity of
    // 400.
    g_now += 1100;
    lookup(c, "k7");  // its lifetime passed too (before its inactivity counts)
    ses_cache_destroy(c);

    // With lifetime 0, an idle time of 1000 seconds counts as inactivity.
    c = make(0, 400, 0);
    add(c, "idle");
    g_now += 1000;
    lookup(c, "idle");  // inactivity time-out
    _kx_stats_sescache_enabled = 0;
    lookup(c, "missing");  // switched off: not counted
    _kx_stats_sescache_enabled = 1;
    ses_cache_destroy(c);

    const std::string text = report("kvweb.sescache");
    // Hits are k5 and k6; additions are 33 + 1 + 1 = 35. The lookups that met expired entries are
    // not counted as misses.
    for (const char* line : {"hit\t : 2\n", "miss\t : 1\n", "add\t : 35\n", "del\t : 3\n",
                             "inactive : 1\n", "lifetime : 2\n", "LRU expired : 2\n"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
    }
}

}  // namespace
