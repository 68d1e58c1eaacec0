// A cache core given the hooks of the "kvweb.sescache" statistics
// component: its report counts what the cache did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dvweb/session/ses_cache.h"
#include "kv/kv_stats.h"
#include "kx_stats.h"
#include "session_test_support.h"

namespace {

// Drives a cache core through hits, misses, evictions and time-outs on a fake clock, then compares
// the text of the statistics component with the counts those steps should give. The counts belong
// to the component and not to a cache, so they are reset before each of the two runs and can be
// read after the cache is destroyed.
std::string report() {
    char* text = kv_stats_get_by_name("kvweb.sescache");
    std::string out = text != nullptr ? text : "<not registered>";
    // The text is the caller's to free, and free accepts the null of an unregistered component.
    std::free(text);
    return out;
}

TEST(SesCacheStats, TheSessionCacheComponentCountsTheCoresEvents) {
    sestest::setUpSessions();
    char dir[] = "/tmp/kvsesstats.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    setenv("KV_AUDIT_DIR", dir, 1);
    static char name[] = "kvweb.sescache";
    static char* enabled[] = {name, nullptr};
    kx_stats_setup(1, "default-test", enabled);
    ASSERT_EQ(1, _kx_stats_sescache_enabled);
    kv_stats_reset_by_name("kvweb.sescache");

    // The enabled flag goes in by address, so clearing it later affects a cache that already
    // exists.
    ses_cache_stats_t hooks{&_kx_stats_sescache_enabled, kx_stats_sescache_hit, kx_stats_sescache_miss,
                            kx_stats_sescache_add, kx_stats_sescache_del, kx_stats_sescache_inactive_timeout,
                            kx_stats_sescache_lifetime_timeout, kx_stats_sescache_lru_expired};
    sestest::FakeClock clock;
    ses_cache_t* c = nullptr;
    // Lifetime 1000, inactivity 400, one partition of 32 entries.
    ASSERT_EQ(1, ses_cache_create(1000, 400, 0, 1, 0, 0, 0, &hooks, &c));
    ses_cache_entry* e = nullptr;
    auto add = [&](const std::string& key, const long* expiry) {
        ses_cache_add(c, 1, key.data(), static_cast<int>(key.size()), expiry, 0, nullptr, nullptr, &e);
        ses_cache_release(c, e);
    };
    // Room for 32 means k32 pushes out k0, and "lifetime" then pushes out k1, which leaves k5, k6
    // and k7 for the lookups below.
    for (int i = 0; i < 33; ++i) add("k" + std::to_string(i), nullptr);  // 33 adds, 1 eviction
    // An absolute time that replaces the cache's 1000 for this entry: advancing by 20 ends it,
    // while k7 lives on.
    const long soon = clock.now() + 10;
    add("lifetime", &soon);                                                 // evicts another
    ses_cache_lookup(c, 1, "k5", 2, 0, 0, &e);                              // hit
    ses_cache_release(c, e);
    ses_cache_lookup(c, 1, "missing", 7, 0, 0, &e);                         // miss
    ses_cache_lookup(c, 1, "k6", 2, 0, 0, &e);                              // hit, then removed
    ses_cache_remove(c, e);
    clock.advance(20);
    ses_cache_lookup(c, 1, "lifetime", 8, 0, 0, &e);                        // lifetime time-out
    clock.advance(1100);  // past k7's lifetime (checked before its inactivity)
    ses_cache_lookup(c, 1, "k7", 2, 0, 0, &e);
    ses_cache_destroy(c);

    const std::string text = report();
    // The newline in each pattern keeps a 3 from matching 34. The two timed-out lookups do not
    // count as misses, and destroying the cache does not add a deletion for each entry left in it.
    for (const char* line : {"hit\t : 2\n", "miss\t : 1\n", "add\t : 34\n", "del\t : 3\n", "inactive : 0\n",
                             "lifetime : 2\n", "LRU expired : 2\n"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
    }

    // Inactivity, seen by a cache without a lifetime.
    kv_stats_reset_by_name("kvweb.sescache");
    // After the reset a miss count of 0 is meaningful; the first run would otherwise leave its 1.
    // Idle for 1000 against a limit of 400, the entry times out.
    ASSERT_EQ(1, ses_cache_create(0, 400, 0, 0, 0, 0, 0, &hooks, &c));
    add("idle", nullptr);
    clock.advance(1000);
    ses_cache_lookup(c, 1, "idle", 4, 0, 0, &e);
    // Switched off, nothing counts.
    _kx_stats_sescache_enabled = 0;
    ses_cache_lookup(c, 1, "missing", 7, 0, 0, &e);
    _kx_stats_sescache_enabled = 1;
    ses_cache_destroy(c);
    const std::string idle = report();
    EXPECT_NE(std::string::npos, idle.find("inactive : 1\n")) << idle;
    EXPECT_NE(std::string::npos, idle.find("miss\t : 0\n")) << idle;
    kx_stats_cleanup();
    std::string command = std::string("rm -rf ") + dir;
    EXPECT_EQ(0, std::system(command.c_str()));
}

}  // namespace
