/* The interface worker threads: how many there are and how many serve a
 * request. Always on; the statistics service cannot switch it. */
#ifndef ZKN_STATS_THREADS_H
#define ZKN_STATS_THREADS_H

#include "zkn/proxyif/zkn_proxyif_thread_stats.h"
#include "zkn/zkn_stats.h"

/* The request manager counts into it through ZKNProxyIFThreadStats. */
class ZKNStatsThreads : public ZKNStats, public ZKNProxyIFThreadStats {
public:
    explicit ZKNStatsThreads(const char* name);

    void setTotalThreads(int count) override;
    void activate() override;
    void deactivate() override;
    void statsReset() override {}
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override;

    int64_t getTotalThreads();
    int64_t getActiveThreads();

private:
    int64_t m_totalThreads = 0;
    int64_t m_activeThreads = 0;
};

#endif
