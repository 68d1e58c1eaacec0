/* A cookie a module owns, bound to one transaction: initialize picks its
 * name for the request (the HTTPS name over HTTPS unless one name serves
 * both) and reads the value the browser sent; the owner may replace the
 * value; send sets it on the request the web server goes on to process,
 * on the response to the browser, or both. Lives on the owner's stack for
 * one transaction. */
#ifndef ZKN_MANAGED_COOKIE_H
#define ZKN_MANAGED_COOKIE_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNManagedCookieConfig;
class ZKNProxyTransaction;

/* The Path of every managed cookie: "/". */
extern const char* const zkn_managed_cookie_path;

class ZKNManagedCookie {
public:
    ZKNManagedCookie() = default;
    ZKNManagedCookie(const ZKNManagedCookie&) = delete;
    ZKNManagedCookie& operator=(const ZKNManagedCookie&) = delete;
    ~ZKNManagedCookie() = default;

    /* config must outlive the cookie. With readIncoming the request's
     * cookie of the chosen name fills value() and domain(): 0, or
     * 0x35f02002 (value empty) when the request has none. */
    uint32_t initialize(ZKNProxyTransaction* transaction, const ZKNManagedCookieConfig* config, bool readIncoming);
    /* toRequest: the forwarded request carries the cookie (a request that
     * cannot take cookies is no error). toResponse: a Set-Cookie for the
     * browser's session (Path "/", SameSite=Lax, Secure over HTTPS unless one
     * name serves both schemes, HttpOnly as configured), after which the
     * request's conditional headers are removed so that the web server
     * answers in full. 0 or the first failure. */
    uint32_t send(bool toRequest, bool toResponse);

    const ZKNStringRef& name() const { return m_name; }
    const ZKNStringRef& value() const { return m_value; }
    /* The caller keeps the text alive for the transaction, unless copy asks
     * send to take a copy into the transaction's memory first. */
    void setValue(const ZKNStringRef& value, bool copy) {
        m_value.set(value.getData(), value.getLen());
        m_copyValue = copy;
    }
    const ZKNStringRef& domain() const { return m_domain; }
    void setDomain(const ZKNStringRef& domain, bool copy) {
        m_domain.set(domain.getData(), domain.getLen());
        m_copyDomain = copy;
    }

private:
    /* A terminated copy in the transaction's memory; null when memory runs
     * out. It lives as long as the transaction: the forwarded request's
     * cookies refer to their texts until the answer is written. */
    const char* copyText(const ZKNStringRef& text) const;

    ZKNProxyTransaction* m_transaction = nullptr;
    ZKNStringRef m_value;
    bool m_copyValue = false;
    ZKNStringRef m_domain;
    bool m_copyDomain = false;
    ZKNStringRef m_name;
    bool m_cookieForDomain = false;
    bool m_useSameCookie = false;
    bool m_httpOnly = false;
};

#endif
