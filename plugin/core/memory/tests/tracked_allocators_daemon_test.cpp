// The daemon's allocator statistics: allocators made with statistics are
// offered to the base statistics service and withdrawn when deleted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "kv/kv_stats.h"
#include "kv/kv_trace.h"
#include "pic_msgs.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

// The report as its lines.
std::vector<std::string> report(const std::string& name) {
    // The text comes from the C heap and belongs to the caller, so it is released with free() once
    // it has been split.
    char* text = kv_stats_get_by_name(name.c_str());
    std::vector<std::string> lines;
    // An unknown name gives an empty vector, so the ASSERT on the size in the test fails cleanly
    // instead of reading through null.
    if (text == nullptr) return lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    free(text);
    return lines;
}

zkn_allocator_t* make(uint32_t flags, const char* name) {
    zkn_allocator_t* a = nullptr;
    // Starts at a nonzero value so that the zero expected below can come only from the call.
    unsigned long st = 1;
    // Every allocator starts with four blocks of 40 bytes, the figures the expected report builds
    // on.
    zkn_allocator_new(flags, zkn_mt_proxy_request, name, 40, 4, &a, &st);
    EXPECT_EQ(st, 0u);
    return a;
}

// Follows three allocators through registration, reporting, reset and deletion. One has statistics
// and a name, one statistics only, and one a name only, which must never appear in the service.
TEST(TrackedAllocators, RegisteredUnderMemoryTypeAndNameWithTwelveRecords) {
    kv_trace_init("kvsarnik");
    zkn_allocator_t* named = make(ZKN_ALLOC_STATS | ZKN_ALLOC_NAMED, "workers");
    zkn_allocator_t* unnamed = make(ZKN_ALLOC_STATS, nullptr);
    zkn_allocator_t* quiet = make(ZKN_ALLOC_NAMED, "untracked");
    // Nothing is offered before the daemon's start-up registers them.
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.memory.proxy.request.workers"));
    zkn_allocator_stats_register();
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.memory.proxy.request.workers"));
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.memory.proxy.request"));
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.memory.proxy.request.untracked"));
    // A second registration changes nothing.
    zkn_allocator_stats_register();

    void* a = zkn_alloc(named);
    void* b = zkn_alloc(named);
    void* c = zkn_alloc(named);
    zkn_free(b);
    // Four blocks were made, three taken and one given back: 4 - 3 + 1 = 2 available and 3 - 1 = 2
    // outstanding. The byte lines are these counts times 40.
    const std::vector<std::string> expected = {
        "min block size:     40", "max block size:     40", "blocks available:   2",
        "blocks allocated:   3",  "blocks freed:       1",  "blocks gced:        0",
        "blocks outstanding: 2",  "bytes available:    80", "bytes allocated:    120",
        "bytes freed:        40", "bytes gced:         0",  "bytes outstanding:  80"};
    const auto before = report("kvsarnik.memory.proxy.request.workers");
    ASSERT_EQ(before.size(), 12u);
    EXPECT_EQ(before, expected);

    ASSERT_EQ(kv_stats_reset_by_name("kvsarnik.memory.proxy.request.workers"), 0u);
    const auto after = report("kvsarnik.memory.proxy.request.workers");
    ASSERT_EQ(after.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        // The reset clears blocks allocated, blocks freed, bytes allocated and bytes freed. The
        // other eight lines must survive it. The labels are padded to 20 characters, so substr(20)
        // is the bare value.
        const bool cleared = i == 3 || i == 4 || i == 8 || i == 9;
        if (cleared)
            EXPECT_EQ(after[i].substr(20), "0") << after[i];
        else
            EXPECT_EQ(after[i], before[i]);
    }
    // Blocks go back before the deletion, which releases only the regions on the free list.
    zkn_free(a);
    zkn_free(c);

    unsigned long st = 1;
    zkn_allocator_delete(named, &st);
    EXPECT_EQ(st, 0u);
    // Withdrawn: the service cannot read freed memory.
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.memory.proxy.request.workers"));
    EXPECT_EQ(kv_stats_get_by_name("kvsarnik.memory.proxy.request.workers"), nullptr);
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.memory.proxy.request"));
    zkn_allocator_delete(unnamed, &st);
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.memory.proxy.request"));
    zkn_allocator_delete(quiet, &st);

    // The name is free again for a new allocator.
    zkn_allocator_t* again = make(ZKN_ALLOC_STATS | ZKN_ALLOC_NAMED, "workers");
    zkn_allocator_stats_register();
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.memory.proxy.request.workers"));
    zkn_allocator_delete(again, &st);
}

TEST(TrackedAllocators, AllocatorsMadeOnManyThreadsAreAllTracked) {
    kv_trace_init("kvsarnik");
    constexpr int kThreads = 8;
    zkn_allocator_t* made[kThreads] = {};
    std::vector<std::thread> threads;
    char names[kThreads][16];
    for (int i = 0; i < kThreads; ++i) {
        snprintf(names[i], sizeof names[i], "t%d", i);
        // The index is captured by value because the loop changes it. Each thread writes only its
        // own element of made, and its name is filled in before it starts, so no lock is needed.
        threads.emplace_back([&, i] { made[i] = make(ZKN_ALLOC_STATS | ZKN_ALLOC_NAMED, names[i]); });
    }
    // Joining first makes every element of made visible here before it is read.
    for (auto& t : threads) t.join();
    zkn_allocator_stats_register();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(kv_stats_is_registered((std::string("kvsarnik.memory.proxy.request.") + names[i]).c_str())) << i;
        unsigned long st = 1;
        zkn_allocator_delete(made[i], &st);
    }
}

}  // namespace
