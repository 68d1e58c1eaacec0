// The built-in "unauth" module library: gives every request that no other
// module authenticated the unauthenticated identity, so that the
// authorization decision can be made for an anonymous user.
#ifndef ZKN_UNAUTH_MODULE_H
#define ZKN_UNAUTH_MODULE_H

#include <pthread.h>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_authn_status_map.h"

/* The library's module object: the base's behaviour, and reloadable. */
class ZKNUnauthModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

/* The authentication kind. Each worker thread keeps one unauthenticated
 * credential, made on its first anonymous request and refreshed with the
 * client attributes of every later one; sessions borrow it (they make their
 * own copy when they must own it). Nothing is audited. */
class ZKNUnauthCredAuthModule : public ZKNYTAuthModule {
public:
    ZKNUnauthCredAuthModule();
    ~ZKNUnauthCredAuthModule() override;

    /* Initialises the kind's status map with the host's pass-through
     * setting and creates the thread key once per process. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* 0x35f02001 for a session being reauthenticated; otherwise the
     * reference's session (made when there is none) gets the thread's
     * credential, not owned. */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                     int flag) override;

    /* The calling thread's credential, 0 when it has none yet. */
    static long threadCredential();

private:
    static void createKey();
    static void deleteCredential(void* credential);

    ZKNAuthnStatusMap m_ownStatusMap;
    static pthread_key_t s_credentialKey;
    static pthread_once_t s_keyOnce;
    static bool s_keyCreated;
};

#endif
