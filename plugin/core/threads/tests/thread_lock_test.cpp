#include <gtest/gtest.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_thread_time.h"

namespace {

TEST(ZKNThreadLock, FailureEndsTheProcessWithTheAssertionLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !defined(__SANITIZE_THREAD__)
    // Unlocks a mutex nobody holds on purpose, which ThreadSanitizer reports.
    EXPECT_DEATH(
        {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
            pthread_mutex_t m;
            pthread_mutex_init(&m, &attr);
            zknthread_mutex_unlock(&m);  // not held
        },
        "Assertion failed at .*zknthread_lock.cpp:[0-9]+: 0");
#endif
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(zknthread_mutex_lock(&m), 0);
    EXPECT_EQ(zknthread_mutex_unlock(&m), 0);
    pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
    EXPECT_EQ(zknthread_rwlock_rdlock(&rw), 0);
    EXPECT_EQ(zknthread_rwlock_unlock(&rw), 0);
    EXPECT_EQ(zknthread_rwlock_wrlock(&rw), 0);
    zknthread_mutex_lock(&m);
    zknthread_cleanup_mutex(&m);
    EXPECT_EQ(pthread_mutex_trylock(&m), 0) << "the clean-up handler released it";
    pthread_mutex_unlock(&m);
    EXPECT_EQ(zknthread_rwlock_unlock(&rw), 0);
}

double now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

TEST(ZKNThreadTime, ExpirationCarriesNanoseconds) {
    zkn_timespan_t span{0, 999999999};
    struct timespec deadline;
    ASSERT_EQ(zknthread_get_expiration_np(&span, &deadline), 0);
    EXPECT_LT(deadline.tv_nsec, 1000000000);
    zkn_timespan_t bad{-1, 0};
    EXPECT_EQ(zknthread_get_expiration_np(&bad, &deadline), EINVAL);
    EXPECT_EQ(zknthread_get_expiration_np(nullptr, &deadline), EINVAL);
}

TEST(ZKNThreadTime, DelayWaitsTheWholeSpanAcrossASecondBoundary) {
    // Start just after a second boundary has passed its middle, so that the
    // span crosses into the next second: a deadline that dropped the current
    // fraction would end the wait early.
    while (true) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        if (tv.tv_usec > 700000) break;
        usleep(20000);
    }
    double start = now();
    zkn_timespan_t span{0, 400000000};
    EXPECT_EQ(zknthread_delay_np(&span), 0);
    EXPECT_GE(now() - start, 0.399);
}

}  // namespace
