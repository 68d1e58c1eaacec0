// The document cache under test: a clock the test moves, and a cache set up
// from rows and forgotten after each test.
#ifndef KX_HTTP_FILTERS_TESTS_OBJCACHE_TEST_SUPPORT_H
#define KX_HTTP_FILTERS_TESTS_OBJCACHE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/filters/objcache.h"
#include "server/config/kx_config.h"

namespace cache_test {

inline std::atomic<int64_t> g_now{1'700'000'000};
inline int64_t test_clock() { return g_now.load(); }

// list points into entries, and each entry points into a string of rows, so rows takes its final
// place before the entries are built and neither vector may change afterwards.
struct Stanza {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<config_stanza_entry_t> entries;
    kvlist_s_t list{};
    explicit Stanza(std::vector<std::pair<std::string, std::string>> r) : rows(std::move(r)) {
        for (auto& [k, v] : rows) {
            entries.push_back({k.data(), v.data(), static_cast<uint32_t>(k.size()), static_cast<uint32_t>(v.size())});
        }
        list.count = static_cast<uint32_t>(entries.size());
        list.entries = entries.empty() ? nullptr : entries.data();
        // One past the last entry: two rows give entries + 2, and no rows leave it null.
        list.next = list.entries + entries.size();
    }
};

// One statistics report.
struct Stats {
    uint32_t summary[6] = {};
    std::vector<kx_stats_doccache_record> caches;
};
inline Stats stats() {
    Stats out;
    int count = 0;
    kx_stats_doccache_record* records = nullptr;
    unsigned long st = 0;
    objcache_get_stats(out.summary, &count, &records, &st);
    // The records arrive as one malloc'ed array that the caller owns, so they are copied out
    // before the free.
    out.caches.assign(records, records + count);
    std::free(records);
    return out;
}

inline uint32_t create_waits() {
    uint32_t waits = 0;
    for (const kx_stats_doccache_record& r : stats().caches) waits += r.createWaits;
    return waits;
}

class CacheFixture : public ::testing::Test {
protected:
    // Not the gtest SetUp hook: a test calls it itself with its rows. The old cache goes first and
    // the clock is set before the new one is configured.
    void setUp(std::vector<std::pair<std::string, std::string>> rows) {
        objcache_teardown();
        objcache_set_clock(test_clock);
        Stanza stanza(std::move(rows));
        unsigned long st = 0;
        objcache_configure(&stanza.list, nullptr, &st);
        ASSERT_EQ(st, 0u);
    }
    // g_now is not put back, so time carries over between tests; expectations should be relative
    // to now().
    void TearDown() override {
        objcache_teardown();
        objcache_set_clock(nullptr);
    }
    static int64_t now() { return g_now.load(); }
    static void advance(int64_t seconds) { g_now += seconds; }
};

}  // namespace cache_test

#endif
