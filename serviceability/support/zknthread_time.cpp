// Deadlines and timed sleeps. A sleep waits on a condition variable nothing
// signals, so it is a plain timed wait that restarts after spurious wake-ups.
#include <errno.h>
#include <pthread.h>
#include <sys/time.h>

#include "zkn/zkn_thread_time.h"

namespace {
constexpr int64_t kNanosPerSecond = 1000000000;
pthread_mutex_t g_delay_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_delay_cond = PTHREAD_COND_INITIALIZER;
}  // namespace

extern "C" {

int zknthread_get_expiration_np(const zkn_timespan_t* span, struct timespec* deadline) {
    if (span == nullptr || deadline == nullptr || span->seconds < 0 || span->nanoseconds < 0)
        return EINVAL;
    struct timeval now;
    gettimeofday(&now, nullptr);
    int64_t nanos = static_cast<int64_t>(now.tv_usec) * 1000 + span->nanoseconds;
    deadline->tv_sec = now.tv_sec + span->seconds + nanos / kNanosPerSecond;
    deadline->tv_nsec = nanos % kNanosPerSecond;
    return 0;
}

// The deadline is now plus the whole span with the carry: taking the span's
// nanoseconds as the deadline's would end a wait early by up to a second.
int zknthread_delay_np(const zkn_timespan_t* span) {
    struct timespec deadline;
    if (zknthread_get_expiration_np(span, &deadline) != 0) return EINVAL;
    pthread_mutex_lock(&g_delay_mutex);
    int rc = 0;
    while (rc != ETIMEDOUT) rc = pthread_cond_timedwait(&g_delay_cond, &g_delay_mutex, &deadline);
    pthread_mutex_unlock(&g_delay_mutex);
    return 0;
}

int zknthread_sleep_np(int64_t seconds) {
    zkn_timespan_t span{seconds, 0};
    return zknthread_delay_np(&span);
}

}  // extern "C"
