// The cross-domain single-sign-on library: a logged-in user who asks for
// the configured URI ("/qzrvcdsso?<target URL>") is sent to the target
// server in another DNS domain with a token for his identity, by a redirect
// or by a page that posts it; on the target server, a request that carries
// such a token is logged in from it. The tokens are made and checked by the
// authentication framework's "sso-create" and "sso-consume" mechanisms over
// the key shared with each peer (the files xdomkeygen writes, read by the
// reverse proxy vortaned as well): this library configures them once per
// module instance and hands them each request.
#ifndef ZKN_CDSSO_MODULE_H
#define ZKN_CDSSO_MODULE_H

#include <stdint.h>

#include <string>

#include "pages/zkn_proxy_i18n_response.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_charset_decoder.h"

/* 'C','D': the authentication type of a session made from a token. */
constexpr ZKNAuthnType zkn_cdsso_authn_type = 0x4344;

/* The argument that marks a form post of a token, and the referer's field
 * (or argument). Compared case-sensitively. */
extern const char zkn_cdsso_post_marker[];  // "KV-CDSSO-POST"
extern const char zkn_cdsso_referer[];      // "KV-REFERER"

/* Which mechanism configureCDAS configures. */
enum zkn_cdsso_config_kind_e { zkn_cdsso_create_config = 0, zkn_cdsso_consume_config = 1 };

class ZKNCDSSOModule : public ZKNModule {
public:
    ~ZKNCDSSOModule() override;
    /* "pre-510-compatible-tokens" of [kvweb-plugins] (process-wide), then
     * the configuration identity "<host>:<instance>", under which the
     * mechanisms keep this instance's peer keys. */
    uint32_t initialize() override;
    /* Frees both mechanism configurations. 0. */
    uint32_t shutdown() override;
    bool isReloadable() override { return false; }

    /* Configures the mechanism of the kind with the instance's stanza and
     * keeps what it returns; the framework's status (0x13212076: the
     * mechanism is not configured). */
    uint32_t configureCDAS(int kind);

    void* createConfig() const { return m_createConfig; }
    void* consumeConfig() const { return m_consumeConfig; }
    const std::string& identity() const { return m_identity; }

private:
    std::string m_identity;
    void* m_createConfig = nullptr;
    void* m_consumeConfig = nullptr;
};

/* The consuming half: a request that carries a token. */
class ZKNCDSSOAuthModule : public ZKNYTAuthModule {
public:
    ZKNCDSSOAuthModule();
    ~ZKNCDSSOAuthModule() override;
    /* "cdsso-argument" (default "KV-ID") and "enable-form-redirects". */
    uint32_t initialize() override;
    /* Configures "sso-consume" (DVZIC0757E when the framework does not know
     * it), then selects it. */
    uint32_t finalize() override;
    uint32_t shutdown() override { return 0; }
    /* 0 with a session of type 0x4344 for the token's user, the token's
     * arguments taken out of the query the back end receives; a form post
     * becomes a GET. 0x35f02002 for a request without a token; the mapped
     * status of a refused one (audited). */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* A token is never asked for: 0x35f02002. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;

private:
    /* The referer of a token posted by the auto-post page, and the decoded
     * body as the query; 0x35f02002 with answer code 5 while the plug-in
     * must first send the body. */
    uint32_t readFormPost(ZKNProxyTransaction* transaction, std::string* referer, std::string* query);
    std::string decodeReferer(ZKNProxyTransaction* transaction, const char* data, int length) const;

    ZKNModuleInitFlag m_initialized;
    ZKNCDSSOModule* m_module = nullptr;
    std::string m_argument;
    bool m_formRedirects = false;
    ZKNCharsetDecoder m_charsetDecoder;
};

/* The creating half: a request for the configured URI. */
class ZKNCDSSOPostAuthznModule : public ZKNPostAuthznModule {
public:
    ~ZKNCDSSOPostAuthznModule() override;
    /* "uri" (DVZIC0753E, DVZIC0962E when empty), the form redirects and
     * their page. */
    uint32_t initialize() override;
    /* Configures "sso-create" (DVZIC0756E when the framework does not know
     * it). */
    uint32_t finalize() override;
    uint32_t shutdown() override { return 0; }
    /* The request for the URI of a logged-in, permitted session is answered
     * with the token for the target its query names; 0x35f02002 for any
     * other. */
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

    const std::string& uri() const { return m_uri; }
    int formRedirectMinimumSize() const { return m_minimumSize; }

private:
    ZKNModuleInitFlag m_initialized;
    ZKNCDSSOModule* m_module = nullptr;
    std::string m_uri;
    bool m_formRedirects = false;
    int32_t m_minimumSize = -1;
    ZKNProxyi18nMacroFile m_formPage;
};

/* DVZIC0758E when the mechanism could not be configured with the keys. */
void zkn_cdsso_report_config_failure(const ZKNModuleIF& kind, uint32_t status);

#endif
