// The session-cookie module library: it issues a session cookie of its own
// (the session's identifier followed by a random part), keeps its sessions
// in its session cache under the whole cookie value and finds them again by
// the cookie the browser sends.
#ifndef ZKN_SESS_COOKIE_MODULE_H
#define ZKN_SESS_COOKIE_MODULE_H

#include "zkn/module/zkn_managed_cookie_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_module.h"

class ZKNSessCookieModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNSessCookieSessionModule : public ZKNSessionModule {
public:
    /* The random part: 32 bytes in the URI alphabet of base64, 44
     * characters with their "=". */
    static constexpr int kRandomBytes = 32;
    static constexpr int kRandomChars = 44;

    ~ZKNSessCookieSessionModule() override;

    /* The cache (51 queues, 50 spare entries each) and the cookie's names;
     * 0x35f0200f when called twice, even after a first call that failed. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* 0 with the session of the request's cookie; 0x35f02002 without the
     * cookie; 0x35f02180 (unknown-session flag set) for a value nobody
     * holds. */
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Caches the session under its cookie, issuing a new value when the
     * browser holds none for it; a session stored before keeps its
     * identifier and gets a new random part (the old value finds nothing). */
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Removes the session of the request's cookie and clears the cookie,
     * unless a session stacked beneath it comes back. */
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

    const ZKNManagedCookieConfig& cookieConfig() const { return m_cookies; }

private:
    ZKNModuleInitFlag m_initialized;
    ZKNManagedCookieConfig m_cookies;
};

#endif
