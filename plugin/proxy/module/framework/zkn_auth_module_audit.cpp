// The audit record of one authentication attempt, and its delivery to the
// kinds listening for authentication outcomes.
#include <string.h>

#include <string>

#include "azn.h"
#include "kv/kv_audit.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_session.h"

namespace {

/* Why an attempt failed, as the record names it. The plain failure says
 * only that the service refused the attempt: whether the name or the
 * password was wrong is the service's to tell (the caller gives it). */
const char* reasonOf(uint32_t status) {
    switch (status) {
    case DVZIC0391E:
        return "passwordExpired";
    case DVZIC0002E:
        return "nextToken";
    case DVZIC0387E:
        return "authenticationFailure";
    case DVZIC0392E:
        return "accountLockedOutMaxLoginFail";
    case DVZIC0446E:
        return "accountLockedOutRetryViolation";
    default:
        return "application specific";
    }
}

}  // namespace

void ZKNAuthModule::audit(ZKNAuthnType type, uint32_t status, ZKNSession* session, const char* principal,
                          long credential, const ZKNStringRef& clientAddress, const char* reason) {
    const bool failed = status != 0;
    kv_audit_sink* sink = failed ? m_failureSink : m_successSink;
    int kind = 105;
    if (session == nullptr || session->isUnauthCred())
        kind = 101;
    else if (session->reauthenticating())
        kind = 106;
    std::string sessionId;
    ZKNStringRef annotated;
    if (session != nullptr && session->getAnnotatedSessionID(&annotated) == 0 && annotated.getData() != nullptr)
        sessionId.assign(annotated.getData(), static_cast<size_t>(annotated.getLen()));
    const std::string address =
        clientAddress.getData() != nullptr
            ? std::string(clientAddress.getData(), static_cast<size_t>(clientAddress.getLen()))
            : std::string();

    unsigned long st = 0;
    kv_audit_event_t* event = sink != nullptr ? KVAuditEventStart(sink, kind, failed ? 1 : 0, &st) : nullptr;
    if (event != nullptr) {
        DVAuditEventSetNameVal(event, "dvtrc legacyaction", static_cast<long>(type), &st);
        DVAuditEventSetNameValue(event, "dvtrc authntype", zkn_authn_map_authn_type(type, false), &st);
        DVAuditEventSetNameValue(event, "dvtrc authnprovider", name().getData(), &st);
        DVAuditEventSetNameVal(event, "dvtrc status", static_cast<long>(status), &st);
        DVAuditEventSetNameValue(event, "dvtrc resource", "3", &st);
        if (failed) {
            if (credential != 0) KVAuditEventSetCredInfo(event, static_cast<unsigned long>(credential), &st);
        } else if (session != nullptr && session->getCredential() != 0) {
            KVAuditEventSetCredInfo(event, static_cast<unsigned long>(session->getCredential()), &st);
        }
        if (failed) {
            if (principal != nullptr) KVAuditEventAddText(event, &st, strlen(principal) + 1, "%s", principal);
            DVAuditEventSetNameValue(event, "dvtrc principal", principal, &st);
            DVAuditEventSetNameValue(event, "dvtrc prncpl rgy", "Not Available", &st);
            DVAuditEventSetNameValue(event, "dvtrc reason", reason != nullptr ? reason : reasonOf(status), &st);
        }
        DVAuditEventSetNameValue(event, "dvtrc sessionid", sessionId.c_str(), &st);
        DVAuditEventSetNameValue(event, "dvtrc userloc", address.c_str(), &st);
        DVAuditEventSetNameValue(event, "dvtrc userloctype",
                                 address.find(':') != std::string::npos ? "IPV6" : "IPV4", &st);
        KVLogEventCommit(event, 0, &st);
    }

    azn_string_t credentialPrincipal = nullptr;
    if (credential != 0 &&
        (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, azn_cred_principal_name,
                                         &credentialPrincipal) != 0))
        credentialPrincipal = nullptr;
    processAuditEvent(status, credentialPrincipal != nullptr ? credentialPrincipal : principal);
    if (credentialPrincipal != nullptr) azn_release_string(&credentialPrincipal);
}
