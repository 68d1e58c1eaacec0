/*
 * Covers how locks are spread over the manager's numbered pairs, how waiters on a shared pair
 * behave, ownership, time-outs and the assertions that end the process. Each test initializes a
 * manager with its pair count before creating locks on it, since a lock's number depends on that
 * count.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_lw_lock.h"
#include "zkn/zkn_lw_lock_mgr.h"

namespace {

TEST(LWLock, NumbersGoRoundThePairs) {
    ZKNLWLockMgr manager;
    ASSERT_EQ(manager.initialize(4), 0u);
    ZKNLWLock a(&manager), b(&manager), c(&manager), d(&manager), e(&manager);
    // With four pairs the numbering starts at 1 and wraps: 1, 2, 3, 0, then 1 again.
    EXPECT_EQ(a.getLockID(), 1);
    EXPECT_EQ(b.getLockID(), 2);
    EXPECT_EQ(c.getLockID(), 3);
    EXPECT_EQ(d.getLockID(), 0);
    EXPECT_EQ(e.getLockID(), 1);
}

// Two locks on one pair: unlocking either wakes the waiters of both, and
// each waiter takes only its own lock.
TEST(LWLock, LocksSharingAPairWakeEachOthersWaiters) {
    ZKNLWLockMgr manager;
    ASSERT_EQ(manager.initialize(1), 0u);
    ZKNLWLock first(&manager), second(&manager);
    ASSERT_EQ(first.getLockID(), second.getLockID());
    ASSERT_EQ(first.lock(), 0u);
    ASSERT_EQ(second.lock(), 0u);
    std::atomic<int> gotFirst{0}, gotSecond{0};
    std::thread waitFirst([&] {
        EXPECT_EQ(first.lock(), 0u);
        gotFirst = 1;
        first.unlock();
    });
    std::thread waitSecond([&] {
        EXPECT_EQ(second.lock(), 0u);
        gotSecond = 1;
        second.unlock();
    });
    // Both threads may be waiting by now or not yet started; the outcome is the same, as first
    // stays held.
    EXPECT_EQ(second.unlock(), 0u);
    waitSecond.join();
    EXPECT_EQ(gotSecond.load(), 1);
    EXPECT_EQ(gotFirst.load(), 0) << "the first lock is still held";
    EXPECT_EQ(first.unlock(), 0u);
    waitFirst.join();
    EXPECT_EQ(gotFirst.load(), 1);
}

TEST(LWLock, OwnerLocksTwiceAndOneUnlockFreesIt) {
    ZKNLWLockMgr manager;
    ASSERT_EQ(manager.initialize(2), 0u);
    ZKNLWLock lock(&manager);
    ASSERT_EQ(lock.lock(), 0u);
    ASSERT_EQ(lock.lock(1), 0u);
    EXPECT_TRUE(lock.isLockedByMe());
    // Locking is not counted: one unlock frees the lock taken twice, otherwise the other thread
    // below could not get it.
    ASSERT_EQ(lock.unlock(), 0u);
    EXPECT_FALSE(lock.isLocked());
    bool otherGotIt = false;
    std::thread other([&] {
        otherGotIt = lock.lock(1) == 0 && lock.isLockedByMe();
        lock.unlock();
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(LWLock, TimedLockOnAKeptLockTimesOut) {
    ZKNLWLockMgr manager;
    ASSERT_EQ(manager.initialize(2), 0u);
    ZKNLWLock lock(&manager);
    ASSERT_EQ(lock.lock(), 0u);
    unsigned long status = 0;
    // Starts true, so the false expected later must come from the thread.
    bool ownerAfter = true;
    std::thread other([&] {
        status = lock.lock(1);
        ownerAfter = lock.isLockedByMe();
    });
    other.join();
    EXPECT_EQ(status, DVZIC0329I);
    EXPECT_FALSE(ownerAfter);
    EXPECT_TRUE(lock.isLockedByMe());
    lock.unlock();
}

TEST(LWLockDeathTest, ForeignUnlockAndBadIdStopTheProcess) {
    ZKNLWLockMgr manager;
    ASSERT_EQ(manager.initialize(2), 0u);
    // With two pairs the valid numbers are 0 and 1, so 2 is the first one refused.
    EXPECT_DEATH(manager.lock(2), "lockID");
    EXPECT_DEATH(ZKNLWLock(nullptr), "m_lockMgr");
    ZKNLWLock lock(&manager);
    // The lock is taken by a thread that has ended, so the unlock comes from one that does not own
    // it.
    EXPECT_DEATH(
        {
            std::thread t([&] { lock.lock(); });
            t.join();
            lock.unlock();
        },
        "m_locked");
}

}  // namespace
