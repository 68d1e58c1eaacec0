/* One protected virtual host: how many requests it answered and how long
 * they took. */
#ifndef ZKN_STATS_VHOST_H
#define ZKN_STATS_VHOST_H

#include "zkn/zkn_stats.h"
#include "zkn/zkn_striped_counts.h"

class ZKNHighPrecisionTimer;

class ZKNStatsVHost : public ZKNStats {
public:
    ZKNStatsVHost(const char* name, const char* vhostName);

    /* Both return at once while off; a request counts when its timer was
     * started while on and stops. */
    void _startTimer(ZKNHighPrecisionTimer& timer);
    void _stopTimer(ZKNHighPrecisionTimer& timer);

    void statsReset() override;
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

    const std::string& getVHostName() const { return m_vhostName; }

private:
    // Every request of the host counts, without a lock.
    enum { c_requests, c_totalTime, c_maxTime };
    ZKNStripedCounts<3> m_counts;
    std::string m_vhostName;
};

#endif
