#include "zkn/zkn_stats_threads.h"

#include "pic_msgs.h"

ZKNStatsThreads::ZKNStatsThreads(const char* name) {
    m_name = name;
    m_recordCount = 2;
    m_fixed = true;
    m_on = true;
}

void ZKNStatsThreads::setTotalThreads(int count) {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    m_totalThreads = count;
    pthread_rwlock_unlock(&m_lock);
}

void ZKNStatsThreads::activate() {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    ++m_activeThreads;
    pthread_rwlock_unlock(&m_lock);
}

void ZKNStatsThreads::deactivate() {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    --m_activeThreads;
    pthread_rwlock_unlock(&m_lock);
}

unsigned ZKNStatsThreads::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    pthread_rwlock_rdlock(&m_lock);
    numberRecord(&records[0], DVZIC1295I, m_activeThreads);
    numberRecord(&records[1], DVZIC1296I, m_totalThreads);
    pthread_rwlock_unlock(&m_lock);
    *count = 2;
    return 2;
}

int64_t ZKNStatsThreads::getTotalThreads() {
    pthread_rwlock_rdlock(&m_lock);
    const int64_t total = m_totalThreads;
    pthread_rwlock_unlock(&m_lock);
    return total;
}

int64_t ZKNStatsThreads::getActiveThreads() {
    pthread_rwlock_rdlock(&m_lock);
    const int64_t active = m_activeThreads;
    pthread_rwlock_unlock(&m_lock);
    return active;
}
