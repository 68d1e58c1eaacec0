// The interoperable cookie token module libraries: a request carrying the
// token cookie is logged in as the user the token names (checked with the
// key set of the token library, no password involved), its session is kept
// under that cookie, and after a permitted request the protected server
// receives a token for the session's user as a request cookie. One source
// is built twice: for version-2 tokens ("RuvoToken2") and for version-1
// tokens ("RuvoToken"); zkn_ruvo_version.h holds the difference.
#ifndef ZKN_RUVO_MODULE_H
#define ZKN_RUVO_MODULE_H

#include <stdint.h>

#include <string>

#include "ruvo/ruvo_token.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_session_module.h"

/* The authentication type of a session made from a token. */
constexpr uint32_t kZKNRuvoAuthnType = 0x4C54;

/* Holds the token cookie's name of the module instance. */
class ZKNRUVOCookieModule : public ZKNModule {
public:
    /* "ruvo-cookie-name", defaulting to the build's name. */
    uint32_t initialize() override;
    bool isReloadable() override { return true; }
    const ZKNString& cookieName() const { return m_cookieName; }

private:
    ZKNString m_cookieName;
};

/* The key set of a kind: "ruvo-keyfile" unlocked with the stash file's
 * password or "ruvo-password". Owned; released by reset and on
 * destruction. */
class ZKNRUVOKeys {
public:
    ZKNRUVOKeys() = default;
    ZKNRUVOKeys(const ZKNRUVOKeys&) = delete;
    ZKNRUVOKeys& operator=(const ZKNRUVOKeys&) = delete;
    ~ZKNRUVOKeys() { reset(); }

    /* keyFile, stashFile and password as configured (null: unset). 0; the
     * stash loader's status; or, when the key file does not read
     * (DVZIC0408E logged), the mapped token-library status. */
    uint32_t read(const ZKNModuleIF& kind, const char* keyFile, const char* stashFile, const char* password);
    void reset();
    const ruvo_key_set* get() const { return m_keys; }

private:
    ruvo_key_set* m_keys = nullptr;
};

class ZKNRUVOCookieAuthModule : public ZKNAuthModule {
public:
    ~ZKNRUVOCookieAuthModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* 0 with a session of type 0x4C54 for the token's user (audited); the
     * credential's mapped status (audited); 0x35f02002 without the cookie,
     * for a token that does not read (DVZIC0412E) or an expired one
     * (DVZIC0413E). */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* The token is never asked for: 0x35f02001. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNRUVOKeys m_keys;
    ZKNString m_cookieName;
};

/* Sessions found by the value of the token cookie the browser sent. */
class ZKNRUVOCookieSessionModule : public ZKNSessionModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* The instance must also be an authentication kind. */
    uint32_t getDependencies() const override { return 1; }
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Keyed on the cookie as the browser sent it, not on a token the
     * post-authorization kind put into the request for the back end (the
     * browser never receives that one). */
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Ends the session kept under the browser's token and tells the
     * browser to drop the token cookie (an empty value that expires at
     * once), so that it logs nobody in again from that browser. */
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    void clearBrowserCookie(ZKNProxyTransaction* transaction) const;

    ZKNString m_cookieName;
};

/* Puts a token for the session's user into the request that goes on to
 * the protected server. */
class ZKNRUVOCookiePostAuthznModule : public ZKNPostAuthznModule {
public:
    ~ZKNRUVOCookiePostAuthznModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

private:
    /* The token text as a request cookie of the configured name. */
    uint32_t forward(ZKNProxyTransaction* transaction, const std::string& token) const;

    ZKNModuleInitFlag m_initialized;
    bool m_allocatorTaken = false;
    ZKNRUVOKeys m_keys;
    int32_t m_lifetime = 0;
    bool m_generateUnauth = false;
    int m_dataKey = -1;
    ZKNString m_cookieName;
};

#endif
