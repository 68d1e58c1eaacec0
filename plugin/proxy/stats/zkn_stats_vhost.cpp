#include "zkn/zkn_stats_vhost.h"

#include "pic_msgs.h"
#include "zkn/zkn_high_precision_timer.h"

ZKNStatsVHost::ZKNStatsVHost(const char* name, const char* vhostName) : m_vhostName(vhostName) {
    m_name = name;
    m_recordCount = 5;
}

void ZKNStatsVHost::_startTimer(ZKNHighPrecisionTimer& timer) { startTiming(timer); }

void ZKNStatsVHost::_stopTimer(ZKNHighPrecisionTimer& timer) {
    int64_t elapsed = 0;
    if (!timingStopped(timer, &elapsed)) return;
    m_counts.add(c_requests);
    m_counts.add(c_totalTime, elapsed);
    m_counts.raise(c_maxTime, elapsed);
}

void ZKNStatsVHost::statsReset() {
    if (!m_on) return;
    m_counts.reset();
}

unsigned ZKNStatsVHost::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    const int64_t requests = m_counts.sum(c_requests), total = m_counts.sum(c_totalTime);
    textRecord(&records[0], DVZIC1301I, m_vhostName.c_str());
    numberRecord(&records[1], DVZIC1297I, requests);
    timeRecord(&records[2], DVZIC1298I, m_counts.maximum(c_maxTime));
    timeRecord(&records[3], DVZIC1299I, requests > 0 ? total / requests : 0);
    timeRecord(&records[4], DVZIC1300I, total);
    return *count = 5;
}
