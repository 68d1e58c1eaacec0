/* The plug-in's view of the pool: takes and returns workers under the
 * pool-manager lock and re-attaches the pool when the daemon re-created it
 * (one thread refreshes, the others wait). */
#ifndef ZKN_CLNT_WORKER_POOL_H
#define ZKN_CLNT_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zkn/proxyif/zkn_clnt_worker_buffer.h"
#include "zkn/proxyif/zkn_worker_pool.h"

class ZKNClntWorkerPool : public ZKNWorkerPool {
public:
    explicit ZKNClntWorkerPool(const ZKNIPCGuard& guard) : ZKNWorkerPool(guard) {}
    unsigned long initialize();
    /* limitMs bounds the wait for a free worker (0: none). generation: the
     * pool's refresh count when the caller entered, for refresher(). */
    unsigned long getFreeWorker(ZKNClntWorkerBuffer* worker, int64_t limitMs, int* generation);
    /* Longest single wait before the daemon's liveness is looked at again;
     * a daemon found gone ends the wait with 0x35f02223. */
    static constexpr int64_t kLivenessSliceMs = 200;
    /* abandon: the question was given up; the worker becomes "CLEANED"
     * like one the daemon's cleaner reclaimed, so a late answer is never
     * read by another question. uncollected: the question was sent but its
     * answer post was not taken, so the next taker clears it first. */
    unsigned long replaceWorker(ZKNClntWorkerBuffer* worker, bool abandon = false, bool uncollected = false);
    /* True for the one thread that is to refresh; false while another
     * does, or when one has finished since the caller's generation. */
    bool refresher(int generation);
    /* How long a refresh waits for a restarting daemon's objects. */
    void setRefreshLimit(int64_t ms) { m_refreshLimitMs = ms; }
    void waitRefresh();
    unsigned long refresh();
    void leave();
    unsigned long shutdown();
    /* How many refreshes this process ran. */
    int refreshes() const { return m_refreshes.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_users = 0;
    bool m_refreshing = false;
    int m_generation = 0;
    std::atomic<int> m_refreshes{0};
    int64_t m_refreshLimitMs = 0;
};

#endif
