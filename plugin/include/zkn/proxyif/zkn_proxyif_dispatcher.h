/* Sends one question to the daemon and gives its answer, from any number of
 * web-server threads at once. */
#ifndef ZKN_PROXYIF_DISPATCHER_H
#define ZKN_PROXYIF_DISPATCHER_H

#include <memory>
#include <vector>

#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/proxyif/zkn_clnt_worker_pool.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"

class ZKNLog;

class ZKNProxyIFDispatcher {
public:
    ZKNProxyIFDispatcher() = default;
    ~ZKNProxyIFDispatcher() { shutdown(); }
    ZKNProxyIFDispatcher(const ZKNProxyIFDispatcher&) = delete;
    ZKNProxyIFDispatcher& operator=(const ZKNProxyIFDispatcher&) = delete;

    /* The pool of settings.path, whose objects must have been made by
     * settings.daemonUid (or root). */
    unsigned long initialize(ZKNLog* log, const ZKNProxyIFSettings& settings);
    unsigned long registerProxyMsgFactory(ZKNProxyIFMsgFactory* factory);
    unsigned long dispatch(ZKNProxyIFMessage& question, ZKNProxyIFMessage** answer, void* context,
                           bool* shouldRetry);
    unsigned long shutdown();
    ZKNClntWorkerPool* pool() const { return m_pool.get(); }

private:
    /* sent: the request was posted to the daemon. */
    unsigned long sendRequest(ZKNClntWorkerBuffer& worker, ZKNProxyIFMessage& question, bool* sent);
    /* collected: the answer post was taken. */
    unsigned long receiveResult(ZKNClntWorkerBuffer& worker, ZKNProxyIFMessage** answer, void* context,
                                bool* collected);

    std::unique_ptr<ZKNIPCGuard> m_guard;
    std::unique_ptr<ZKNClntWorkerPool> m_pool;
    std::vector<std::unique_ptr<ZKNProxyIFMsgFactory>> m_factories;
    int64_t m_waitMs = 0;
    bool m_initialized = false;
};

#endif
