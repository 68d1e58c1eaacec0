// The caching-allocator pool used from many threads: each thread gets back
// what it returned, an allocator may be taken on one thread and returned on
// another, a thread that ends leaves its allocator to the others, nothing
// is lost under load, and debugging aids and statistics still apply to the
// allocators the threads keep. Also run under ThreadSanitizer.
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

bool empty(ZKNCachingAllocator* a) { return zkn_allocator_free_count(a->pool()) == zkn_allocator_total(a->pool()); }

TEST(ZKNCachingAllocatorPoolThreads, AnAllocatorReturnedOnAnotherThreadIsThatThreadsNext) {
    ZKNCachingAllocatorPool pool;
    ASSERT_EQ(pool.initialize(zkn_mt_proxy_request, 0, 4, 128, 0), 0u);
    ZKNCachingAllocator* taken = pool.getAllocator();
    ASSERT_NE(taken, nullptr);
    for (int i = 0; i < 30; ++i) ASSERT_NE(ZKNAllocator::allocate(taken, 100), nullptr);
    ZKNCachingAllocator* again = nullptr;
    ZKNCachingAllocator* other = nullptr;
    std::thread([&] {
        pool.returnAllocator(taken);  // emptied here, parked for this thread
        again = pool.getAllocator();
        other = pool.getAllocator();
        pool.returnAllocator(other);
        pool.returnAllocator(again);
    }).join();
    EXPECT_EQ(again, taken) << "the thread that returned it gets it first";
    EXPECT_TRUE(empty(again)) << "emptied in one step on the returning thread";
    EXPECT_NE(other, taken);
    // That thread has ended: what it kept is on the shared list, for this one.
    EXPECT_EQ(pool.parked(), 2);
    std::set<ZKNCachingAllocator*> got{pool.getAllocator(), pool.getAllocator()};
    EXPECT_EQ(got, (std::set<ZKNCachingAllocator*>{taken, other}));
    for (ZKNCachingAllocator* a : got) pool.returnAllocator(a);
}

// Fifteen workers take, fill and return allocators for many requests, now
// and then handing one to a neighbour to return: at the end every
// allocator made is parked, empty, and none is parked twice.
TEST(ZKNCachingAllocatorPoolThreads, UnderLoadNothingIsLostOrParkedTwice) {
    ZKNCachingAllocatorPool pool;
    ASSERT_EQ(pool.initialize(zkn_mt_proxy_request, 4, 2, 64, 0), 0u);
    std::mutex seenLock;
    std::set<ZKNCachingAllocator*> seen;
    constexpr int kThreads = 15;
    std::atomic<ZKNCachingAllocator*> handOff[kThreads] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                ZKNCachingAllocator* a = pool.getAllocator();
                ASSERT_NE(a, nullptr);
                ASSERT_TRUE(empty(a)) << "handed out emptied";
                for (int n = 0; n < 5; ++n) memset(ZKNAllocator::allocate(a, 40 + 10 * n), t, 40);
                if (i % 64 == 0) {
                    std::lock_guard<std::mutex> hold(seenLock);
                    seen.insert(a);
                }
                // Every 16th goes to the next worker, which returns it.
                if (i % 16 == 0) a = handOff[(t + 1) % kThreads].exchange(a);
                if (a != nullptr) pool.returnAllocator(a);
                if (ZKNCachingAllocator* given = handOff[t].exchange(nullptr)) pool.returnAllocator(given);
            }
        });
    for (std::thread& w : workers) w.join();
    for (auto& h : handOff)
        if (ZKNCachingAllocator* left = h.exchange(nullptr)) pool.returnAllocator(left);
    // Every worker has ended: all allocators are on the shared list (and
    // this thread's slot). Take them all: each once, each empty.
    const int parked = pool.parked();
    std::set<ZKNCachingAllocator*> all;
    for (int i = 0; i < parked; ++i) {
        ZKNCachingAllocator* a = pool.getAllocator();
        EXPECT_TRUE(empty(a));
        EXPECT_TRUE(all.insert(a).second) << "parked twice";
    }
    for (ZKNCachingAllocator* a : seen) EXPECT_EQ(all.count(a), 1u) << "an allocator went missing";
    ZKNCachingAllocator* fresh = pool.getAllocator();
    EXPECT_EQ(all.count(fresh), 0u) << "with all taken, a new one is made";
    all.insert(fresh);
    for (ZKNCachingAllocator* a : all) pool.returnAllocator(a);
}

// Guard pages and statistics come from the memory type, whichever thread
// made the allocator; an allocator a thread keeps reports what was taken
// and given back through it.
TEST(ZKNCachingAllocatorPoolThreads, DebuggingAidsAndStatisticsApplyToWhatThreadsKeep) {
    ZKNList<ZKNString> on(nullptr, true), off(nullptr, true);
    on.append(new (nullptr) ZKNString("proxy.request", -1));
    ZKNMemDebug::instance.configure(on, off, true, 0);
    {
        ZKNCachingAllocatorPool pool;
        ASSERT_EQ(pool.initialize(zkn_mt_proxy_request, 0, 2, 64, 0), 0u);
        ZKNCachingAllocator* kept = nullptr;
        std::thread([&] {
            ZKNCachingAllocator* a = pool.getAllocator();
            ASSERT_NE(a, nullptr);
            const uint32_t flags = zkn_allocator_flags(a->pool());
            EXPECT_NE(flags & ZKN_ALLOC_GUARD_PAGES, 0u);
            EXPECT_NE(flags & ZKN_ALLOC_STATS, 0u);
            for (int i = 0; i < 3; ++i) ASSERT_NE(ZKNAllocator::allocate(a, 200), nullptr);
            pool.returnAllocator(a);
            // Back from this thread's slot, and once more returned.
            ZKNCachingAllocator* b = pool.getAllocator();
            EXPECT_EQ(b, a);
            ASSERT_NE(ZKNAllocator::allocate(b, 200), nullptr);
            pool.returnAllocator(b);
            kept = b;
        }).join();
        zkn_alloc_stats_t stats{};
        zkn_allocator_get_stats(kept->pool(), &stats);
        EXPECT_EQ(stats.blocks_allocated, 4);
        EXPECT_EQ(stats.blocks_gced, 4) << "each return empties it in one collection";
        EXPECT_EQ(stats.blocks_outstanding, 0);
        EXPECT_EQ(pool.parked(), 1);
    }
    ZKNMemDebug::instance.clear();
}

}  // namespace
