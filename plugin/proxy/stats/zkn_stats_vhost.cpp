#include "zkn/zkn_stats_vhost.h"

#include "pic_msgs.h"
#include "zkn/zkn_high_precision_timer.h"

ZKNStatsVHost::ZKNStatsVHost(const char* name, const char* vhostName) : m_vhostName(vhostName) {
    m_name = name;
    m_recordCount = 5;
}

void ZKNStatsVHost::_startTimer(ZKNHighPrecisionTimer& timer) { startTiming(timer); }

void ZKNStatsVHost::_stopTimer(ZKNHighPrecisionTimer& timer) { stopTiming(timer, m_totalTime, m_maxTime, &m_requests); }

void ZKNStatsVHost::statsReset() {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    m_requests = m_maxTime = m_totalTime = 0;
    pthread_rwlock_unlock(&m_lock);
}

unsigned ZKNStatsVHost::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    pthread_rwlock_rdlock(&m_lock);
    textRecord(&records[0], DVZIC1301I, m_vhostName.c_str());
    numberRecord(&records[1], DVZIC1297I, m_requests);
    timeRecord(&records[2], DVZIC1298I, m_maxTime);
    timeRecord(&records[3], DVZIC1299I, m_requests > 0 ? m_totalTime / m_requests : 0);
    timeRecord(&records[4], DVZIC1300I, m_totalTime);
    pthread_rwlock_unlock(&m_lock);
    return *count = 5;
}
