// The cached clock.
#include "zkn/zkn_time.h"

#include "zkn/zkn_assert.h"
#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_thread_time.h"

ZKNTime::ZKNTime(uint32_t interval)
    : m_started(false), m_interval(interval), m_thread(), m_time(now()) {
    pthread_rwlock_init(&m_lock, nullptr);
}

ZKNTime::~ZKNTime() {
    if (m_started) {
        m_stop.stop();
        pthread_join(m_thread, nullptr);
    }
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

// Refreshes the cache every interval until the clock is destroyed.
void* ZKNTime::run(void* arg) {
    auto* self = static_cast<ZKNTime*>(arg);
    for (;;) {
        zknthread_rwlock_wrlock(&self->m_lock);
        self->m_time = now();
        zknthread_rwlock_unlock(&self->m_lock);
        if (self->m_stop.waitFor(self->m_interval)) return nullptr;
    }
}
