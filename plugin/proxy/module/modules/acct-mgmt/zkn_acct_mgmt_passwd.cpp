// The account-management library's password change: the form for a user
// who is logged in, and its submission, which logs a user without a real
// login in with the old password first, changes the password, audits the
// attempt and answers.
#include <string.h>
#include <strings.h>

#include <string>

#include "azn.h"
#include "kv/kv_audit.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_html.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_uri_encode.h"
#include "zkn_acct_mgmt_module.h"

namespace {

constexpr ZKNAuthnType kFormsType = 0x464D;  // 'F','M': "formsPassword"
constexpr int kChangeEvent = 102;
constexpr uint32_t kChanged = 0;
constexpr uint32_t kNextToken = 0x132120d1u;  // the token server wants the next code: changed
constexpr uint32_t kLockedOut = 0x13212132u;
constexpr uint32_t kAccountExpired = 0x132120cdu;

/* A credential's text attribute, "" without it. */
std::string attributeOf(long credential, const char* name) {
    std::string text;
    azn_string_t value = nullptr;
    if (credential != 0 &&
        azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, name, &value) == 0 &&
        value != nullptr)
        text = value;
    if (value != nullptr) azn_release_string(&value);
    return text;
}

const char* reasonOf(uint32_t status) {
    switch (status) {
    case kLockedOut: return "accountLockedOutMaxLoginFail";
    case DVZIC0404E: return "invalidUserPassword";
    case kAccountExpired: return "accountExpired";
    default: return "application specific";
    }
}

void wipe(ZKNString& secret) {
    if (secret.getLen() > 0) memset(secret.getWritableData(), 0, static_cast<size_t>(secret.getLen()));
}

}  // namespace

#define ACCT_TRACE(level, ...)                                                                 \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

void ZKNAcctMgmtPreAuthznModule::auditChange(uint32_t status, long credential) const {
    const bool succeeded = status == kChanged || status == kNextToken;
    kv_audit_sink_t* sink = succeeded ? successAuditSink() : failureAuditSink();
    if (sink == nullptr) return;
    unsigned long failed = 0;
    kv_audit_event_t* event = KVAuditEventStart(sink, kChangeEvent, succeeded ? 0 : 1, &failed);
    if (event == nullptr) return;
    DVAuditEventSetNameValue(event, "dvtrc resource", "7", &failed);
    DVAuditEventSetNameVal(event, "dvtrc status", static_cast<long>(status), &failed);
    if (!succeeded) DVAuditEventSetNameValue(event, "dvtrc reason", reasonOf(status), &failed);
    KVAuditEventSetCredInfo(event, static_cast<unsigned long>(credential), &failed);
    KVAuditEventAddText(event, &failed, 64, "password change: %s", succeeded ? "changed" : "refused");
    KVLogEventCommit(event, 0, &failed);
}

uint32_t ZKNAcctMgmtPreAuthznModule::passwdChangeRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                         ZKNProxyDecision*) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session == nullptr || session->isUnauthCred()) return DVZIC0002E;
    uint32_t status;
    if (!attributeOf(session->getCredential(), azn_cred_auth_method).empty())
        status = m_assistant.generateFormRequest(transaction, sessionRef, nullptr, false);
    else
        status = doMacroSub(transaction, m_failurePage, nullptr, DVZIC0001E);
    if (status == 0) transaction->setAnswerCode(zkn_send_rsp_to_client);
    return status;
}

uint32_t ZKNAcctMgmtPreAuthznModule::passwdChangeResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                          ZKNProxyDecision* decision) {
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    ZKNString fields[5] = {ZKNString(allocator), ZKNString(allocator), ZKNString(allocator), ZKNString(allocator),
                           ZKNString(allocator)};
    uint32_t status = m_assistant.retrievePostData(transaction, fields);
    if (status == DVZIC4079E) {
        // A change posted from another site's page: refused untried.
        ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
        const long credential = session != nullptr && !session->isUnauthCred() ? session->getCredential() : 0;
        auditChange(status, credential);
        const std::string principal = attributeOf(credential, azn_cred_principal_name);
        return doMacroSub(transaction, m_failurePage, principal.empty() ? nullptr : principal.c_str(), status);
    }
    if (status != 0) return status;
    ZKNString& oldPassword = fields[0];
    ZKNString& newPassword = fields[1];
    ZKNString& newPassword2 = fields[2];
    struct Wipe {
        ZKNString* fields;
        ~Wipe() {
            for (int i = 0; i < 3; ++i) wipe(fields[i]);
        }
    } wiped{fields};
    ZKNString url(allocator), user(allocator);
    if (!zkn_uri_decode_macro(&url, fields[4].getData(), fields[4].getLen())) return DVZIC0012E;
    status = ZKNHTML::unescape(ZKNStringRefT<char>(fields[3].getData(), fields[3].getLen()), &user);
    if (status != 0) return status;

    const ZKNVirtualHostConfig* host = getModule()->virtualHostConfig();
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->isUnauthCred() || session->getCredential() == 0) {
        // Someone without a real login (an expired password, say) proves
        // the old password first and is logged in with it.
        ACCT_TRACE(5, "Changing password for unauthenticated user '%s' - authenticate them first.",
                   user.getNullTermData());
        if (user.isEmpty() || oldPassword.isEmpty()) return DVZIC0002E;
        azn_attrlist_h_t attributes = 0;
        azn_status_t checked = 0;
        if (!host->lateLockoutNotification()) {
            checked = azn_attrlist_create(&attributes);
            if (checked == 0) checked = azn_attrlist_add_entry_ulong(attributes, azn_reg_lockout_notice, 1);
        }
        ACCT_TRACE(5, "Authenticating user %s to change their password", user.getNullTermData());
        if (checked == 0) {
            azn_attrlist_h_t info = 0;
            azn_creds_h_t proven = 0;
            checked = azn_util_password_authenticate2(user.getNullTermData(), oldPassword.getNullTermData(),
                                                      attributes, &info, &proven);
            if (info != 0) azn_attrlist_delete(&info);
            if (proven != 0) azn_creds_delete(&proven);
        }
        if (attributes != 0) azn_attrlist_delete(&attributes);
        if (checked != 0) {
            status = zkn_map_azn_status(checked);
            ACCT_TRACE(5, "Authentication of user %s failed: %#x", user.getNullTermData(), status);
            // A guessed old password is a refused change like any other.
            auditChange(status, 0);
            return status;
        }
        ACCT_TRACE(5, "Building credential for user %s to change their password", user.getNullTermData());
        long credential = 0;
        unsigned long apiStatus = 0;
        ZKNStringRef userRef(user.getData(), user.getLen());
        status = buildCredential(transaction, &userRef, sessionRef, kFormsType, host->ipv6Support(),
                                 host->compatIPv4Support(), &credential, &apiStatus);
        if (status != 0) {
            if (credential != 0) {
                auto handle = static_cast<azn_creds_h_t>(credential);
                azn_creds_delete(&handle);
            }
            ACCT_TRACE(5, "Authentication of user %s failed: %#x", user.getNullTermData(), status);
            return status;
        }
        ACCT_TRACE(5, "Adding authentication data for user %s to change their password", user.getNullTermData());
        session = sessionRef->getSession();
        ZKNProxyRequest* request = transaction->request();
        ZKNStringRef clientIP;
        int secure = 0;
        ZKNStringRef* clientArg = nullptr;
        int* secureArg = nullptr;
        if (host->enablePop()) {
            if (request->getClientIP(clientIP) == 0) clientArg = &clientIP;
            if (request->getSecurity(&secure) == 0) secureArg = &secure;
        }
        ZKNString attribute;
        ZKNString* attributeArg = nullptr;
        if (host->addSessionIdToCred()) {
            attribute.set(host->sessionIdCredAttribute().getData(), host->sessionIdCredAttribute().getLen());
            attributeArg = &attribute;
        }
        status = session->addAuthenticationData(1, name(), -1, ZKNStringRef(url.getData(), url.getLen()),
                                                transaction->isProxyAgent(), -1, false, host->ipv6Support(),
                                                host->compatIPv4Support(), clientArg, secureArg, attributeArg);
        if (status != 0) {
            ACCT_TRACE(5, "Authentication of user %s failed: %#x", user.getNullTermData(), status);
            return status;
        }
    }

    const long credential = session->getCredential();
    const std::string principal = attributeOf(credential, azn_cred_principal_name);
    const std::string method = attributeOf(credential, azn_cred_auth_method);
    ACCT_TRACE(5, "Changing password for user %s", principal.c_str());
    uint32_t result;
    if (oldPassword.isEmpty() || newPassword.isEmpty() || newPassword.getLen() != newPassword2.getLen() ||
        memcmp(newPassword.getData(), newPassword2.getData(), static_cast<size_t>(newPassword.getLen())) != 0 ||
        principal.empty()) {
        result = DVZIC0404E;
    } else if (!method.empty()) {
        unsigned long changed = 0;
        const char* domain = zkn_get_dv_management_domain_name();
        ytauthn_change_domain_password(method.c_str(), principal.c_str(), oldPassword.getNullTermData(),
                                       newPassword.getNullTermData(), domain != nullptr ? domain : "", &changed);
        result = static_cast<uint32_t>(changed);
    } else {
        result = zkn_map_azn_status(azn_util_password_change(principal.c_str(), newPassword.getNullTermData()));
    }
    auditChange(result, credential);
    if (result != kChanged && result != kNextToken)
        return doMacroSub(transaction, m_failurePage, principal.c_str(), result);

    result = 0;
    if (strcasecmp(method.c_str(), "token-card") == 0) {
        // The next code of the card is the new secret: the user logs in
        // again with it.
        if (decision != nullptr) decision->needsReauth();
    } else {
        result = m_assistant.generatePostResponse(transaction, sessionRef);
        if (result == DVZIC0093I) result = doMacroSub(transaction, m_successPage, principal.c_str(), 0);
        if (session->getPasswordExpired()) session->setPasswordExpired(false);
    }
    if (result != 0) return doMacroSub(transaction, m_failurePage, principal.c_str(), result);
    return 0;
}
