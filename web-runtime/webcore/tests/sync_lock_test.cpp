#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "webcore/DVWLock.h"
#include "webcore/ytlock.h"

namespace {

// Reads the lock's fields under its own mutex.
struct Snapshot {
    int state, readers, waiters;
};

Snapshot snap(ytlock_s_t* l) {
    pthread_mutex_lock(&l->mutex);
    Snapshot s{l->state, l->readers, l->waiters};
    pthread_mutex_unlock(&l->mutex);
    return s;
}

// Polls until the condition holds; a hang is caught by the test time-out,
// nothing here depends on how long it takes.
void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class YtLock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kvw_lock_create(&lock), 0); }
    void TearDown() override { kvw_lock__delete(lock); }
    ytlock_s_t* lock = nullptr;
};

TEST_F(YtLock, ReadIntentWithReadersThenUpgrade) {
    // Two readers inside (the main thread holds both read holds).
    ASSERT_EQ(kvw_lock_read(lock, 1), 1);
    ASSERT_EQ(kvw_lock_read(lock, 1), 1);

    // A third thread announces read-intent and gets it at once; it upgrades
    // when told to.
    std::atomic<int> step{0};
    std::atomic<bool> wrote{false};
    std::thread intent([&] {
        ASSERT_EQ(kvw_lock_riw(lock, 1), 1);
        step = 1;
        waitUntil([&] { return step == 2; });
        ASSERT_EQ(kvw_lock_write(lock, 1), 1);
        wrote = true;
        waitUntil([&] { return step == 3; });
        kvw_lock__unlock(lock);
    });
    waitUntil([&] { return step == 1; });
    EXPECT_EQ(snap(lock).state, YTLOCK_READ_INTENT);
    EXPECT_EQ(snap(lock).readers, 2);

    // A fourth asking read-intent cannot have it; one that waits blocks.
    EXPECT_EQ(kvw_lock_riw(lock, 0), 0);
    std::atomic<bool> secondIntent{false};
    std::thread intent2([&] {
        ASSERT_EQ(kvw_lock_riw(lock, 1), 1);
        secondIntent = true;
        kvw_lock__unlock(lock);
    });
    waitUntil([&] { return snap(lock).waiters == 1; });
    EXPECT_FALSE(secondIntent);

    // New readers still get in while read-intent is held.
    ASSERT_EQ(kvw_lock_read(lock, 0), 1);
    kvw_lock__unlock(lock);
    EXPECT_EQ(snap(lock).readers, 2);
    EXPECT_EQ(snap(lock).state, YTLOCK_READ_INTENT);

    // Upgrade: the writer announces itself and waits for the two readers.
    step = 2;
    waitUntil([&] { return snap(lock).state == YTLOCK_WRITE && snap(lock).waiters == 2; });
    EXPECT_FALSE(wrote);
    EXPECT_EQ(kvw_lock_read(lock, 0), 0);  // new readers are held back now
    std::atomic<bool> lateReader{false};
    std::thread reader([&] {
        ASSERT_EQ(kvw_lock_read(lock, 1), 1);
        lateReader = true;
        kvw_lock__unlock(lock);
    });
    waitUntil([&] { return snap(lock).waiters == 3; });

    kvw_lock__unlock(lock);
    EXPECT_FALSE(wrote);  // one reader still inside
    kvw_lock__unlock(lock);
    waitUntil([&] { return wrote.load(); });
    EXPECT_EQ(snap(lock).state, YTLOCK_WRITE);
    EXPECT_EQ(snap(lock).readers, 0);
    EXPECT_FALSE(lateReader);
    EXPECT_FALSE(secondIntent);

    // The writer's unlock wakes both the reader and the read-intent caller.
    step = 3;
    intent.join();
    reader.join();
    intent2.join();
    EXPECT_TRUE(lateReader);
    EXPECT_TRUE(secondIntent);
    EXPECT_EQ(snap(lock).state, YTLOCK_FREE);
    EXPECT_EQ(snap(lock).readers, 0);
}

TEST_F(YtLock, NoWaitVariantsNeverBlockNorChangeState) {
    // Read on a written lock.
    ASSERT_EQ(kvw_lock_justwrite(lock, 1), 1);
    std::thread([&] {
        EXPECT_EQ(kvw_lock_read(lock, 0), 0);
        EXPECT_EQ(kvw_lock_riw(lock, 0), 0);
        EXPECT_EQ(kvw_lock_justwrite(lock, 0), 0);
    }).join();
    EXPECT_EQ(snap(lock).state, YTLOCK_WRITE);
    EXPECT_EQ(snap(lock).readers, 0);
    kvw_lock__unlock(lock);
    EXPECT_EQ(snap(lock).state, YTLOCK_FREE);

    // Justwrite with readers inside leaves the lock in the read state.
    ASSERT_EQ(kvw_lock_read(lock, 1), 1);
    std::thread([&] { EXPECT_EQ(kvw_lock_justwrite(lock, 0), 0); }).join();
    EXPECT_EQ(snap(lock).state, YTLOCK_READ);
    EXPECT_EQ(snap(lock).readers, 1);

    // Upgrade without wait and with a reader inside falls back to read-intent.
    std::thread([&] {
        ASSERT_EQ(kvw_lock_riw(lock, 0), 1);
        EXPECT_EQ(kvw_lock_write(lock, 0), 0);
        EXPECT_EQ(snap(lock).state, YTLOCK_READ_INTENT);
        kvw_lock__unlock(lock);
    }).join();
    EXPECT_EQ(snap(lock).state, YTLOCK_READ);
    kvw_lock__unlock(lock);
    EXPECT_EQ(snap(lock).state, YTLOCK_FREE);

    // A busy mutex is "not available", not a failure.
    pthread_mutex_lock(&lock->mutex);
    std::thread([&] {
        EXPECT_EQ(kvw_lock_read(lock, 0), 0);
        EXPECT_EQ(kvw_lock_riw(lock, 0), 0);
        EXPECT_EQ(kvw_lock_justwrite(lock, 0), 0);
    }).join();
    pthread_mutex_unlock(&lock->mutex);

    // Unlocking a free lock changes nothing.
    kvw_lock__unlock(lock);
    EXPECT_EQ(snap(lock).state, YTLOCK_FREE);
    EXPECT_EQ(snap(lock).readers, 0);
}

TEST_F(YtLock, JustwriteWaitsForReadersAndBlocksNewOnes) {
    ASSERT_EQ(kvw_lock_read(lock, 1), 1);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        ASSERT_EQ(kvw_lock_justwrite(lock, 1), 1);
        wrote = true;
        kvw_lock__unlock(lock);
    });
    waitUntil([&] { return snap(lock).state == YTLOCK_WRITE && snap(lock).waiters == 1; });
    EXPECT_EQ(kvw_lock_read(lock, 0), 0);
    EXPECT_FALSE(wrote);
    kvw_lock__unlock(lock);
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(snap(lock).state, YTLOCK_FREE);
}

TEST(DVWLockGuard, LocksAndUnlocksOnlyOnce) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    {
        DVWLock guard(&m, false);
        EXPECT_FALSE(guard.held());
        EXPECT_EQ(guard.unlock(), 0);  // nothing to unlock
        EXPECT_EQ(pthread_mutex_trylock(&m), 0);
        pthread_mutex_unlock(&m);

        EXPECT_EQ(guard.lock(), 0);
        EXPECT_EQ(guard.lock(), 0);  // a second lock does not deadlock
        EXPECT_TRUE(guard.held());
        EXPECT_EQ(guard.unlock(), 0);  // one unlock frees it
        EXPECT_EQ(pthread_mutex_trylock(&m), 0);
        pthread_mutex_unlock(&m);
        guard.lock();
    }
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);  // the destructor unlocked
    pthread_mutex_unlock(&m);
    {
        DVWLock guard(&m);
        EXPECT_TRUE(guard.held());
        std::thread([&] { EXPECT_NE(pthread_mutex_trylock(&m), 0); }).join();
    }
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
}

}  // namespace
