/*
 * Counts permitted and denied decisions in m_counts while on, without taking m_lock; while off,
 * results, resets and reports do nothing.
 */
#include "zkn/zkn_stats_authz.h"

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"

ZKNStatsAuthz::ZKNStatsAuthz(const char* name) {
    m_name = name;
    m_recordCount = 2;
}

void ZKNStatsAuthz::_result(ZKNStatsAuthzResult result) {
    if (!m_on) return;
    // The result selects the counter in m_counts, so a value outside the two must stop here.
    if (result != zkn_stats_authz_permitted && result != zkn_stats_authz_denied) ZKN_ASSERT(false);
    m_counts.add(result);
}

void ZKNStatsAuthz::statsReset() {
    if (!m_on) return;
    m_counts.reset();
}

unsigned ZKNStatsAuthz::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    numberRecord(&records[0], DVZIC1286I, m_counts.sum(zkn_stats_authz_permitted));
    numberRecord(&records[1], DVZIC1287I, m_counts.sum(zkn_stats_authz_denied));
    return *count = 2;
}
