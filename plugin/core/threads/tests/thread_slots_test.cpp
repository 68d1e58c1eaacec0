// Per-thread slots (each thread its own value, handed back when the thread
// ends, drained when the owner goes) and the read-mostly lock (readers
// together, a writer alone and before new readers). Also run under
// ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/zkn_read_mostly_lock.h"
#include "zkn/zkn_thread_slots.h"

namespace {

struct HandedBack {
    std::mutex lock;
    std::multiset<intptr_t> values;
    static void take(void* self, void* value) {
        auto* h = static_cast<HandedBack*>(self);
        std::lock_guard<std::mutex> hold(h->lock);
        h->values.insert(reinterpret_cast<intptr_t>(value));
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return values.size();
    }
};

void* value(intptr_t n) { return reinterpret_cast<void*>(n); }

TEST(ZKNThreadSlots, EachThreadHasItsOwnSlotAndHandsItsValueBackWhenItEnds) {
    HandedBack back;
    ZKNThreadSlots slots(&HandedBack::take, &back);
    std::atomic<void*>* main = slots.mine();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(slots.mine(), main) << "found again";
    main->store(value(1));

    std::vector<std::thread> threads;
    for (intptr_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::atomic<void*>* mine = slots.mine();
            ASSERT_NE(mine, nullptr);
            EXPECT_EQ(mine->load(), nullptr) << "a new thread starts empty";
            mine->store(value(100 + t));
            EXPECT_EQ(slots.mine()->load(), value(100 + t));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(back.count(), 8u);
    for (intptr_t t = 0; t < 8; ++t) EXPECT_EQ(back.values.count(100 + t), 1u) << t;
    EXPECT_EQ(main->load(), value(1)) << "the other threads never touched this one's value";
    EXPECT_EQ(slots.held(), 1);

    // A thread that ends with an empty slot hands nothing back.
    std::thread([&] { ASSERT_NE(slots.mine(), nullptr); }).join();
    EXPECT_EQ(back.count(), 8u);
}

TEST(ZKNThreadSlots, DrainTakesWhatLiveThreadsHoldAndAnOwnerGoneFirstIsNotCalled) {
    HandedBack back, drained;
    auto slots = std::make_unique<ZKNThreadSlots>(&HandedBack::take, &back);
    std::mutex lock;
    std::condition_variable changed;
    int filled = 0;
    bool ownerGone = false;
    std::vector<std::thread> threads;
    for (intptr_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            slots->mine()->store(value(10 + t));
            std::unique_lock<std::mutex> hold(lock);
            ++filled;
            changed.notify_all();
            // Still alive (and holding a value) while the owner goes.
            changed.wait(hold, [&] { return ownerGone; });
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return filled == 4; });
    }
    EXPECT_EQ(slots->held(), 4);
    slots->drain(&HandedBack::take, &drained);
    EXPECT_EQ(drained.count(), 4u);
    EXPECT_EQ(slots->held(), 0);
    slots.reset();
    {
        std::lock_guard<std::mutex> hold(lock);
        ownerGone = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(back.count(), 0u) << "the threads ended after their owner: nothing handed back";

    // A new owner (perhaps at the same address) starts with fresh slots.
    ZKNThreadSlots again(&HandedBack::take, &back);
    EXPECT_EQ(again.mine()->load(), nullptr);
}

// Writers change two values that readers see equal, many times, while
// readers keep coming: a reader never sees a writer's half-done change and
// writers still get in.
TEST(ZKNReadMostlyLock, ReadersShareWritersExcludeAndGetIn) {
    ZKNReadMostlyLock lock;
    long a = 0, b = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, torn{0};
    std::atomic<int> inside{0};  // readers holding the lock
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_lock<ZKNReadMostlyLock> hold(lock);
                ++inside;
                if (a != b) ++torn;
                ++reads;
                --inside;
            }
        });
    // The writes race readers that are already reading: on a loaded machine
    // the writer could otherwise be done before any reader got in.
    while (reads.load() == 0) std::this_thread::yield();
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            std::unique_lock<ZKNReadMostlyLock> hold(lock);
            EXPECT_EQ(inside.load(), 0) << "no reader inside with the writer";
            ++a;
            std::this_thread::yield();
            ++b;
        }
    });
    writer.join();
    stop = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, 200);
    EXPECT_GT(reads.load(), 0);
}

TEST(ZKNReadMostlyLock, ReadersOverlapAndAWriterWaitsForThemToLeave) {
    ZKNReadMostlyLock lock;
    lock.lock_shared();
    std::thread second([&] {
        // A second reader gets in while the first still reads.
        lock.lock_shared();
        EXPECT_EQ(lock.readers(), 2);
        lock.unlock_shared();
    });
    second.join();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.lock();
        written = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load()) << "the writer waits for the reader";
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared()) << "no reader while a writer holds it";
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

}  // namespace
