/* One protected virtual host: how many requests it answered and how long
 * they took. */
#ifndef ZKN_STATS_VHOST_H
#define ZKN_STATS_VHOST_H

#include "zkn/zkn_stats.h"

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
    int64_t m_maxTime = 0;
    int64_t m_totalTime = 0;
    int64_t m_requests = 0;
    std::string m_vhostName;
};

#endif
