// A codec class allocator used by many workers: each thread takes its
// objects from an allocator of its own, an object freed on another thread
// goes back where it came from, a thread that ends leaves its allocator to
// the next, and with debugging on for the memory type one allocator serves
// every thread. Also run under ThreadSanitizer.
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/msg/zkn_codec_allocator.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

constexpr uint32_t kMemoryType = 0x35f02f89u;  // the web-request question reader's

bool empty(ZKNCachingAllocator* a) { return zkn_allocator_free_count(a->pool()) == zkn_allocator_total(a->pool()); }

TEST(ZKNCodecAllocatorThreads, ObjectsFreedOnAnotherThreadGoBackToTheirOwnAllocator) {
    ZKNCodecAllocator codec(kMemoryType, 96);
    ASSERT_EQ(codec.addUser(), 0u);
    ZKNCachingAllocator* mine = codec.allocator();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(codec.allocator(), mine) << "one allocator for this thread";

    ZKNCachingAllocator* theirs = nullptr;
    std::vector<void*> made;
    std::thread([&] {
        theirs = codec.allocator();
        for (int i = 0; i < 50; ++i) made.push_back(codec.allocateObject(96));
    }).join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine) << "another thread, another allocator";
    for (void* o : made) EXPECT_EQ(ZKNCodecAllocator::ownerOf(o), static_cast<ZKNAllocator*>(theirs));
    EXPECT_FALSE(empty(theirs));
    // Freed here, on another thread than the one that made them (and after
    // it ended): back to the allocator they came from.
    for (void* o : made) ZKNCodecAllocator::releaseObject(o);
    EXPECT_TRUE(empty(theirs));
    EXPECT_TRUE(empty(mine)) << "nothing went to this thread's allocator";

    // The thread has ended: the next new thread takes its allocator over.
    const int before = codec.allocators();
    ZKNCachingAllocator* next = nullptr;
    std::thread([&] { next = codec.allocator(); }).join();
    EXPECT_EQ(next, theirs);
    EXPECT_EQ(codec.allocators(), before) << "none made";
}

// Workers make objects and free each other's: every block ends up back in
// the allocator it came from, and there are no more allocators than
// threads that were alive at once.
TEST(ZKNCodecAllocatorThreads, WorkersFreeingEachOthersObjectsLoseNothing) {
    ZKNCodecAllocator codec(kMemoryType, 64);
    ASSERT_EQ(codec.addUser(), 0u);
    constexpr int kThreads = 12;
    std::atomic<void*> boxes[kThreads] = {};
    std::mutex lock;
    std::set<ZKNCachingAllocator*> used;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            {
                std::lock_guard<std::mutex> hold(lock);
                used.insert(codec.allocator());
            }
            for (int i = 0; i < 3000; ++i) {
                void* o = codec.allocateObject(64);
                ASSERT_NE(o, nullptr);
                memset(o, t, 64);
                if (void* other = boxes[(t + i) % kThreads].exchange(o)) ZKNCodecAllocator::releaseObject(other);
            }
        });
    for (std::thread& w : workers) w.join();
    for (auto& b : boxes)
        if (void* o = b.exchange(nullptr)) ZKNCodecAllocator::releaseObject(o);
    EXPECT_LE(codec.allocators(), kThreads + 1);
    for (ZKNCachingAllocator* a : used) EXPECT_TRUE(empty(a));
}

TEST(ZKNCodecAllocatorThreads, WithDebuggingOnOneAllocatorServesEveryThread) {
    ZKNList<ZKNString> on(nullptr, true), off(nullptr, true);
    on.append(new (nullptr) ZKNString("proxy", -1));
    ZKNMemDebug::instance.configure(on, off, false, 0);
    // A memory type with a dotted name below "proxy".
    ZKNCodecAllocator codec(zkn_mt_proxy_req_parser, 64);
    ASSERT_EQ(codec.addUser(), 0u);
    ZKNMemDebug::instance.clear();
    ZKNCachingAllocator* first = codec.allocator();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(zkn_allocator_flags(first->pool()) & ZKN_ALLOC_GUARD_PAGES, 0u);
    ZKNCachingAllocator* other = nullptr;
    void* object = nullptr;
    std::thread([&] {
        other = codec.allocator();
        object = codec.allocateObject(64);
    }).join();
    EXPECT_EQ(other, first) << "its guards and figures stay in one allocator";
    EXPECT_EQ(ZKNCodecAllocator::ownerOf(object), static_cast<ZKNAllocator*>(first));
    ZKNCodecAllocator::releaseObject(object);
    EXPECT_EQ(codec.allocators(), 1);
}

}  // namespace
