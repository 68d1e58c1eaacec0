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

}  // namespace
