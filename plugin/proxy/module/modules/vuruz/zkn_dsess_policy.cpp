// The concurrent-session policy of a user (from the credential, else from
// the registry entitlements service) and the displacement confirmation: a
// login that would displace the user's other sessions is held back in the
// session while the user answers the displacement form.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "azn.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_dsess_module.h"
#include "zkn_dsess_trace.h"
#include "zkn_session_policy_data.h"

namespace {

const char kRegistryService[] = "ZKN_AZN_REGISTRY_ENT_SVC";
// The authorization API's major status of an absent value.
constexpr unsigned kNoValue = 21;

std::string text(const ZKNStringRef* ref) {
    return ref != nullptr && ref->getData() != nullptr
               ? std::string(ref->getData(), static_cast<size_t>(ref->getLen() > 0 ? ref->getLen() : 0))
               : std::string();
}

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr
               ? std::string(ref.getData(), static_cast<size_t>(ref.getLen() > 0 ? ref.getLen() : 0))
               : std::string();
}

// Logs an API failure with the runtime's text when it has one.
void logApiFailure(azn_status_t status, unsigned long withText, unsigned long withoutText, const char* user) {
    azn_string_t message = nullptr;
    const unsigned major = azn_error_major(status), minor = azn_error_minor(status);
    if (azn_error_get_string(status, &message) == 0 && message != nullptr) {
        if (user != nullptr)
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, withText, user, message, major, minor);
        else
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, withText, message, major, minor);
        azn_release_string(&message);
    } else if (user != nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, withoutText, user, major, minor);
    } else {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, withoutText, major, minor);
    }
}

}  // namespace

uint32_t ZKNDSessSessionModule::getConcurrentSessionPolicy(ZKNSession* session, int* policy) {
    *policy = 0;
    if (!session->useConcurrentSessPolicy() || session->isUnauthCred()) return 0;
    auto* item = static_cast<ZKNSessionPolicyData*>(session->getSessionData(m_policyKey));
    if (item == nullptr) {
        item = new (static_cast<ZKNAllocator*>(nullptr)) ZKNSessionPolicyData(session, ZKNStringRef(m_instanceName));
        if (item == nullptr) return DVZIC0012E;
        const uint32_t stored = session->setSessionData(m_policyKey, item, true);
        if (stored != 0) {
            item->deleteMe();
            return stored;
        }
    }
    int64_t value = item->sessionPolicy();
    if (value == ZKNSessionPolicyData::m_sessionPolicyAbsent) {
        const std::string user = text(session->userName());
        azn_attrlist_h_t query = 0, answer = 0;
        azn_string_t entry = nullptr;
        uint32_t result = 0;
        azn_status_t api = 0;
        bool noLimit = false;
        const std::string asked = user + ":" + azn_policy_max_concurrent_web_sessions;
        api = azn_attrlist_create(&query);
        if (api == 0) api = azn_attrlist_add_entry(query, azn_ent_registry_get_policy, asked.c_str());
        if (api != 0) {
            if (azn_error_major(api) != 0) logApiFailure(api, DVZIC0020E, DVZIC0021E, nullptr);
            noLimit = azn_error_major(api) == kNoValue;
        } else {
            if (trace() != nullptr && trace()->passes(5)) {
                ZKNString dump;
                zkn_azn_attrs_dump(static_cast<long>(query), ZKNStringRef("    "), &dump);
                DSESS_TRACE(5, "Invoking registry entitlements service:\n%s", dump.getData());
            }
            api = azn_entitlement_get_entitlements(0, kRegistryService, query, &answer);
            if (api != 0) {
                if (azn_error_major(api) != 0) logApiFailure(api, DVZIC1063E, DVZIC1064E, user.c_str());
                noLimit = azn_error_major(api) == kNoValue;
            } else {
                if (trace() != nullptr && trace()->passes(5)) {
                    ZKNString dump;
                    zkn_azn_attrs_dump(static_cast<long>(answer), ZKNStringRef("    "), &dump);
                    DSESS_TRACE(5, "Registry entitlements service returned:\n%s", dump.getData());
                }
                api = azn_attrlist_get_entry_string_value(answer, user.c_str(), 0, &entry);
                if (api != 0) {
                    if (azn_error_major(api) != kNoValue) logApiFailure(api, DVZIC0020E, DVZIC0021E, nullptr);
                    noLimit = azn_error_major(api) == kNoValue;
                } else {
                    const char* colon = entry != nullptr ? strchr(entry, ':') : nullptr;
                    if (colon == nullptr) {
                        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC1065E,
                                        entry != nullptr ? entry : "", azn_policy_max_concurrent_web_sessions,
                                        user.c_str());
                        result = DVZIC0053E;
                    } else {
                        api = azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(session->getCredential()),
                                                              0, ZKNSessionPolicyData::m_credAttribute, colon + 1);
                    }
                }
            }
        }
        if (query != 0) azn_attrlist_delete(&query);
        if (answer != 0) azn_attrlist_delete(&answer);
        if (entry != nullptr) azn_release_string(&entry);
        if (noLimit) return 0;  // no policy: no limit, asked again next time
        if (result != 0) return result;
        if (api != 0) return zkn_map_azn_status(api);
        value = item->sessionPolicy();
    }
    if (value == ZKNSessionPolicyData::m_sessionPolicyInvalid) return DVZIC0053E;
    *policy = static_cast<int>(value);
    return 0;
}

uint32_t ZKNDSessSessionModule::giveUnauthCredential(ZKNProxyTransaction* transaction, ZKNSession* session) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef address;
    const std::string ip = request->getClientIP(address) == 0 ? text(address) : std::string();
    const ZKNVirtualHostConfig* config = getModule()->virtualHostConfig();
    long credential = 0;
    uint32_t status = zkn_authn_create_unauth_cred(&credential, text(request->qopString()).c_str(),
                                                   text(request->userAgent()).c_str(), ip.c_str(),
                                                   config != nullptr && config->ipv6Support(),
                                                   config != nullptr && config->compatIPv4Support(), &m_statusMap);
    if (status != 0) return status;
    return session->setCredential(credential, true, true);
}

uint32_t ZKNDSessSessionModule::confirmSessionDisplacement(ZKNProxyTransaction* transaction,
                                                           ZKNSessionRef* sessionRef, char* internalId,
                                                           char* externalId) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    uint32_t status = sendSessionToQLV(transaction, session, false, 1, internalId, externalId, nullptr);
    if (status != dvqlv::kLimitReached) return status;

    azn_creds_h_t copy = 0;
    if (azn_creds_copy(static_cast<azn_creds_h_t>(session->getCredential()), &copy) != 0 || copy == 0)
        return DVZIC0012E;
    ZKNDistributedSessionData* item = nullptr;
    status = ensureDistributedItem(session, &item);
    if (status != 0) {
        azn_creds_delete(&copy);
        return status;
    }
    const std::string user = text(session->userName());
    DSESS_TRACE(5, "Confirming displacement for user %s", user.c_str());
    item->setCachedCredential(static_cast<long>(copy));
    status = item->setCachedResponse(transaction);
    if (status != 0) return status;
    session->setSessionData(m_qlvKey, nullptr, true);
    status = giveUnauthCredential(transaction, session);
    if (status != 0) return status;
    DSESS_TRACE(5, "Session now contains credential for user %s", text(session->userName()).c_str());
    session->setAuthnLevel(0);
    status = sendSessionToQLV(transaction, session, false, 0, internalId, externalId, nullptr);
    if (status != 0) return status;
    status = static_cast<uint32_t>(transaction->response()->beginNew());
    if (status != 0) return status;
    return m_formAssistant.generateFormRequest(transaction, sessionRef, nullptr, true);
}

uint32_t ZKNDSessSessionModule::processSessionDisplacementConfirmation(ZKNProxyTransaction* transaction,
                                                                       ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    if (m_formAssistant.verifyRequest(transaction) != 0) return 0;
    ZKNString answer(transaction->cachingAllocator());
    uint32_t status = m_formAssistant.retrievePostData(transaction, &answer);
    if (status != 0) return status;
    DSESS_TRACE(5, "Session displacement answer: %s", answer.getData());
    const bool yes = answer.getLen() == m_yesText.getLen() && m_yesText.equals(answer);
    const bool no = !yes && answer.getLen() == m_noText.getLen() && m_noText.equals(answer);
    ZKNDistributedSessionData* item = yes ? distributedItem(session) : nullptr;
    if (yes && item != nullptr) {
        DSESS_TRACE(7, "Treating answer %s as %s", answer.getData(), m_yesText.getData());
        azn_creds_h_t copy = 0;
        if (item->getCachedCredential() == 0 ||
            azn_creds_copy(static_cast<azn_creds_h_t>(item->getCachedCredential()), &copy) != 0 || copy == 0)
            return DVZIC0012E;
        item->setCachedCredential(0);
        DSESS_TRACE(5, "Session credential currently user %s", text(session->userName()).c_str());
        status = session->setCredential(static_cast<long>(copy), false, false);
        if (status != 0) return status;
        DSESS_TRACE(5, "Restored session credential to user %s", text(session->userName()).c_str());
        // The session stays the one stored on the server: its change (with
        // the displacing limit) is sent when the request ends, not a new
        // session made of it.
        status = session->setStored(true);
        if (status != 0) return status;
        session->requeryAuthnLevel(false);
        status = item->restoreCachedResponse(transaction);
        if (status != 0) return status;
        if (!transaction->rspIsPending()) return m_formAssistant.generatePostResponse(transaction, sessionRef);
        return 0;
    }
    if (yes || no) {
        if (yes)
            DSESS_TRACE(5, "No session data - terminating session");
        else
            DSESS_TRACE(7, "Treating answer %s as %s", answer.getData(), m_noText.getData());
        session->terminate(true);
        sessionRef->releaseSession();
        if (!transaction->rspIsPending()) return m_formAssistant.generatePostResponse(transaction, sessionRef);
        return 0;
    }
    KV_SVC_MSG(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC0402E);
    return DVZIC0402E;
}

uint32_t ZKNDSessSessionModule::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                     uint32_t status) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->isUnauthCred() || !displacementOn()) return status;
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr || item->getCachedCredential() == 0) return status;
    if (m_formAssistant.verifyRequest(transaction) == 0) return status;
    DSESS_TRACE(5, "Detected displacement bypass (probably from parallel request)");
    const uint32_t given = giveUnauthCredential(transaction, session);
    if (given != 0) {
        logoutSession(transaction, sessionRef);
        return given;
    }
    const uint32_t begun = static_cast<uint32_t>(transaction->response()->beginNew());
    if (begun != 0) return begun;
    return m_formAssistant.generateFormRequest(transaction, sessionRef, nullptr, true);
}
