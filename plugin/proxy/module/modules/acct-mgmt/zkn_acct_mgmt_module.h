// The account-management module library: the password-change form and its
// submission, the help page, the page shown at logout, and the way a user
// whose password has expired is led to change it first.
#ifndef ZKN_ACCT_MGMT_MODULE_H
#define ZKN_ACCT_MGMT_MODULE_H

#include <pthread.h>

#include <map>
#include <memory>
#include <string>

#include "pages/zkn_proxy_macro_response.h"
#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/zkn_authn_status_map.h"

class ZKNProxyDecision;

class ZKNAcctMgmtModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNAcctMgmtPreAuthznModule : public ZKNPreAuthznModule {
public:
    ZKNAcctMgmtPreAuthznModule();
    ~ZKNAcctMgmtPreAuthznModule() override;

    /* The eight keys, the pages (each must load), the URIs registered and
     * the password-change form; a second call starts over. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* In this order: the form's submission, the password-change URI, the
     * logout URI, the help URI; otherwise, for a session whose password has
     * expired, the decision is made for the unauthenticated user. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;
    /* An expired password sends the password-change form (the page first
     * asked for kept), unless the request is that form's submission or a
     * logout. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

    /* The page with the user name and the status (0: none). */
    uint32_t doMacroSub(ZKNProxyTransaction* transaction, const ZKNProxyMacroResponse& page, const char* userName,
                        uint32_t status) const;
    uint32_t doHelp(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNProxyDecision* decision);
    /* Shows the logout page (or the one "filename" names) and asks the
     * framework to log the session out: 0x35f0218b. */
    uint32_t doLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNProxyDecision* decision);
    uint32_t passwdChangeRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 ZKNProxyDecision* decision);
    uint32_t passwdChangeResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  ZKNProxyDecision* decision);

    /* The logout pages a "filename" may name: every page file of the page
     * root's default directory at start, no other. */
    size_t logoutPageCount() const { return m_logoutPages.size(); }

private:
    /* The calling thread's unauthenticated credential for this request;
     * 0 and *status set when it cannot be made. */
    long unauthCredential(ZKNProxyTransaction* transaction, uint32_t* status) const;
    /* Writes the password-change audit record. */
    void auditChange(uint32_t status, long credential) const;
    uint32_t loadLogoutPages();

    static void createThreadKey();
    static void cleanUp(void* credential);

    ZKNString m_passwordChangeURI;
    ZKNString m_formPostURI;
    ZKNString m_logoutURI;
    ZKNString m_helpURI;
    ZKNProxyMacroResponse m_successPage;
    ZKNProxyMacroResponse m_failurePage;
    ZKNProxyMacroResponse m_helpPage;
    ZKNProxyMacroResponse m_logoutPage;
    // Read-only once initialize has filled it: no lock on the request path.
    std::map<std::string, std::unique_ptr<ZKNProxyMacroResponse>> m_logoutPages;
    ZKNFormAssistant m_assistant;
    ZKNAuthnStatusMap m_statusMap;

    static pthread_key_t m_threadKey;
    static pthread_once_t m_runOnce;
    static bool m_keyMade;
};

#endif
