/*
 * Pairs a mutex with a condition variable and passes the pthread error numbers through. The caller
 * holds lock around wait and waitFor, which give the mutex up while asleep and hold it again on
 * return. Wakeups can be spurious, so the caller tests its own condition in a loop.
 */
#include "zfc/ZCondition.h"

#include <cerrno>
#include <ctime>

#include "kv/fiber/may_block.h"

ZCondition_7_0_0::ZCondition_7_0_0() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits must not move with the wall clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&condition_, &attr);
    pthread_condattr_destroy(&attr);
}

ZCondition_7_0_0::~ZCondition_7_0_0() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

int ZCondition_7_0_0::lock() { return pthread_mutex_lock(&mutex_); }
int ZCondition_7_0_0::unlock() { return pthread_mutex_unlock(&mutex_); }
int ZCondition_7_0_0::wait() {
    kv::fiber::check_may_block("ZCondition wait");
    return pthread_cond_wait(&condition_, &mutex_);
}

int ZCondition_7_0_0::waitFor(unsigned int seconds) {
    if (seconds == 0) return ETIMEDOUT;
    kv::fiber::check_may_block("ZCondition waitFor");
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The timed wait takes an absolute time, which must come from the clock set in the
    // constructor.
    until.tv_sec += static_cast<time_t>(seconds);
    return pthread_cond_timedwait(&condition_, &mutex_, &until);
}

int ZCondition_7_0_0::signal() { return pthread_cond_signal(&condition_); }
int ZCondition_7_0_0::broadcast() { return pthread_cond_broadcast(&condition_); }
