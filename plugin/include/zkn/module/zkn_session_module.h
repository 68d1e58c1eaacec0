/* The session kind's base: finds the request's session, stores and logs
 * out sessions, and keeps the sessions it tracks in its own session cache,
 * which the module manager's time-out thread sweeps. */
#ifndef ZKN_SESSION_MODULE_H
#define ZKN_SESSION_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNSessionCache;

class ZKNSessionModule : public ZKNModuleIF {
public:
    ZKNSessionModule();
    ~ZKNSessionModule() override;

    /* 0 with the locked session in the reference; anything else: not
     * found by this kind. */
    virtual uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) = 0;
    virtual uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) = 0;
    /* 0 stored; 0x35f02002 not this kind's session. */
    virtual uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) = 0;
    virtual uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                          uint32_t status);

    /* Reads "max-entries", "timeout" and "inactive-timeout" from the
     * kind's stanza (qualified by the virtual host), then [sessions], and
     * makes the cache with that many queues and spare containers. */
    uint32_t initializeCache(int bucketCount, int freeBlock);
    /* Sweeps the cache with the cached time. */
    void checkSessionTimeouts(long now);
    /* Shuts the cache down, then the base. */
    uint32_t shutdownBase() override;

    ZKNSessionCache* cache() const { return m_cache; }

private:
    ZKNSessionCache* m_cache;
};

#endif
