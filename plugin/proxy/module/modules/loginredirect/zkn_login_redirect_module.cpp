// The login-redirect module library.
#include "zkn_login_redirect_module.h"

#include <string.h>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_elements.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"

// Builds a redirect from one configured URL and acts on it when an authentication result arrives.
// initialize() checks the URL and prepares it as a macro template, which authenticationResult()
// expands for the user at hand. A finished login is answered with the redirect at once, while an
// expired password stores the expanded URL in the session for later. Failures while building or
// sending replace the incoming status.
ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNLoginRedirectModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNLoginRedirectPreAuthznModule)

namespace {

enum { kSvcModule = 6 };

// Every page macro may appear in the configured URL.
constexpr int kAllMacros = 0x3ffff;

bool isAbsolute(const char* url) { return strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0; }

}  // namespace

uint32_t ZKNLoginRedirectPreAuthznModule::initialize() {
    ZKNModuleConfig config(*this);
    const int uri = config.add("redirect-uri", ZKNModuleConfig::kString, nullptr);
    uint32_t status = config.load(true);
    if (status != 0) return status;
    const char* value = config.string(uri);
    if (value == nullptr || *value == 0) {
        const ZKNConfigMgr* mgr = configMgr();
        const char* path = mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path
                                                                                                    : "";
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, virtualHostName().getData(),
                   name().getData(), name().getData(), path, "redirect-uri");
        return DVZIC0224E;
    }
    ZKNString url;
    if (!isAbsolute(value) && value[0] != '/') url.append('/');
    url.append(value, -1);
    return static_cast<uint32_t>(m_redirect.initialize(
        *configMgr(), ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()), url.getData(), kAllMacros));
}

uint32_t ZKNLoginRedirectPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) {
    return 0;
}

uint32_t ZKNLoginRedirectPreAuthznModule::authenticationResult(ZKNProxyTransaction* transaction,
                                                               ZKNSessionRef* sessionRef, uint32_t status) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (status == 0 || status == DVZIC0093I) {
        // The middle test holds for a session that is reauthenticating and is past its initial
        // authentication: such a user keeps the page they were on. Missing sessions,
        // unauthenticated credentials and logins with a factor still open pass through as well.
        if (session == nullptr || session->isUnauthCred() ||
            !(session->isInitialAuthentication() || !session->reauthenticating()) || !session->mfaComplete())
            return status;
        ZKNStringRef full;
        unsigned long failed = transaction->request()->getFullURL(&full);
        if (failed != 0) return static_cast<uint32_t>(failed);
        ZKNMacro::Elements elements(transaction->cachingAllocator(), -1, session->getCredential(), session->userName(),
                                    nullptr, nullptr);
        ZKNNCPString url(transaction->cachingAllocator());
        failed = m_redirect.constructRedirectURL(transaction, &elements, &url);
        if (failed != 0) return static_cast<uint32_t>(failed);
        // The user asked for the page already: no redirect to it.
        if (url.getLen() == full.getLen() && memcmp(url.getData(), full.getData(), static_cast<size_t>(url.getLen())) == 0)
            return status;
        failed = m_redirect.sendRedirect(transaction, ZKNNCPStringRef(url.getData(), url.getLen()));
        // Cleared after the redirect was sent and not before, so a failed send leaves the stored
        // URL in place.
        if (failed == 0) session->setPostAuthURL(ZKNStringRef("", 0));
        return static_cast<uint32_t>(failed);
    }
    if (status == DVZIC0391E) {
        if (session == nullptr) return status;
        ZKNNCPString url(transaction->cachingAllocator());
        // No macro elements are passed here, unlike after a login, where they come from the
        // session's credential and user name.
        const unsigned long failed = m_redirect.constructRedirectURL(transaction, nullptr, &url);
        if (failed != 0) return static_cast<uint32_t>(failed);
        session->setPostAuthURL(ZKNStringRef(url.getData(), url.getLen()));
        // The status goes back unchanged, so the caller still handles the expired password. The
        // stored URL takes effect afterwards.
        return status;
    }
    return status;
}
