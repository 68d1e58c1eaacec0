// The token-card login module library: a token login page whose POST (user
// name and passcode) is checked with the "token-card" mechanism, the
// next-token page when the token server wants the card's next code, and the
// way back to the page first asked for. Nothing is kept in sessions: the
// user name travels in the next-token page, the mechanism keeps the pending
// exchange.
#ifndef ZKN_TOKEN_MODULE_H
#define ZKN_TOKEN_MODULE_H

#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_yt_auth_module.h"

/* The form fields of the two pages. */
extern const char zkn_token_login_user_field[];     // "tokenuser"
extern const char zkn_token_login_password_field[]; // "passcode"
extern const char zkn_next_token_user_field[];      // "nexttokenname"
extern const char zkn_next_token_password_field[];  // "nexttoken"

class ZKNTokenModule : public ZKNModule {
public:
    /* "login-uri", "next-token-uri", "token-login-form" and
     * "next-token-form", all four from the instance's stanza when it sets
     * any of them, else from [token-card]; a key that stanza leaves out
     * keeps its default. */
    uint32_t initialize() override;
    bool isReloadable() override { return true; }

    const ZKNString& loginURI() const { return m_loginURI; }
    const ZKNString& nextTokenURI() const { return m_nextTokenURI; }
    const ZKNString& loginPage() const { return m_loginPage; }
    const ZKNString& nextTokenPage() const { return m_nextTokenPage; }

private:
    ZKNString m_loginURI, m_nextTokenURI, m_loginPage, m_nextTokenPage;
};

class ZKNTokenAuthModule : public ZKNYTAuthModule {
public:
    ZKNTokenAuthModule();
    ~ZKNTokenAuthModule() override;

    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* The instance must also be a pre-authorization module. */
    uint32_t getDependencies() const override { return 4; }
    /* 0x35f02002 for any request but the two POSTs; the next-token page
     * when the token server wants the next code, and the login page again
     * after a refusal or an empty field, both with 0x35f02183 (the
     * framework then sends the page). */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* The login page without an error. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;
    /* The login page with status 401. */
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag) override;
    /* After this instance's login: back to the page first asked for. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

    /* The login page showing status (0: no error). */
    uint32_t generateResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, uint32_t status,
                              bool preserveRequest = true);

private:
    ZKNModuleInitFlag m_initialized;
    ZKNTokenModule* m_module = nullptr;
    ZKNFormAssistant m_loginAssistant;
    ZKNFormAssistant m_nextTokenAssistant;
};

/* Hands either POST to the authentication kind of the same instance. */
class ZKNTokenPreAuthznModule : public ZKNPreAuthznModule {
public:
    ~ZKNTokenPreAuthznModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t getDependencies() const override { return 1; }
    /* 0x35f02189 for either POST, else 0. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNFormAssistant m_loginAssistant;
    ZKNFormAssistant m_nextTokenAssistant;
};

#endif
