/*
 * Serves the current time from a cached value that a background thread refreshes once per
 * interval. The first time() call starts that thread; while no start has succeeded, callers get
 * the system clock directly. lock_ guards cached_ and started_, and stopMutex_ guards stopping_,
 * through which the destructor ends the thread before it destroys the locks.
 */
#include "webcore/DVWTime.h"

#include <cerrno>

#include "webcore/dvwthread.h"

DVWTime::DVWTime(int intervalSeconds)
    : interval_(intervalSeconds > 0 ? intervalSeconds : 1),
      started_(false),
      cached_(now()),
      thread_(),
      stopping_(false) {
    pthread_rwlock_init(&lock_, nullptr);
    pthread_mutex_init(&stopMutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that update() reads for its deadline, or the timed wait would compare
    // unrelated times.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&stopCondition_, &attr);
    pthread_condattr_destroy(&attr);
}

DVWTime::~DVWTime() {
    pthread_rwlock_rdlock(&lock_);
    const bool running = started_;
    pthread_rwlock_unlock(&lock_);
    // Joining is only defined for a thread that was created, hence the flag.
    if (running) {
        pthread_mutex_lock(&stopMutex_);
        stopping_ = true;
        pthread_cond_broadcast(&stopCondition_);
        pthread_mutex_unlock(&stopMutex_);
        pthread_join(thread_, nullptr);
    }
    pthread_cond_destroy(&stopCondition_);
    pthread_mutex_destroy(&stopMutex_);
    pthread_rwlock_destroy(&lock_);
}

std::time_t DVWTime::now() { return std::time(nullptr); }

std::time_t DVWTime::time() {
    pthread_rwlock_rdlock(&lock_);
    if (!started_) {
        // A pthread read lock cannot be upgraded, so it is dropped first and started_ is tested
        // again afterwards.
        pthread_rwlock_unlock(&lock_);
        pthread_rwlock_wrlock(&lock_);
        // Several readers may have seen "not started": the write lock lets
        // exactly one of them start the thread.
        if (!started_) {
            cached_ = now();
            if (dvwthread_create(&thread_, nullptr, &DVWTime::update, this) == 0) started_ = true;
        }
    }
    // After a failed start started_ stays false, so the next call tries again.
    const std::time_t t = started_ ? cached_ : now();
    pthread_rwlock_unlock(&lock_);
    return t;
}

void* DVWTime::update(void* self) {
    auto* clock = static_cast<DVWTime*>(self);
    for (;;) {
        pthread_rwlock_wrlock(&clock->lock_);
        clock->cached_ = now();
        pthread_rwlock_unlock(&clock->lock_);

        struct timespec start, interval = {clock->interval_, 0}, deadline;
        clock_gettime(CLOCK_MONOTONIC, &start);
        dvwthread_add_interval_np(&start, &interval, &deadline);
        pthread_mutex_lock(&clock->stopMutex_);
        int rc = 0;
        // A spurious wake-up returns 0 and waits on for the same deadline; only the timeout or a
        // stop request ends the wait.
        while (!clock->stopping_ && rc != ETIMEDOUT) {
            rc = pthread_cond_timedwait(&clock->stopCondition_, &clock->stopMutex_, &deadline);
        }
        const bool stop = clock->stopping_;
        pthread_mutex_unlock(&clock->stopMutex_);
        if (stop) return nullptr;
    }
}
