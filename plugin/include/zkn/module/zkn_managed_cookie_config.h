/* How a module instance names and sets a cookie it owns (a session cookie,
 * a failover cookie): the names used over HTTP and over HTTPS, whether one
 * name serves both, whether the cookie carries a Domain and HttpOnly, and
 * whether its owner sends it again on every response. Read once per module
 * instance and virtual host; read-only while requests run. */
#ifndef ZKN_MANAGED_COOKIE_CONFIG_H
#define ZKN_MANAGED_COOKIE_CONFIG_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNConfigMgr;

class ZKNManagedCookieConfig {
public:
    /* Which of the instance's keys initialize honours. */
    enum read_flags_e {
        kReadUseSameCookie = 1,   // "use-same-cookie"
        kReadCookieForDomain = 2, // "cookie-for-domain"
        kReadCookieNames = 4      // "http-cookie-name", "https-cookie-name" (then required)
    };

    ZKNManagedCookieConfig();
    ZKNManagedCookieConfig(const ZKNManagedCookieConfig&) = delete;
    ZKNManagedCookieConfig& operator=(const ZKNManagedCookieConfig&) = delete;
    ~ZKNManagedCookieConfig();

    /* Reads the keys from the module's stanza (qualified by the virtual
     * host), the virtual host's stanza and [kvweb-plugins]. 0; 0x35f0200f
     * when a cookie name is held already; 0x35f020dc after DVZIC0211E for a
     * required name that is missing; 0x35f0200c; or the configuration
     * manager's status. */
    uint32_t initialize(ZKNConfigMgr* configMgr, const ZKNStringRef& moduleName, const ZKNStringRef& vhostName,
                        int readFlags);
    /* Forgets the cookie names, so that initialize may run again. 0. */
    uint32_t shutdown();

    bool resend() const { return m_resend; }
    bool useSameCookie() const { return m_useSameCookie; }
    bool cookieForDomain() const { return m_cookieForDomain; }
    /* An owner that never wants a Domain attribute switches it off. */
    void setCookieForDomain(bool on) { m_cookieForDomain = on; }
    bool httpOnly() const { return m_httpOnly; }
    const ZKNString& httpCookieName() const { return m_httpCookieName; }
    const ZKNString& httpsCookieName() const { return m_httpsCookieName; }
    /* "web-server" of [kvweb-plugins], empty when unset. */
    const ZKNString& webServer() const { return m_webServer; }

private:
    bool m_resend = false;
    bool m_useSameCookie = false;
    bool m_cookieForDomain = false;
    bool m_httpOnly = false;
    ZKNString m_httpCookieName;
    ZKNString m_httpsCookieName;
    ZKNString m_webServer;
};

#endif
