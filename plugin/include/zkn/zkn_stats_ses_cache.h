/* Session-cache events: look-ups that hit or missed, sessions stored and
 * logged out, time-outs and removals. */
#ifndef ZKN_STATS_SES_CACHE_H
#define ZKN_STATS_SES_CACHE_H

#include "zkn/zkn_stats.h"
#include "zkn/zkn_striped_counts.h"

enum ZKNStatsSesCacheEvent {
    zkn_stats_sescache_hit = 0,
    zkn_stats_sescache_miss = 1,
    zkn_stats_sescache_add = 2,
    zkn_stats_sescache_delete = 3,
    zkn_stats_sescache_inactive = 4,
    zkn_stats_sescache_lifetime = 5,
    zkn_stats_sescache_removed = 6
};

class ZKNStatsSesCache : public ZKNStats {
public:
    static constexpr int c_events = 7;

    explicit ZKNStatsSesCache(const char* name);

    /* Returns at once while off; a value outside the enumeration stops the
     * process. Every look-up counts: per thread stripe, without a lock. */
    void _event(ZKNStatsSesCacheEvent event);

    void statsReset() override;
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

private:
    ZKNStripedCounts<c_events> m_counts;
};

#endif
