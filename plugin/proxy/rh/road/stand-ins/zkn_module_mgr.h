// Stands in for the module manager of the module framework until module libraries can be loaded: a host whose only module is the built-in "unauth" one.
#ifndef ZKN_RH_MODULE_MGR_STANDIN_H
#define ZKN_RH_MODULE_MGR_STANDIN_H

#include <stdint.h>

#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNProxyDecision;
class ZKNProxyTransaction;
class ZKNSessionRef;
class ZKNVirtualHostConfig;

/* The module manager of a protected host that has no session module and
 * only the unauthenticated authentication module: no session is ever found
 * or stored, authentication gives the request a transient session with the
 * unauthenticated credential (level 0), the module walks do nothing, no
 * module can upgrade a session, and reauthentication answers as that module
 * set does. A configuration that lists modules for the host is refused,
 * never silently ignored. */
class ZKNModuleMgr {
public:
    ZKNModuleMgr() = default;
    ZKNModuleMgr(const ZKNModuleMgr&) = delete;
    ZKNModuleMgr& operator=(const ZKNModuleMgr&) = delete;

    static uint32_t initializeCommon() { return 0; }
    static void shutdownCommon() {}

    /* DVZIC4076E and 0x35f02001 when the host's stanza or its module stanza
     * lists modules of any kind. */
    uint32_t initialize(const ZKNVirtualHostConfig& config, ZKNConfigMgr* configMgr,
                        ZKNPermInfoHandlerTable* handlers);
    uint32_t finalize() { return 0; }
    void shutdown() {}

    /* No session module: 0x35f02180. */
    uint32_t getSession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref);
    uint32_t getSecondarySession(ZKNProxyTransaction& transaction, ZKNSessionRef* primary, ZKNSessionRef* ref);
    /* A transient session holding the unauthenticated credential. */
    uint32_t authenticate(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNSessionRef* primary);
    uint32_t handleTransaction(ZKNProxyTransaction&, ZKNSessionRef*) { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction&, ZKNSessionRef*, ZKNProxyDecision*) { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction&, ZKNSessionRef*, ZKNProxyDecision*) { return 0; }
    /* No module can upgrade a session: 0x35f02002. */
    uint32_t upgradeSession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, unsigned level, bool multiFactor,
                            bool reauthenticate, bool thisLevelOnly);
    /* 0x35f02034 for HEAD, 0x35f02002 in multi-factor mode, otherwise the
     * unauthenticated module's 0x35f02001. */
    uint32_t reauthenticate(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, bool multiFactor);
    bool shouldStoreSession(ZKNProxyTransaction&, ZKNSessionRef*) const { return false; }
    uint32_t storeSession(ZKNProxyTransaction&, ZKNSessionRef*) { return 0; }
    bool isURIRegistered(const ZKNStringRef&, unsigned) const { return false; }
    unsigned getConfigFlags() const { return 0; }
    /* Modules register no URIs: visits nothing. */
    template <class F>
    void forEachRegisteredURI(F) const {}
    uint32_t createSessionKey(const char*, const char*, int* key, const void*) {
        *key = m_nextSessionKey++;
        return 0;
    }

private:
    const ZKNVirtualHostConfig* m_config = nullptr;
    ZKNAuthnStatusMap m_statusMap;
    int m_nextSessionKey = 3;
};

#endif
