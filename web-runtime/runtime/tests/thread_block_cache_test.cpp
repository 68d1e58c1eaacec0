// The per-thread keeping of the small blocks that every request makes and
// drops.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dvweb/thread_block_cache.h"

namespace {

// A serving thread with every worker's request in flight at once, each
// holding a few blocks of one class (a body's stream wrapper, a junction's
// request record, a filter's state): once they are given back, the thread
// keeps them all, and the next round takes each of them again rather than
// allocating beyond a few dozen.
TEST(ThreadBlockCache, KeepsTheBlocksOfEveryWorkersRequestInFlight) {
    constexpr std::size_t kWorkers = 50;
    constexpr std::size_t kPerRequest = 4;
    constexpr std::size_t kBlocks = kWorkers * kPerRequest;
    std::thread serving([&] {
        using Small = thread_block_cache::detail::Kept<64, thread_block_cache::kSmallKept>;
        for (int round = 0; round < 3; ++round) {
            std::vector<void*> inUse;
            for (std::size_t i = 0; i < kBlocks; ++i) inUse.push_back(thread_block_cache::allocate(48));
            if (round > 0) {
                EXPECT_EQ(Small::mine()->count, 0u) << "round " << round;
            }
            for (void* block : inUse) {
                std::memset(block, round, 48);
                thread_block_cache::release(block, 48);
            }
            EXPECT_EQ(Small::mine()->count, kBlocks) << "round " << round;
        }
        // Beyond what a thread keeps, blocks go back to the heap.
        std::vector<void*> many;
        for (std::size_t i = 0; i < 2 * thread_block_cache::kSmallKept; ++i)
            many.push_back(thread_block_cache::allocate(64));
        for (void* block : many) thread_block_cache::release(block, 64);
        EXPECT_EQ(Small::mine()->count, thread_block_cache::kSmallKept);
    });
    serving.join();
}

}  // namespace
