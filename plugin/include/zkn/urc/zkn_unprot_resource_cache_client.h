/* Decides, per request, whether the daemon must be asked or the resource is
 * known to be open to everybody, and keeps the cache current with version
 * questions. */
#ifndef ZKN_UNPROT_RESOURCE_CACHE_CLIENT_H
#define ZKN_UNPROT_RESOURCE_CACHE_CLIENT_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "zkn/core/zkn_daemon_link.h"
#include "zkn/core/zkn_plugin_virtual_host_list.h"
#include "zkn/model/zkn_request.h"
#include "zkn/urc/zkn_unprot_resource_cache.h"
#include "zkn/zkn_log.h"

class ZKNUnprotResourceCacheClient {
public:
    struct ZKNURCDecision {
        /* Set when the daemon must be asked. */
        bool ask = true;
    };

    ZKNUnprotResourceCacheClient(ZKNPluginVirtualHostList* vhosts, ZKNLog* log, ZKNDaemonLink* link);
    ZKNUnprotResourceCacheClient(const ZKNUnprotResourceCacheClient&) = delete;
    ZKNUnprotResourceCacheClient& operator=(const ZKNUnprotResourceCacheClient&) = delete;
    ~ZKNUnprotResourceCacheClient();

    /* Configures and fetches at once; a failed fetch leaves the client off. */
    unsigned long initialize(bool enabled, int64_t pollInterval);
    void setConfigParams(bool enabled, int64_t pollInterval);
    void shutdown() { setConfigParams(false, -1); }
    unsigned long lookupCache(ZKNRequest& request, ZKNURCDecision* decision);
    /* Fetches when version differs from the cache's, always without one. */
    unsigned long updateCache(const ZKNEpochVersion* version);
    unsigned long retrieveCache();
    void resetPollTimer();
    bool checkPollTimer();
    unsigned long buildObjectName(ZKNRequest& request, const ZKNPluginVirtualHost* host, ZKNString* objectName);
    unsigned long doCacheLookup(ZKNString& objectName, const ZKNStringRef& method, const ZKNPluginVirtualHost* host,
                                ZKNURCDecision* decision);
    void evalPermSet(const ZKNActionGroupList* granted, const ZKNActionGroupList* required,
                     ZKNURCDecision* decision) const;

    bool isEnabled();
    /* The clock the poll interval is measured on (time() unless a test
     * steps it by hand). */
    using Clock = time_t (*)(time_t*);
    void setClock(Clock clock) { m_clock = clock; }
    ZKNUnprotResourceCache& cache() { return m_cache; }

private:
    pthread_rwlock_t m_lock;
    bool m_enabled = false;
    int64_t m_pollInterval = -1;
    int64_t m_lastPoll = -1;
    ZKNPluginVirtualHostList* m_vhosts;
    ZKNLog* m_log;
    ZKNDaemonLink* m_link;
    ZKNUnprotResourceCache m_cache;
    Clock m_clock = &time;
};

#endif
