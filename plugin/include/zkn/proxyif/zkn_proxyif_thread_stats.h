/* Where the request manager counts its busy worker threads: the statistics
 * manager's threads component is wired here by the daemon. */
#ifndef ZKN_PROXYIF_THREAD_STATS_H
#define ZKN_PROXYIF_THREAD_STATS_H

class ZKNProxyIFThreadStats {
public:
    virtual ~ZKNProxyIFThreadStats() = default;
    virtual void setTotalThreads(int count) = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
};

#endif
