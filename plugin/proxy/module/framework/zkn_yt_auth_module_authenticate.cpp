// One authentication attempt through the authentication framework.
#include <netinet/in.h>

#include <string>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_credentials.h"

namespace {

enum { kSvcModule = 6 };
constexpr const char* kLevelAttribute = "AUTHENTICATION_LEVEL";
/* The framework's lock-out majors: account locked, retry violation, locked
 * after too many failed logins. */
constexpr unsigned long kLockoutMajors[] = {0x132120E9ul, 0x132120EAul, 0x13212132ul};
/* The framework's plain failure, which an unknown user name gets. */
constexpr unsigned long kFailedMajor = 0x132120C8ul;

/* The audit's reason for a plain refusal, from what the registry said of
 * it (the answer to the client is the same for all of them). */
const char* refusalReason(uint32_t result, unsigned long detail) {
    if (result != DVZIC0387E) return nullptr;
    switch (detail) {
    case AZN_MINOR_UNKNOWN_USER:
        return "invalidUserName";
    case AZN_MINOR_BAD_PASSWORD:
    case AZN_MINOR_EMPTY_PASSWORD:
        return "invalidUserPassword";
    default:
        return nullptr;
    }
}

/* With late notice, the framework's lock-outs that are no notice to the
 * user: the failed login that locked the account and a login to it while
 * it is locked. */
bool lateLockout(unsigned long major) { return major == 0x132120E9ul || major == 0x132120EAul; }

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr ? std::string(ref.getData(), static_cast<size_t>(ref.getLen())) : std::string();
}

std::string statusText(unsigned long status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

}  // namespace

uint32_t ZKNYTAuthModule::doAuthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                         ZKNAuthnType type, const char* principal, void* mechanismData,
                                         ytauthn_authn_info* info, unsigned long* major, unsigned long* minor,
                                         bool auditFailure) {
    ytauthn_authn_info_t own{};
    if (info == nullptr) info = &own;
    // Fields filled here point at this call's own texts: they are given
    // back empty, so that the caller's record never points at them.
    struct Restore {
        ytauthn_authn_info_t* record;
        ytauthn_authn_info_t before;
        ~Restore() {
            if (before.ip_text == nullptr) record->ip_text = nullptr;
            if (before.ip_bytes == nullptr) record->ip_bytes = nullptr;
            if (before.qop == nullptr) record->qop = nullptr;
            if (before.browser_info == nullptr) record->browser_info = nullptr;
        }
    } restore{info, *info};
    ZKNProxyRequest* request = transaction->request();
    const ZKNVirtualHostConfig* config = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    const bool ipv6 = config != nullptr && config->ipv6Support();
    const bool compat = config != nullptr && config->compatIPv4Support();

    // The client's address goes into the record; without it the attempt
    // still goes on.
    ZKNStringRef address;
    std::string addressText;
    in_addr binary{};
    const unsigned long addressStatus = request->getClientIP(address);
    if (addressStatus != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0776E, virtualHostName().getData(),
                   name().getData(), statusText(addressStatus).c_str(), static_cast<unsigned>(addressStatus));
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1069E);
    } else {
        addressText = text(address);
        if (zkn_authn_add_ipaddr_fields(ZKNStringRef(addressText.c_str()), info, &binary, ipv6, compat) != 0)
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1069E);
    }

    // The record has no principal field of its own: the principal serves
    // the audit record below.
    const std::string qop = text(request->qopString());
    const std::string browser = text(request->userAgent());
    if (info->domain == nullptr) info->domain = zkn_get_dv_domain_name();
    if (info->config_handle == nullptr) info->config_handle = m_extraData;
    if (info->qop == nullptr) info->qop = qop.c_str();
    if (info->browser_info == nullptr) info->browser_info = browser.c_str();

    // A step-up or reauthentication hands the session's credential over,
    // its level emptied for the attempt.
    ZKNSession* session = sessionRef->getSession();
    azn_string_t rememberedLevel = nullptr;
    if (info->existing_cred == 0 && session != nullptr && !session->isUnauthCred() && session->getCredential() != 0) {
        info->existing_cred = static_cast<azn_creds_h_t>(session->getCredential());
        if (azn_creds_get_attr_value_string(info->existing_cred, 0, kLevelAttribute, &rememberedLevel) == 0 &&
            rememberedLevel != nullptr)
            azn_creds_set_attr_value_string(info->existing_cred, 0, kLevelAttribute, "");
        else
            rememberedLevel = nullptr;
    }
    const azn_creds_h_t prior = info->existing_cred;

    info->mech_info = mechanismData;
    info->early_lockout_notice = config != nullptr && config->lateLockoutNotification() ? 0 : 1;

    azn_creds_h_t credential = 0;
    unsigned long rawMajor = 0, rawMinor = 0;
    ytauthn_authenticate2(m_mechanism, info, &credential, &rawMajor, &rawMinor);
    const unsigned long detail = info->failure_detail;
    uint32_t result = m_statusMap.mapStatus(rawMajor, rawMinor);
    if (major != nullptr) *major = rawMajor;
    if (minor != nullptr) *minor = rawMinor;

    bool obtained = false;
    if (result != 0 && result != DVZIC0391E) {
        if (credential != 0) azn_creds_delete(&credential);
        if (rememberedLevel != nullptr) azn_creds_set_attr_value_string(prior, 0, kLevelAttribute, rememberedLevel);
        bool lockout = false;
        for (unsigned long code : kLockoutMajors) lockout = lockout || rawMajor == code;
        if (lockout && config != nullptr && config->terminateOnReauthLockout() && session != nullptr &&
            session->getCredential() != 0 && !session->isUnauthCred()) {
            session->setTermReason(ZKNSession::termReauthLockout);
            session->terminate(true);
        }
    } else {
        if (session == nullptr) {
            session = createSession();
            if (session == nullptr) {
                if (credential != 0) azn_creds_delete(&credential);
                if (rememberedLevel != nullptr) azn_release_string(&rememberedLevel);
                return DVZIC0012E;
            }
            session->lock(true);
            sessionRef->setSession(session);
        }
        session->setAuthType(type);
        const uint32_t given = session->setCredential(static_cast<long>(credential), m_unauthenticated, false);
        if (given != 0) {
            if (credential != 0) azn_creds_delete(&credential);
            result = given;
            if (major != nullptr) *major = DVZIC0387E;
        } else {
            obtained = true;
        }
    }
    if (rememberedLevel != nullptr) azn_release_string(&rememberedLevel);

    std::string who;
    if (principal == nullptr) {
        const ZKNStringRef* user = obtained && session != nullptr ? session->userName() : nullptr;
        who = user != nullptr && user->getLen() > 0 ? text(*user) : "Principal name unavailable";
        principal = who.c_str();
    }
    if (m_audit && (result == 0 || auditFailure)) {
        // A failed attempt names the credential it was made with; after a
        // success that one may be gone (the session replaced it), so the
        // session's new credential speaks for the attempt.
        const long named = obtained ? session->getCredential() : static_cast<long>(prior);
        audit(type, result, session, principal, named, ZKNStringRef(addressText.c_str()), refusalReason(result, detail));
    }
    // A late lock-out notice tells the user nothing before the lock is
    // real: the answer is that of any failed login, so that it never tells
    // a real user's name from an unknown one (the audit record above keeps
    // the cause).
    if (config != nullptr && config->lateLockoutNotification() && lateLockout(rawMajor)) {
        if (major != nullptr) *major = kFailedMajor;
        if (minor != nullptr) *minor = 0;
        return DVZIC0387E;
    }
    return result;
}

void ZKNYTAuthModule::auditRefusal(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNAuthnType type,
                                   uint32_t status) {
    if (!m_audit) return;
    ZKNStringRef address;
    std::string addressText;
    if (transaction->request()->getClientIP(address) == 0) addressText = text(address);
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    audit(type, status, session, "Principal name unavailable", 0, ZKNStringRef(addressText.c_str()));
}
