/* The daemon's side of the interface: one thread per worker reads each
 * question, hands it to the handler of its type and writes the answer. */
#ifndef ZKN_PROXYIF_REQUEST_MANAGER_H
#define ZKN_PROXYIF_REQUEST_MANAGER_H

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "zkn/proxyif/zkn_pool_cleaner.h"
#include "zkn/proxyif/zkn_proxyif_request_handler.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"
#include "zkn/proxyif/zkn_proxyif_thread_stats.h"
#include "zkn/proxyif/zkn_svr_worker_pool.h"

class ZKNProxyIFRequestManager {
public:
    ZKNProxyIFRequestManager() = default;
    ~ZKNProxyIFRequestManager() { shutdown(); }
    ZKNProxyIFRequestManager(const ZKNProxyIFRequestManager&) = delete;
    ZKNProxyIFRequestManager& operator=(const ZKNProxyIFRequestManager&) = delete;

    /* settings: path, workers, worker size, cleanup interval, maximum
     * lifetime and the web server's account. stats may be null. */
    unsigned long initialize(const ZKNProxyIFSettings& settings, ZKNProxyIFThreadStats* stats);
    unsigned long registerMsgHandler(int type, ZKNProxyIFRequestHandler* handler);
    unsigned long startWorkers();
    unsigned long shutdown();
    unsigned long handleRequest(ZKNProxyIFRequestHandler* handler, ZKNSharedMemIterator& reader,
                                ZKNProxyIFMessage** answer, ZKNSharedMemAllocator* writer);
    /* Writes an error answer to the worker's question, echoes its ticket
     * and posts it. */
    unsigned long sendErrorReply(ZKNSvrWorkerBuffer& worker, unsigned long status, ZKNSharedMemAllocator& writer);
    ZKNSvrWorkerPool* pool() const { return m_pool.get(); }
    /* For tests: run by a worker thread after it has marked its worker free
     * and before it posts the answer, the window a late answer comes from. */
    void setBeforePostHook(void (*hook)(int slot)) { m_beforePost = hook; }

private:
    void worker(int slot);
    /* The error answer into the slice, not yet echoed nor posted. */
    unsigned long writeErrorReply(ZKNSvrWorkerBuffer& worker, unsigned long status, ZKNSharedMemAllocator& writer);
    ZKNProxyIFRequestHandler* handlerFor(int type) const;

    std::vector<std::pair<int, std::unique_ptr<ZKNProxyIFRequestHandler>>> m_handlers;
    std::unique_ptr<ZKNIPCGuard> m_guard;
    std::unique_ptr<ZKNSvrWorkerPool> m_pool;
    std::unique_ptr<ZKNPoolCleaner> m_cleaner;
    std::vector<std::thread> m_threads;
    ZKNProxyIFThreadStats* m_stats = nullptr;
    std::atomic<bool> m_running{false};
    int m_workers = 0;
    void (*m_beforePost)(int slot) = nullptr;
};

#endif
