#include "zkn/zkn_stats_ses_cache.h"

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"

ZKNStatsSesCache::ZKNStatsSesCache(const char* name) {
    m_name = name;
    m_recordCount = c_events;
}

void ZKNStatsSesCache::_event(ZKNStatsSesCacheEvent event) {
    if (!m_on) return;
    if (event < zkn_stats_sescache_hit || event > zkn_stats_sescache_removed) ZKN_ASSERT(false);
    m_counts.add(event);
}

void ZKNStatsSesCache::statsReset() {
    if (!m_on) return;
    m_counts.reset();
}

unsigned ZKNStatsSesCache::statsGet(kv_stats_record_t* records, unsigned* count) {
    *count = 0;
    if (!m_on) return 0;
    // hit, miss, add, delete, inactive, lifetime, removed
    static const unsigned long labels[c_events] = {DVZIC1288I, DVZIC1289I, DVZIC1290I, DVZIC1291I,
                                                   DVZIC1292I, DVZIC1293I, DVZIC1294I};
    for (int i = 0; i < c_events; ++i) numberRecord(&records[i], labels[i], m_counts.sum(i));
    return *count = c_events;
}
