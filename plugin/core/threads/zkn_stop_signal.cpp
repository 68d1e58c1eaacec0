// The wait-and-stop signal of the library's background threads.
#include "zkn/zkn_stop_signal.h"

#include <errno.h>

#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_thread_time.h"

ZKNStopSignal::ZKNStopSignal() : m_stopping(false) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_cond, nullptr);
}

ZKNStopSignal::~ZKNStopSignal() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool ZKNStopSignal::waitFor(int64_t seconds) {
    zkn_timespan_t span{seconds, 0};
    struct timespec deadline;
    // Fixed once before the loop, so a spurious wake-up does not lengthen the wait.
    zknthread_get_expiration_np(&span, &deadline);
    zknthread_mutex_lock(&m_mutex);
    int rc = 0;
    while (!m_stopping && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    // The flag decides, not the wait's result, so a stop that coincides with the timeout still
    // counts.
    bool stopping = m_stopping;
    zknthread_mutex_unlock(&m_mutex);
    return stopping;
}

void ZKNStopSignal::stop() {
    zknthread_mutex_lock(&m_mutex);
    // Never reset: a stop that comes before waitFor() is not lost, and later waits return at once.
    m_stopping = true;
    pthread_cond_broadcast(&m_cond);
    zknthread_mutex_unlock(&m_mutex);
}
