/* Authorization decisions: how many permitted and how many denied. */
#ifndef ZKN_STATS_AUTHZ_H
#define ZKN_STATS_AUTHZ_H

#include "zkn/zkn_stats.h"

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
    int64_t m_permitted = 0;
    int64_t m_denied = 0;
};

#endif
