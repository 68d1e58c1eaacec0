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
    if (m_started.load(std::memory_order_acquire)) {
        m_stop.stop();
        pthread_join(m_thread, nullptr);
    }
    pthread_rwlock_destroy(&m_lock);
}

time_t ZKNTime::now() { return ::time(nullptr); }

/* Once the clock runs, a reader takes no lock: every request thread reads
 * this clock, and even a read lock makes them all write one cache line. The
 * lock guards only the start of the clock thread. */
time_t ZKNTime::time() {
    if (m_started.load(std::memory_order_acquire)) return m_time.load(std::memory_order_relaxed);
    zknthread_rwlock_wrlock(&m_lock);
    if (!m_started.load(std::memory_order_relaxed)) {
        m_time.store(now(), std::memory_order_relaxed);
        int status = zknthread_create_(__FILE__, __LINE__, &m_thread, nullptr, run, this);
        if (status != 0) zkn_assert_fail(__FILE__, __LINE__, "status == 0");
        m_started.store(true, std::memory_order_release);
    }
    time_t t = m_time.load(std::memory_order_relaxed);
    zknthread_rwlock_unlock(&m_lock);
    return t;
}

// Refreshes the cache every interval until the clock is destroyed.
void* ZKNTime::run(void* arg) {
    auto* self = static_cast<ZKNTime*>(arg);
    for (;;) {
        self->m_time.store(now(), std::memory_order_relaxed);
        if (self->m_stop.waitFor(self->m_interval)) return nullptr;
    }
}
