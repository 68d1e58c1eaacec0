// The distributed-session module library: several authorization proxies
// share their users' sessions through the session management server. Every
// session the module stores is created on the server and carried by the
// cookie "1_<external id>"; a session the local cache does not know is
// fetched from the server; changes go to the server, and its broadcasts of
// changed and ended sessions are applied to the local cache. A per-user
// concurrent-session policy limits the sessions, and with a displacement
// form the user confirms that another session of his may be displaced.
// The server is reached only through the session client (dv_vuruz_*).
#ifndef ZKN_DSESS_MODULE_H
#define ZKN_DSESS_MODULE_H

#include <stdint.h>

#include <mutex>
#include <shared_mutex>

#include "dvvuruz/dv_vuruz.h"
#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_managed_cookie_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_strings.h"
#include "zkn_distributed_session_data.h"
#include "zkn_dsess_cookie_value.h"

class ZKNManagedCookie;
class ZKNSessionDataStrings;

class ZKNDSessModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNDSessSessionModule : public ZKNSessionModule {
public:
    /* A cookie value of this many characters or more is corrupt. */
    static constexpr int kMaxCookieValue = kZknDSessMaxCookieValue;

    ZKNDSessSessionModule();
    ~ZKNDSessSessionModule() override;

    /* Configures the module and joins the replica set; 0x35f0200f when
     * called twice (even after a failed first call). */
    uint32_t initialize() override;
    /* Leaves the replica set and undoes initialize. 0. */
    uint32_t shutdown() override;

    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Turns a parallel request of a session that awaits the displacement
     * answer back to the form. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;
    uint32_t handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction) override;
    uint32_t handleAuditEvent(uint32_t status, const char* principal) override;

    /* The concurrent-session policy of the session's user: from its
     * credential, else from the registry entitlements service. */
    uint32_t getConcurrentSessionPolicy(ZKNSession* session, int* policy);

    /* The session client's callbacks. */
    void logoutCB(const char* internalId);
    void changedSessionCB(const char* internalId, const dv_vuruz_data_t* data, unsigned int version, int depth);
    uint32_t qlvAvailableCB(bool restarted);

    /* The cookie value rules: "1_" before the external id; a value without
     * text or of 100 characters or more is refused (false), a leading digit
     * and "_" dropped. */
    static bool addCookiePrefix(const char* externalId, ZKNString* out);
    static bool removeCookiePrefix(const ZKNStringRef& value, ZKNStringRef* externalId);

    /* The realm the module writes into credentials (tests). */
    ZKNString realmName();
    dv_vuruz_rs_t replicaSetClient() const { return m_replicaSet; }
    int distributedItemKey() const { return m_distributedKey; }

    static const ZKNStringRef m_realmAttrName;  // "QLV_SESSION_REALM"

private:
    static void initializeHandle();

    uint32_t retrieveSessionFromQLV(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                    ZKNManagedCookie* cookie, const char* presented, const char* internalId,
                                    char* newExternal);
    uint32_t sendSessionToQLV(ZKNProxyTransaction* transaction, ZKNSession* session, bool push, int limit,
                              char* internalId, char* externalId, unsigned int* version);
    uint32_t updateSessionData(ZKNSession* session, const unsigned int* version, const char* internalId,
                               const char* externalId, int depth, const int* dataPresent);
    uint32_t addSessionData(const dv_vuruz_data_t* list, ZKNAllocator* allocator, ZKNSession* session);
    uint32_t confirmSessionDisplacement(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                        char* internalId, char* externalId);
    uint32_t processSessionDisplacementConfirmation(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t handleSessionUpdate(ZKNProxyTransaction* transaction, ZKNSession* session);
    uint32_t handleIdleTimeout(ZKNSession* session);
    uint32_t handleSessionTermination(ZKNSession* session, unsigned long reason);

    ZKNDistributedSessionData* distributedItem(ZKNSession* session) const;
    /* The session's distributed-session item, made and stored when it has
     * none. 0, 0x35f0200c or the store's status. */
    uint32_t ensureDistributedItem(ZKNSession* session, ZKNDistributedSessionData** out);
    /* The web server's own 503 for the browser. */
    static void answerUnavailable(ZKNProxyTransaction* transaction);
    /* The cookie emptied on the forwarded request and the response. */
    static void clearCookie(ZKNManagedCookie* cookie);
    /* The unauthenticated credential of the request, owned by the session. */
    uint32_t giveUnauthCredential(ZKNProxyTransaction* transaction, ZKNSession* session);
    bool displacementOn() const { return m_displacementURI.getLen() > 0; }
    const char* configFile() const;

    ZKNModuleInitFlag m_initialized;
    ZKNManagedCookieConfig m_cookies;
    ZKNString m_replicaSetName;
    ZKNString m_replicaName;
    ZKNString m_realmName;
    std::shared_mutex m_realmLock;
    bool m_propagateUnauth = false;
    ZKNString m_displacementURI;
    ZKNFormAssistant m_formAssistant;
    bool m_formAssistantReady = false;
    ZKNString m_yesText;
    ZKNString m_noText;
    dv_vuruz_rs_t m_replicaSet = nullptr;
    int m_distributedKey = -1;
    int m_qlvKey = -1;
    int m_policyKey = -1;
    ZKNAuthnStatusMap m_statusMap;
    ZKNDistributedSessionData::Creator* m_creator = nullptr;
    bool m_countedAllocator = false;
    bool m_auditRegistered = false;
    const char* m_instanceName = nullptr;  // interned: items refer to it

    static dv_vuruz_client_t m_serverHandle;
    static std::once_flag m_runOnce;
};

#endif
