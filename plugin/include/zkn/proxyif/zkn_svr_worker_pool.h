/* The daemon's pool: creates the four objects (or adopts its own from an
 * earlier run), resets them, and the pool cleaner's sweep. */
#ifndef ZKN_SVR_WORKER_POOL_H
#define ZKN_SVR_WORKER_POOL_H

#include <mutex>

#include "zkn/proxyif/zkn_svr_worker_buffer.h"
#include "zkn/proxyif/zkn_worker_pool.h"

class ZKNSvrWorkerPool : public ZKNWorkerPool {
public:
    explicit ZKNSvrWorkerPool(const ZKNIPCGuard& guard) : ZKNWorkerPool(guard) {}
    unsigned long initialize(int workers, int workerSize);
    unsigned long getWorker(int i, ZKNSvrWorkerBuffer* worker);
    unsigned long cleanupExpiredWorkers(int64_t maxLifetime);
    unsigned long shutdown();
    void lockState() { m_state.lock(); }
    void unlockState() { m_state.unlock(); }
    /* What the last initialize found (for traces and tests). */
    bool adopted() const { return m_adopted; }

private:
    unsigned long recreateSemaphores(char which);
    unsigned long createFresh();
    void fill(bool poolCreated, bool workerCreated, bool poolSemsNew, bool workerSemsNew);

    std::mutex m_state;
    bool m_adopted = false;
};

#endif
