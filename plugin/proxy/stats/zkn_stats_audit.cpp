/*
 * Reports audit failures as differences from a baseline, since the running counts are kept outside
 * the component.
 */
#include "zkn/zkn_stats_audit.h"

#include "kv/kv_audit.h"
#include "pic_msgs.h"

ZKNStatsAudit::ZKNStatsAudit(const char* name) {
    m_name = name;
    m_recordCount = 2;
    m_fixed = true;
    m_on = true;
}

void ZKNStatsAudit::statsReset() {
    pthread_rwlock_wrlock(&m_lock);
    // A reset stores the current counts as the new baseline: with 5 stored and 8 read later,
    // statsGet() reports 3.
    kv_audit_failure_counts(&m_unopenedBefore, &m_unwrittenBefore);
    pthread_rwlock_unlock(&m_lock);
}

unsigned ZKNStatsAudit::statsGet(kv_stats_record_t* records, unsigned* count) {
    unsigned long long unopened = 0, unwritten = 0;
    kv_audit_failure_counts(&unopened, &unwritten);
    pthread_rwlock_rdlock(&m_lock);
    numberRecord(&records[0], DVZIC4113I, static_cast<int64_t>(unopened - m_unopenedBefore));
    numberRecord(&records[1], DVZIC4114I, static_cast<int64_t>(unwritten - m_unwrittenBefore));
    pthread_rwlock_unlock(&m_lock);
    *count = 2;
    return 2;
}
