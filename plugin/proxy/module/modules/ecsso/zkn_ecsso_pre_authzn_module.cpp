// The e-community library's pre-authorization kind: the vouch-for URL
// (vouch for a signed-on user, pass the request on to the master, or have
// the master sign the user on), the logout URI (a member's logout also ends
// the session at the master) and the no-master logout URI; on the master
// also the report of a failed login that a vouch-for request started.
#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/model/zkn_proxy_rsp_code.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_macro.h"
#include "zkn/zkn_trace.h"
#include "zkn_ecsso_module.h"
#include "zkn_ecsso_support.h"

using zkn_ecsso::cref;
using zkn_ecsso::text;

#define EC_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

constexpr uint32_t kAuthnServiceLoginFailed = 0x13212072;

bool signedOn(const ZKNSession* session) {
    return session != nullptr && !session->isUnauthCred() && session->getCredential() != 0;
}

}  // namespace

ZKNeCSSOPreAuthznModule::~ZKNeCSSOPreAuthznModule() { shutdown(); }

uint32_t ZKNeCSSOPreAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNeCSSOModule*>(getModule());
    if (m_module == nullptr) {
        m_initialized.clear();
        return DVZIC0016E;
    }
    ZKNString uri;
    uri.set(m_module->vouchForURL().c_str(), static_cast<int>(m_module->vouchForURL().size()));
    // The vouch-for URL is answered here, before any decision on it.
    status = registerURI(uri, 2, 0);
    if (status == 0 && !m_module->noMasterLogoutURI().empty())
        status = static_cast<uint32_t>(m_noMasterPage.initialize(*configMgr(), m_module->vhost(),
                                                                 m_module->noMasterLogoutPage().c_str(), true, true));
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNeCSSOPreAuthznModule::finalize() {
    if (m_module == nullptr) return DVZIC0016E;
    const uint32_t status = m_module->configureCDAS(ZKNeCSSOModule::zkn_ecsso_create_config);
    return status == kZKNMechanismNotConfigured ? DVZIC0756E : status;
}

uint32_t ZKNeCSSOPreAuthznModule::shutdown() {
    m_noMasterPage.shutdown();
    m_initialized.clear();
    return 0;
}

uint32_t ZKNeCSSOPreAuthznModule::getDependencies() const {
    return m_module != nullptr && m_module->isMaster() ? 0 : 1;
}

uint32_t ZKNeCSSOPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  ZKNProxyDecision*) {
    ZKNStringRef uriRef;
    const uint32_t status = static_cast<uint32_t>(transaction->request()->getURI(&uriRef));
    if (status != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0770E, status);
        return DVZIC0002E;
    }
    const std::string uri = text(uriRef);
    if (uri == m_module->vouchForURL()) return handleVouchFor(transaction, sessionRef);
    if (uri == m_module->localLogoutURI()) return handleLogout(transaction, sessionRef);
    if (!m_module->noMasterLogoutURI().empty() && uri == m_module->noMasterLogoutURI())
        return handleNoMASLogout(transaction, sessionRef);
    return DVZIC0002E;
}

uint32_t ZKNeCSSOPreAuthznModule::parseECSSOURL(ZKNProxyTransaction* transaction, int* secure,
                                                zkn_ecsso::URLParts* target) {
    ZKNProxyRequest* request = transaction->request();
    uint32_t status = static_cast<uint32_t>(request->getSecurity(secure));
    if (status != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0768E, status);
        return DVZIC0002E;
    }
    ZKNStringRef queryRef;
    status = static_cast<uint32_t>(request->getQuery(&queryRef));
    if (status != 0 && status != DVZIC0002E) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0771E, status);
        return DVZIC0002E;
    }
    const std::string query = status == 0 ? text(queryRef) : std::string();
    std::string community, returnURL;
    if (!zkn_ecsso::splitVouchForQuery(query, &community, &returnURL)) {
        ZKNStringRef full;
        const std::string url = request->getFullURL(&full) == 0 ? text(full) : std::string();
        ECSSO_MSG(m_module, svc_c_sev_error, DVZIC0710E, url.c_str());
        return DVZIC0002E;
    }
    if (!zkn_ecsso::parseReturnURL(returnURL, target)) {
        ECSSO_MSG(m_module, svc_c_sev_warning, DVZIC0725W, static_cast<int>(returnURL.size()), returnURL.c_str());
        return DVZIC0002E;
    }
    if (community != m_module->communityName()) {
        const std::string& expected = m_module->communityName();
        ECSSO_MSG(m_module, svc_c_sev_warning, DVZIC0724W, static_cast<int>(target->host.size()), target->host.c_str(),
                  static_cast<int>(community.size()), community.c_str(), static_cast<int>(expected.size()),
                  expected.c_str());
        return DVZIC0002E;
    }
    return 0;
}

uint32_t ZKNeCSSOPreAuthznModule::handleVouchFor(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    int secure = 0;
    zkn_ecsso::URLParts target;
    uint32_t status = parseECSSOURL(transaction, &secure, &target);
    if (status != 0) return status;
    ZKNSession* session = sessionRef->getSession();
    if (signedOn(session)) {
        cdsso_ecc* cookie = nullptr;
        status = m_module->getECCookie(transaction, &cookie);
        if (status == 0) {
            cdsso_ecc_free(&cookie);
        } else {
            if (status != DVZIC0002E) ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0772E, status, "KV-ECC");
            const uint32_t set = m_module->generateECCookie(transaction);
            if (set != 0) ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0736W, set);
        }
        status = m_module->generateVFResponse(transaction, session, target, 0);
        if (status != 0) ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0738W, status);
        EC_TRACE(4, "ZKNeCSSOPreAuthznModule::handleVouchFor - vouched to %s: %#x", target.host.c_str(), status);
        return status;
    }
    if (!m_module->isMaster()) {
        // This vouch-for request itself becomes the return URL of the one
        // to the master.
        status = m_module->generateVFRequest(transaction, m_module->masterHost(),
                                             secure == 1 ? m_module->masterHTTPSPort() : m_module->masterHTTPPort(),
                                             m_module->vouchForURL());
        if (status != 0) {
            ECSSO_MSG_STATUS(m_module, svc_c_sev_warning, DVZIC0737W, status);
            return status;
        }
        transaction->setAnswerCode(zkn_send_rsp_to_client);
        return 0;
    }
    if (m_module->storeMemberRequest()) {
        bool created = false;
        if (session == nullptr) {
            session = createSession();
            if (session != nullptr) {
                session->lock(true);
                created = true;
            }
        }
        if (session != nullptr) {
            const int key = m_module->sessionDataKey();
            auto* data = dynamic_cast<ZKNeCSSOMASSessionData*>(session->getSessionData(key));
            bool stored = true;
            if (data == nullptr) {
                data = m_module->masterCreator() != nullptr
                           ? static_cast<ZKNeCSSOMASSessionData*>(m_module->masterCreator()->createData())
                           : nullptr;
                if (data != nullptr) data->request(target);
                stored = data != nullptr && session->setSessionData(key, data, true) == 0;
                if (!stored && data != nullptr) data->deleteMe();
            } else if (!data->requestedAuthentication()) {
                data->request(target);
            }
            if (created) {
                if (stored) {
                    sessionRef->setSession(session);
                } else {
                    ZKNSessionRef unused;
                    unused.setSession(session);
                    unused.destroySession();
                }
            }
        }
    }
    // The user signs on here; the browser then comes back to this URL.
    return kZKNAnyAuthnRequired;
}

uint32_t ZKNeCSSOPreAuthznModule::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                       uint32_t status) {
    if (m_module == nullptr || !m_module->isMaster()) return status;
    ZKNSession* session = sessionRef->getSession();
    const ZKNeCSSOMASSessionData* data = nullptr;
    if (m_module->storeMemberRequest()) {
        data = session != nullptr ? dynamic_cast<ZKNeCSSOMASSessionData*>(session->getSessionData(m_module->sessionDataKey()))
                                  : nullptr;
        if (data == nullptr || !data->requestedAuthentication()) return status;
    } else {
        ZKNStringRef uri;
        if (transaction->request()->getURI(&uri) != 0 || text(uri) != m_module->vouchForURL()) return status;
    }
    uint64_t vouchStatus = 0;
    uint32_t result = status;
    if (status == DVZIC0387E || status == kAuthnServiceLoginFailed) {
        if (status == DVZIC0387E && m_module->allowLoginRetry()) return status;
        transaction->response()->reset();
        vouchStatus = kZKNVouchLoginFailed;
        result = DVZIC0387E;
    } else if (status == DVZIC0392E || status == DVZIC0446E) {
        vouchStatus = kZKNVouchAccountLocked;
    } else if (status == DVZIC0391E || status == 0 || status == DVZIC0093I) {
        return status;
    }
    zkn_ecsso::URLParts target;
    if (data != nullptr) {
        target = data->requestedURL();
    } else {
        int secure = 0;
        const uint32_t parsed = parseECSSOURL(transaction, &secure, &target);
        if (parsed != 0) return parsed;
    }
    const uint32_t sent = m_module->generateVFResponse(transaction, session, target, vouchStatus);
    EC_TRACE(4, "ZKNeCSSOPreAuthznModule::authenticationResult - failure %#lx reported to %s: %#x",
             static_cast<unsigned long>(vouchStatus), target.host.c_str(), sent);
    if (sent != 0 && result != 0) return result;
    return sent;
}

uint32_t ZKNeCSSOPreAuthznModule::handleLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (!signedOn(sessionRef->getSession()) || m_module->isMaster()) return DVZIC0002E;
    int secure = 0;
    uint32_t status = static_cast<uint32_t>(transaction->request()->getSecurity(&secure));
    if (status != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0768E, status);
        return DVZIC0002E;
    }
    const std::string location =
        (secure == 1 ? m_module->masterHTTPSBase() : m_module->masterHTTPBase()) + m_module->masterLogoutURI();
    ZKNProxyResponse* response = transaction->response();
    status = static_cast<uint32_t>(response->setHeader(ZKNStringRef("Location"), cref(location)));
    if (status != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0773E, status, 8, "Location", static_cast<int>(location.size()),
                         location.c_str());
        return DVZIC0002E;
    }
    if ((status = static_cast<uint32_t>(response->setCode(302))) != 0) {
        ECSSO_MSG_STATUS(m_module, svc_c_sev_error, DVZIC0774E, status, 302);
        return DVZIC0002E;
    }
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return kZKNLogoutRequired;
}

uint32_t ZKNeCSSOPreAuthznModule::handleNoMASLogout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (!signedOn(session)) return DVZIC0002E;
    const ZKNStringRef* user = session->userName();
    ZKNMacro::Elements elements(transaction->cachingAllocator(), -1, 0, user, nullptr, nullptr);
    const uint32_t sent = static_cast<uint32_t>(m_noMasterPage.constructResponse(transaction, &elements, false));
    return sent == 0 ? kZKNLogoutRequired : sent;
}
