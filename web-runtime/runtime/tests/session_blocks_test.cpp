// The blocks of long-lived session state: freed blocks are taken again
// before a chunk is added, chunks whose blocks are all free go back to the
// system but one per class, and blocks freed by other threads than the one
// that took them are accounted the same.
#include "dvweb/session/session_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Blocks of a class in one chunk (the chunk is 512 KB with a header).
std::size_t perChunk(std::size_t size) {
    const std::size_t block = (size + 63) / 64 * 64;
    return (512 * 1024 - 128) / block;
}

struct SizeCase {
    const char* name;
    std::size_t size;
};
const SizeCase kSizes[] = {
    {"one byte", 1},         {"a grain", 64},          {"a grain and one", 65},
    {"a cache record", 200}, {"a kept request", 1800}, {"a session entry", 2784},
    {"the largest", session_blocks::kLargestBlock},
};

TEST(SessionBlocks, BlocksAreDistinctUsableAndAllGoBackButOneChunk) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const session_blocks::Counts before = session_blocks::counts();
        const std::size_t n = 3 * perChunk(c.size);
        std::vector<void*> blocks;
        std::set<std::uintptr_t> starts;
        for (std::size_t i = 0; i < n; ++i) {
            void* b = session_blocks::allocate(c.size);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
            std::memset(b, static_cast<int>(i & 0xff), c.size);
            blocks.push_back(b);
            starts.insert(reinterpret_cast<std::uintptr_t>(b));
        }
        EXPECT_EQ(starts.size(), n);
        // No two blocks overlap: each still holds its own fill.
        for (std::size_t i = 0; i < n; ++i) {
            const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
            EXPECT_EQ(bytes[0], i & 0xff);
            EXPECT_EQ(bytes[c.size - 1], i & 0xff);
        }
        const session_blocks::Counts full = session_blocks::counts();
        EXPECT_EQ(full.blocks, before.blocks + n);
        EXPECT_GE(full.chunks, before.chunks + 2);
        for (void* b : blocks) session_blocks::release(b, c.size);
        const session_blocks::Counts after = session_blocks::counts();
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_LE(after.chunks, before.chunks + 1);
    }
}

// The churn of a full session cache: sessions end here and there and new
// ones take their places, without the mapping growing.
TEST(SessionBlocks, FreedPlacesAreTakenAgainBeforeAChunkIsAdded) {
    constexpr std::size_t kSize = 2784;
    const std::size_t n = 4 * perChunk(kSize);
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < n; ++i) blocks.push_back(session_blocks::allocate(kSize));
    const std::size_t chunks = session_blocks::counts().chunks;
    for (int round = 0; round < 5; ++round) {
        // Every other session ends, as many begin.
        for (std::size_t i = static_cast<std::size_t>(round % 2); i < n; i += 2) {
            session_blocks::release(blocks[i], kSize);
            blocks[i] = nullptr;
        }
        for (void*& b : blocks) {
            if (b == nullptr) b = session_blocks::allocate(kSize);
        }
        EXPECT_EQ(session_blocks::counts().chunks, chunks) << "round " << round;
    }
    for (void* b : blocks) session_blocks::release(b, kSize);
}

TEST(SessionBlocks, LargerObjectsUseTheGeneralHeap) {
    const session_blocks::Counts before = session_blocks::counts();
    void* b = session_blocks::allocate(session_blocks::kLargestBlock + 1);
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, session_blocks::kLargestBlock + 1);
    EXPECT_EQ(session_blocks::counts().blocks, before.blocks);
    EXPECT_EQ(session_blocks::counts().chunks, before.chunks);
    session_blocks::release(b, session_blocks::kLargestBlock + 1);
    session_blocks::release(nullptr, 100);
    EXPECT_EQ(session_blocks::counts().blocks, before.blocks);
}

// Sessions are made on one serving thread and ended on another (a logout,
// the time-out thread).
TEST(SessionBlocks, BlocksFreedByOtherThreadsAreAccounted) {
    constexpr int kThreads = 4;
    constexpr std::size_t kEach = 3000;
    const session_blocks::Counts before = session_blocks::counts();
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t) {
        makers.emplace_back([&made, t] {
            for (std::size_t i = 0; i < kEach; ++i) {
                const std::size_t size = i % 2 == 0 ? 2784 : 1800;
                void* b = session_blocks::allocate(size);
                std::memset(b, t, size);
                made[t].push_back(b);
            }
        });
    }
    for (std::thread& m : makers) m.join();
    EXPECT_EQ(session_blocks::counts().blocks, before.blocks + kThreads * kEach);
    std::vector<std::thread> enders;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread ends the sessions another made.
        enders.emplace_back([&made, t] {
            const std::vector<void*>& theirs = made[(t + 1) % kThreads];
            for (std::size_t i = 0; i < theirs.size(); ++i) session_blocks::release(theirs[i], i % 2 == 0 ? 2784 : 1800);
        });
    }
    for (std::thread& e : enders) e.join();
    const session_blocks::Counts after = session_blocks::counts();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_LE(after.chunks, before.chunks + 2);
}

}  // namespace
