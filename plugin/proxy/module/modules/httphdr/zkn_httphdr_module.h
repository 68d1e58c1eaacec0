// The HTTP header or cookie module library: a request is authenticated by
// the value of one configured header or cookie, which the "http-request"
// mechanism maps to a user, and keeps its session under that value. By
// default only the secondary sessions of a multiplexing proxy agent are
// served.
#ifndef ZKN_HTTPHDR_MODULE_H
#define ZKN_HTTPHDR_MODULE_H

#include <string>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_yt_auth_module.h"

class ZKNProxyRequest;

class ZKNHTTPHdrModule : public ZKNModule {
public:
    /* "auth-source", "header" (required: DVZIC0211E, 0x35f020d6) and
     * "mpa-sessions-only" of the instance's stanza. */
    uint32_t initialize() override;
    bool isReloadable() override { return true; }

    /* The configured header's first value or the configured cookie's
     * value (without its attributes); 0x35f02002 when the request has none
     * or it is empty. */
    uint32_t retrieveAuthInfo(ZKNProxyRequest* request, ZKNStringRef* value) const;

    bool mpaSessionsOnly() const { return m_mpaSessionsOnly; }
    const ZKNString& sourceName() const { return m_name; }

private:
    bool m_useHeader = true;
    bool m_mpaSessionsOnly = true;
    ZKNString m_name;
};

class ZKNHTTPHdrAuthModule : public ZKNYTAuthModule {
public:
    ZKNHTTPHdrAuthModule();
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* The browser cannot be asked for a header: 0x35f02001. */
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }

private:
    ZKNHTTPHdrModule* m_module = nullptr;
};

class ZKNHTTPHdrSessionModule : public ZKNSessionModule {
public:
    ~ZKNHTTPHdrSessionModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNHTTPHdrModule* m_module = nullptr;
};

/* What the audit record names for a value: the source's name and the
 * first 16 hexadecimal digits of the value's SHA-256 digest (the value
 * itself may be a bearer secret). */
std::string zkn_httphdr_audit_principal(const ZKNString& name, const ZKNStringRef& value);

#endif
