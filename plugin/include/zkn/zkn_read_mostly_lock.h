/* A reader-writer lock for data that every request reads and that changes
 * rarely (a reload). Readers count themselves on one of several counters,
 * each on a cache line of its own and chosen by thread, so that readers on
 * different cores do not write the same memory; a writer announces itself,
 * waits until every counter is back at zero and holds off new readers
 * until it is done. A waiting writer goes before new readers, so a steady
 * stream of requests cannot keep a reload out. A thread must not take the
 * lock for reading again while it holds it.
 *
 * Meets the standard's SharedMutex requirements, so std::shared_lock and
 * std::unique_lock take it. */
#ifndef ZKN_READ_MOSTLY_LOCK_H
#define ZKN_READ_MOSTLY_LOCK_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class ZKNReadMostlyLock {
public:
    ZKNReadMostlyLock() = default;
    ZKNReadMostlyLock(const ZKNReadMostlyLock&) = delete;
    ZKNReadMostlyLock& operator=(const ZKNReadMostlyLock&) = delete;

    void lock_shared();
    void unlock_shared();
    bool try_lock_shared();
    void lock();
    void unlock();
    bool try_lock();

    /* Readers holding the lock now (for tests). */
    int readers() const;

private:
    static constexpr int c_counters = 32;
    struct alignas(64) Counter {
        std::atomic<int32_t> readers{0};
    };
    static int counterOfThisThread();
    bool enterShared(Counter& counter);

    Counter m_counters[c_counters];
    alignas(64) std::atomic<bool> m_writer{false};
    std::mutex m_writers;  // one writer at a time
    std::mutex m_wait;     // readers held off, and the writer waiting for readers
    std::condition_variable m_readersGone;
    std::condition_variable m_writerGone;
};

#endif
