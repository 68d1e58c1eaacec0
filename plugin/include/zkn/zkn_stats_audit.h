/* The audit records the daemon lost: audit files that could not be opened
 * and records that could not be written, as the audit library counts them
 * (counted whether or not anybody looks). Always on; a reset starts the
 * counts again from there. */
#ifndef ZKN_STATS_AUDIT_H
#define ZKN_STATS_AUDIT_H

#include "zkn/zkn_stats.h"

class ZKNStatsAudit : public ZKNStats {
public:
    explicit ZKNStatsAudit(const char* name);

    void statsReset() override;
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

private:
    // The library's counts at the last reset.
    unsigned long long m_unopenedBefore = 0;
    unsigned long long m_unwrittenBefore = 0;
};

#endif
