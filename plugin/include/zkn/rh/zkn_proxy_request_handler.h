/* The authorization proxy's answer to the web-request question: it rebuilds
 * the request as a transaction, finds the virtual host it belongs to, runs
 * that host's request road (or answers "continue, uninteresting" for an
 * unknown or unprotected host) and adds the commands every answer carries. */
#ifndef ZKN_RH_PROXY_REQUEST_HANDLER_H
#define ZKN_RH_PROXY_REQUEST_HANDLER_H

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "zkn/proxyif/zkn_proxyif_request_handler.h"
#include "zkn/zkn_caching_allocator.h"

class ZKNProxyTransaction;
class ZKNTrace;
class ZKNUnprotResourceCacheManager;
class ZKNVirtualHost;
class ZKNVirtualHostList;

class ZKNProxyRequestHandler : public ZKNProxyIFRequestHandler {
public:
    /* One per server virtual-host ID and protocol seen without a host.
     * Records are only ever added (under the lock) and are read without
     * it: every worker counts its unmatched requests at once. */
    struct UnmatchedVHRecord {
        std::string serverId;
        int32_t security = 0;
        std::atomic<int32_t> count{0};
        std::atomic<time_t> lastReport{0};
        UnmatchedVHRecord* next = nullptr;
    };

    ZKNProxyRequestHandler() = default;
    ZKNProxyRequestHandler(const ZKNProxyRequestHandler&) = delete;
    ZKNProxyRequestHandler& operator=(const ZKNProxyRequestHandler&) = delete;
    ~ZKNProxyRequestHandler() override;

    /* workers: the interface's worker count. The cache manager is null
     * while the unprotected-resource cache is off. Takes the factory over. */
    unsigned long initialize(int workers, ZKNVirtualHostList* list, ZKNUnprotResourceCacheManager* cacheManager,
                             ZKNProxyIFMsgFactory* factory);
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* memory) override;
    /* The request at trace level 2 (method and URL without its query) and 9
     * (the raw request, credentials and cookies hidden, never a POST body). */
    void traceRequest(ZKNProxyTransaction* transaction);

    /* Seconds since the epoch; tests replace the clock of the report rate. */
    void setClockForTest(time_t (*clock)()) { m_clock = clock; }

private:
    void countUnmatched(ZKNProxyTransaction& transaction);
    ZKNVirtualHost* findHost(ZKNProxyTransaction& transaction, uint32_t* status);

    ZKNVirtualHostList* m_list = nullptr;
    ZKNUnprotResourceCacheManager* m_cacheManager = nullptr;
    ZKNCachingAllocatorPool m_pool;
    ZKNTrace* m_pluginTrace = nullptr;
    ZKNTrace* m_requestTrace = nullptr;
    std::mutex m_unmatchedLock;  // adding a record
    std::atomic<UnmatchedVHRecord*> m_unmatched{nullptr};
    time_t (*m_clock)() = nullptr;
};

#endif
