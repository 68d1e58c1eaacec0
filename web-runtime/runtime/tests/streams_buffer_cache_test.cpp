// The per-thread keeping of stream buffers between requests.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dvweb/StreamBufferCache.h"

namespace {

// A worker's next request gets the buffers its last one gave back, and a
// buffer of another size is never handed out for them.
TEST(StreamBufferCache, GivenBufferServesTheNextTakeOfItsSize) {
    char* first = stream_buffer_cache::take(65536);
    std::memset(first, 'x', 65536);
    stream_buffer_cache::give(first, 65536);
    char* small = stream_buffer_cache::take(4096);
    EXPECT_NE(small, first);
    char* again = stream_buffer_cache::take(65536);
    EXPECT_EQ(again, first);
    stream_buffer_cache::give(small, 4096);
    stream_buffer_cache::give(again, 65536);
}

// More buffers than a thread keeps, buffers given back by another thread
// and the thread's end: nothing is handed out twice (ASan sees the frees).
TEST(StreamBufferCache, ManyBuffersAndOtherThreads) {
    std::vector<char*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(stream_buffer_cache::take(8192));
    std::thread other([&] {
        for (int i = 0; i < 5; ++i) stream_buffer_cache::give(taken[i], 8192);
        char* mine = stream_buffer_cache::take(8192);
        std::memset(mine, 1, 8192);
        stream_buffer_cache::give(mine, 8192);
    });
    other.join();
    for (int i = 5; i < 10; ++i) stream_buffer_cache::give(taken[i], 8192);
    std::vector<char*> again;
    for (int i = 0; i < 6; ++i) {
        again.push_back(stream_buffer_cache::take(8192));
        for (size_t j = 0; j < again.size() - 1; ++j) EXPECT_NE(again[j], again.back());
    }
    for (char* buffer : again) stream_buffer_cache::give(buffer, 8192);
    stream_buffer_cache::give(nullptr, 8192);
    char* huge = stream_buffer_cache::take(4u << 20);
    stream_buffer_cache::give(huge, 4u << 20);
}

// A serving thread runs many requests at once, each with a client stream's
// read and write buffers: once the thread has served as many at once, the
// next round of them allocates nothing, and a thread keeps no more than its
// bound however many it is given back.
TEST(StreamBufferCache, KeepsWhatTheRequestsInFlightUseUpToItsBound) {
    constexpr uint64_t kIo = 65536;
    constexpr int kInFlight = 24;  // two buffers each
    std::thread serving([&] {
        std::vector<char*> inUse;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 2 * kInFlight; ++i) inUse.push_back(stream_buffer_cache::take(kIo));
            // Every buffer came from what the last round gave back.
            if (round > 0) EXPECT_EQ(stream_buffer_cache::keptBytes(), 0u) << "round " << round;
            for (char* buffer : inUse) {
                std::memset(buffer, round, kIo);
                stream_buffer_cache::give(buffer, kIo);
            }
            EXPECT_EQ(stream_buffer_cache::keptBytes(), 2 * kInFlight * kIo);
            inUse.clear();
        }
        // Beyond the bound, what comes back is freed; other sizes share it.
        std::vector<char*> many;
        for (uint64_t taken = 0; taken < 2 * stream_buffer_cache::kThreadBound; taken += kIo)
            many.push_back(stream_buffer_cache::take(kIo));
        many.push_back(stream_buffer_cache::take(4096));
        for (char* buffer : many) stream_buffer_cache::give(buffer, buffer == many.back() ? 4096 : kIo);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), stream_buffer_cache::kThreadBound);
        // Larger than any kept buffer: never kept.
        char* huge = stream_buffer_cache::take(stream_buffer_cache::kLargest + 1);
        stream_buffer_cache::give(huge, stream_buffer_cache::kLargest + 1);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), stream_buffer_cache::kThreadBound);
    });
    serving.join();
}

// A daemon whose workers may all serve on one thread sets the bound to
// their buffers: that many requests in flight at once, dispatched again and
// again, then take every buffer from what the thread kept, however far
// above the default bound; unset, the default holds again.
TEST(StreamBufferCache, ABoundSetForTheWorkersKeepsAllTheirBuffers) {
    constexpr uint64_t kIo = 65536;
    constexpr int kWorkers = 50;
    stream_buffer_cache::setThreadBound(2 * kWorkers * kIo);
    std::thread serving([&] {
        std::vector<char*> inUse;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 2 * kWorkers; ++i) inUse.push_back(stream_buffer_cache::take(kIo));
            if (round > 0) {
                EXPECT_EQ(stream_buffer_cache::keptBytes(), 0u) << "round " << round;
            }
            for (char* buffer : inUse) stream_buffer_cache::give(buffer, kIo);
            EXPECT_EQ(stream_buffer_cache::keptBytes(), 2 * kWorkers * kIo) << "round " << round;
            inUse.clear();
        }
    });
    serving.join();
    stream_buffer_cache::setThreadBound(0);
    EXPECT_EQ(stream_buffer_cache::threadBound(), stream_buffer_cache::kThreadBound);
}

// More sizes than a thread keeps lists for: the extra size goes back to
// malloc, and a list emptied is taken over by the next new size.
TEST(StreamBufferCache, ASizeBeyondTheListsIsFreed) {
    std::thread serving([] {
        const uint64_t sizes[] = {16, 32, 48, 64, 80};
        for (uint64_t size : sizes) stream_buffer_cache::give(stream_buffer_cache::take(size), size);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), 16u + 32 + 48 + 64);
        char* first = stream_buffer_cache::take(16);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), 32u + 48 + 64);
        stream_buffer_cache::give(stream_buffer_cache::take(80), 80);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), 32u + 48 + 64 + 80);
        stream_buffer_cache::give(first, 16);  // no list left for it
        EXPECT_EQ(stream_buffer_cache::keptBytes(), 32u + 48 + 64 + 80);
    });
    serving.join();
    // A buffer of 1 byte is kept too (its link needs more room than that).
    std::thread small([] {
        char* tiny = stream_buffer_cache::take(0);
        stream_buffer_cache::give(tiny, 0);
        EXPECT_EQ(stream_buffer_cache::keptBytes(), 1u);
        EXPECT_EQ(stream_buffer_cache::take(1), tiny);
        stream_buffer_cache::give(tiny, 1);
    });
    small.join();
}

// Periods that end at every look at the clock (once per 32 buffers given
// back), for the tests of what a thread stops keeping; the shipped period
// again afterwards.
struct EveryLookEndsAPeriod {
    EveryLookEndsAPeriod() { stream_buffer_cache::setIdleLife(0); }
    ~EveryLookEndsAPeriod() { stream_buffer_cache::setIdleLife(stream_buffer_cache::kIdleLifeMs); }
};

// A burst of requests on one thread, then a long quiet run of one at a
// time: the buffers of the burst go back to malloc rather than staying with
// the thread for good (each thread's busiest moment so far, which only
// rises over a daemon's life).
TEST(StreamBufferCache, TheBuffersOfABurstGoOnceNoRequestTakesThem) {
    EveryLookEndsAPeriod periods;
    constexpr uint64_t kIo = 65536;
    std::thread serving([&] {
        std::vector<char*> burst;
        for (int i = 0; i < 60; ++i) burst.push_back(stream_buffer_cache::take(kIo));
        for (char* buffer : burst) stream_buffer_cache::give(buffer, kIo);
        EXPECT_GE(stream_buffer_cache::keptBytes(), 20 * kIo);
        for (int i = 0; i < 3 * 32; ++i) stream_buffer_cache::give(stream_buffer_cache::take(kIo), kIo);
        EXPECT_LE(stream_buffer_cache::keptBytes(), 2 * kIo);
        // What the thread still keeps serves its next request.
        char* next = stream_buffer_cache::take(kIo);
        EXPECT_LT(stream_buffer_cache::keptBytes(), 2 * kIo);
        stream_buffer_cache::give(next, kIo);
    });
    serving.join();
}

// A thread that gives back buffers other threads took and takes none
// itself keeps a period's worth, not up to its bound.
TEST(StreamBufferCache, BuffersGivenBackByAnotherThreadDoNotPileUp) {
    EveryLookEndsAPeriod periods;
    constexpr uint64_t kIo = 16384;
    std::vector<char*> taken;
    for (uint64_t bytes = 0; bytes < 2 * stream_buffer_cache::threadBound(); bytes += kIo)
        taken.push_back(stream_buffer_cache::take(kIo));
    std::thread giver([&] {
        for (char* buffer : taken) stream_buffer_cache::give(buffer, kIo);
        EXPECT_LE(stream_buffer_cache::keptBytes(), 2 * 32 * kIo);
    });
    giver.join();
}

}  // namespace
