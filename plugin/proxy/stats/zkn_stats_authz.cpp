#include "zkn/zkn_stats_authz.h"

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"

ZKNStatsAuthz::ZKNStatsAuthz(const char* name) {
    m_name = name;
    m_recordCount = 2;
}

void ZKNStatsAuthz::_result(ZKNStatsAuthzResult result) {
    if (!m_on) return;
    if (result != zkn_stats_authz_permitted && result != zkn_stats_authz_denied) ZKN_ASSERT(false);
    pthread_rwlock_wrlock(&m_lock);
    ++(result == zkn_stats_authz_permitted ? m_permitted : m_denied);
    pthread_rwlock_unlock(&m_lock);
}

void ZKNStatsAuthz::statsReset() {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    m_permitted = m_denied = 0;
    pthread_rwlock_unlock(&m_lock);
}

unsigned ZKNStatsAuthz::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    pthread_rwlock_rdlock(&m_lock);
    numberRecord(&records[0], DVZIC1286I, m_permitted);
    numberRecord(&records[1], DVZIC1287I, m_denied);
    pthread_rwlock_unlock(&m_lock);
    return *count = 2;
}
