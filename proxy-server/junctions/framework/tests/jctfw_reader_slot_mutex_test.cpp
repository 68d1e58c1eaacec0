// The junction tables' shared mutex: a writer is alone (no reader and no
// other writer beside it), readers share, a reader may take it again while
// a writer waits, and a hold may end on another thread than the one that
// took it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "junctions/reader_slot_mutex.h"

namespace {

// Readers see the two halves of a pair alike; writers change them apart.
TEST(ReaderSlotMutex, WritersAreAloneAndReadersSeeEveryChangeWhole) {
    ReaderSlotMutex mutex;
    long first = 0;
    long second = 0;
    std::atomic<long> readersInside{0};
    std::atomic<bool> overlap{false};
    std::atomic<long> tornReads{0};
    constexpr int kWriters = 3;
    constexpr int kReaders = 8;
    constexpr int kWrites = 2000;
    constexpr int kReads = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                std::unique_lock<ReaderSlotMutex> hold(mutex);
                if (readersInside.load() != 0) overlap = true;
                ++first;
                std::this_thread::yield();
                ++second;
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                std::shared_lock<ReaderSlotMutex> hold(mutex);
                ++readersInside;
                if (first != second) ++tornReads;
                --readersInside;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(first, long{kWriters} * kWrites);
    EXPECT_EQ(second, first);
}

// A request that holds a junction's table and asks for it again goes on,
// however long a writer has been waiting; the writer gets in once both
// holds have ended, and not before.
TEST(ReaderSlotMutex, AReaderTakesItAgainWhileAWriterWaits) {
    ReaderSlotMutex mutex;
    std::atomic<bool> released{false};
    std::atomic<bool> writerStarted{false};
    std::atomic<bool> writerInBeforeRelease{false};
    mutex.lock_shared();
    std::thread writer([&] {
        writerStarted = true;
        std::unique_lock<ReaderSlotMutex> hold(mutex);
        if (!released.load()) writerInBeforeRelease = true;
    });
    while (!writerStarted.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        mutex.lock_shared();
        mutex.unlock_shared();
    }
    released = true;
    mutex.unlock_shared();
    writer.join();
    EXPECT_FALSE(writerInBeforeRelease);
}

// A hold taken on one thread and ended on another (a coroutine that moved)
// lets the writer in once it ends, and keeps it out until then.
TEST(ReaderSlotMutex, AHoldEndedOnAnotherThreadCountsAsEnded) {
    ReaderSlotMutex mutex;
    std::atomic<bool> released{false};
    std::atomic<bool> writerInBeforeRelease{false};
    std::thread taker([&] { mutex.lock_shared(); });
    taker.join();
    // More threads than the mutex has slots, so that some share one.
    std::vector<std::thread> others;
    for (int i = 0; i < 100; ++i) {
        others.emplace_back([&] {
            std::shared_lock<ReaderSlotMutex> hold(mutex);
        });
    }
    for (auto& t : others) t.join();
    std::thread writer([&] {
        std::unique_lock<ReaderSlotMutex> hold(mutex);
        if (!released.load()) writerInBeforeRelease = true;
    });
    std::thread ender([&] {
        released = true;
        mutex.unlock_shared();
    });
    ender.join();
    writer.join();
    EXPECT_FALSE(writerInBeforeRelease);
    // Once ended, the mutex is free for a writer on any thread.
    std::unique_lock<ReaderSlotMutex> hold(mutex);
}

}  // namespace
