/*
 * Counts authentication results and their time while the component is on. _start() and _stop()
 * feed the times and _result() the counters, independently of each other, and statsGet() turns
 * both into six records under m_lock.
 */
#include "zkn/zkn_stats_authn.h"

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_high_precision_timer.h"

ZKNStatsAuthn::ZKNStatsAuthn(const char* name) {
    m_name = name;
    m_recordCount = 6;
}

void ZKNStatsAuthn::_start(ZKNHighPrecisionTimer& timer) { startTiming(timer); }

void ZKNStatsAuthn::_stop(ZKNHighPrecisionTimer& timer) { stopTiming(timer, m_totalTime, m_maxTime, nullptr); }

void ZKNStatsAuthn::_result(ZKNStatsAuthnResult result) {
    if (!m_on) return;
    // The check relies on pass being the lowest and password expired the highest value.
    if (result < zkn_stats_authn_pass || result > zkn_stats_authn_pwd_expired) ZKN_ASSERT(false);
    pthread_rwlock_wrlock(&m_lock);
    ++(result == zkn_stats_authn_pass ? m_pass : result == zkn_stats_authn_fail ? m_fail : m_pwdExpired);
    pthread_rwlock_unlock(&m_lock);
}

void ZKNStatsAuthn::statsReset() {
    if (!m_on) return;
    pthread_rwlock_wrlock(&m_lock);
    m_pass = m_fail = m_pwdExpired = m_maxTime = m_totalTime = 0;
    pthread_rwlock_unlock(&m_lock);
}

unsigned ZKNStatsAuthn::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    pthread_rwlock_rdlock(&m_lock);
    // Attempts are all counted results, timed or not: 600 ms over 4 results gives 150. With none,
    // the average is 0 and the division is skipped.
    const int64_t attempts = m_pass + m_fail + m_pwdExpired;
    numberRecord(&records[0], DVZIC1280I, m_pass);
    numberRecord(&records[1], DVZIC1281I, m_fail);
    numberRecord(&records[2], DVZIC1282I, m_pwdExpired);
    timeRecord(&records[3], DVZIC1285I, m_maxTime);
    timeRecord(&records[4], DVZIC1283I, attempts > 0 ? m_totalTime / attempts : 0);
    timeRecord(&records[5], DVZIC1284I, m_totalTime);
    pthread_rwlock_unlock(&m_lock);
    return *count = 6;
}
