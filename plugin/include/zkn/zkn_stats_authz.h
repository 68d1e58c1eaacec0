/* Authorization decisions: how many permitted and how many denied. */
#ifndef ZKN_STATS_AUTHZ_H
#define ZKN_STATS_AUTHZ_H

#include "zkn/zkn_stats.h"
#include "zkn/zkn_striped_counts.h"

enum ZKNStatsAuthzResult { zkn_stats_authz_permitted = 0, zkn_stats_authz_denied = 1 };

class ZKNStatsAuthz : public ZKNStats {
public:
    explicit ZKNStatsAuthz(const char* name);

    /* Returns at once while off; a value outside the enumeration stops the
     * process. */
    void _result(ZKNStatsAuthzResult result);

    void statsReset() override;
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

private:
    // Indexed by ZKNStatsAuthzResult; every decision counts, without a lock.
    ZKNStripedCounts<2> m_counts;
};

#endif
