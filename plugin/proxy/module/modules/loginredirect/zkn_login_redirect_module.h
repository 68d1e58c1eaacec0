// The login-redirect module library: a user who has just logged in is sent
// to the configured "redirect-uri" (its page macros filled in) instead of
// the page first asked for or the login-success page, and a user whose
// password has expired goes there once the password is changed.
#ifndef ZKN_LOGIN_REDIRECT_MODULE_H
#define ZKN_LOGIN_REDIRECT_MODULE_H

#include "pages/zkn_proxy_i18n_response.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"

class ZKNLoginRedirectModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNLoginRedirectPreAuthznModule : public ZKNPreAuthznModule {
public:
    /* Reads "redirect-uri" (required: DVZIC0222E and 0x35f020e0). */
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* Nothing before the decision: 0. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;
    /* A first (or non-reauthenticating) complete login answers with the
     * redirect; an expired password keeps the redirect as the session's
     * post-authentication URL. Other statuses pass unchanged. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

private:
    ZKNProxyi18nMacroURL m_redirect;
};

#endif
