// The cached clock.
#include "zkn/zkn_time.h"

#include <errno.h>

#include "zkn/zkn_assert.h"
#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_thread_time.h"

ZKNTime::ZKNTime(uint32_t interval)
    : m_started(false), m_interval(interval), m_thread(), m_time(now()), m_stopping(false) {
    pthread_rwlock_init(&m_lock, nullptr);
    pthread_mutex_init(&m_stop_mutex, nullptr);
    pthread_cond_init(&m_stop_cond, nullptr);
}

ZKNTime::~ZKNTime() {
    if (m_started) {
        zknthread_mutex_lock(&m_stop_mutex);
        m_stopping = true;
        pthread_cond_broadcast(&m_stop_cond);
        zknthread_mutex_unlock(&m_stop_mutex);
        pthread_join(m_thread, nullptr);
    }
    pthread_cond_destroy(&m_stop_cond);
    pthread_mutex_destroy(&m_stop_mutex);
    pthread_rwlock_destroy(&m_lock);
}

time_t ZKNTime::now() { return ::time(nullptr); }

time_t ZKNTime::time() {
    zknthread_rwlock_rdlock(&m_lock);
    if (m_started) {
        time_t t = m_time;
        zknthread_rwlock_unlock(&m_lock);
        return t;
    }
    zknthread_rwlock_unlock(&m_lock);
    zknthread_rwlock_wrlock(&m_lock);
    if (!m_started) {
        m_time = now();
        int status = zknthread_create_(__FILE__, __LINE__, &m_thread, nullptr, run, this);
        if (status != 0) zkn_assert_fail(__FILE__, __LINE__, "status == 0");
        m_started = true;
    }
    time_t t = m_time;
    zknthread_rwlock_unlock(&m_lock);
    return t;
}

// Refreshes the cache every interval until the clock is destroyed; the wait
// is on a condition variable so that destruction ends it at once.
void* ZKNTime::run(void* arg) {
    auto* self = static_cast<ZKNTime*>(arg);
    for (;;) {
        zknthread_rwlock_wrlock(&self->m_lock);
        self->m_time = now();
        zknthread_rwlock_unlock(&self->m_lock);
        zkn_timespan_t span{static_cast<int64_t>(self->m_interval), 0};
        struct timespec deadline;
        zknthread_get_expiration_np(&span, &deadline);
        zknthread_mutex_lock(&self->m_stop_mutex);
        int rc = 0;
        while (!self->m_stopping && rc != ETIMEDOUT)
            rc = pthread_cond_timedwait(&self->m_stop_cond, &self->m_stop_mutex, &deadline);
        bool stop = self->m_stopping;
        zknthread_mutex_unlock(&self->m_stop_mutex);
        if (stop) return nullptr;
    }
}
