// An authentication audit event: logins and failed logins, password
// changes, step-up and reauthentication, switch-user and session ends.
#ifndef KX_SERVER_AUDIT_KXAUDITAUTHENTICATION_H
#define KX_SERVER_AUDIT_KXAUDITAUTHENTICATION_H

#include "server/audit/KXAudit.h"

// Event numbers of authentication events.
enum : int32_t {
    KX_AUDIT_AUTHN = 101,
    KX_AUDIT_PASSWORD_CHANGE = 102,
    KX_AUDIT_SESSION_END = 103,
    KX_AUDIT_STEPUP = 105,
    KX_AUDIT_REAUTHN = 106,
    KX_AUDIT_SWITCH_USER = 126,
    KX_AUDIT_SWITCH_USER_END = 127,
};

class KXAuditAuthentication : public KXAudit {
public:
    // eventNumber -1 picks step-up, reauthentication or plain
    // authentication from the request. With [aznapi-configuration]
    // pre-600-authentication-auditing the object produces nothing.
    KXAuditAuthentication(unsigned long status, h_s_t* h, int32_t eventNumber);

    // The authentication type (a type bit), the resource and the switch-user
    // administrator, then the event text. An unknown type logs QNFWA2734W
    // and the event is not sent.
    void setMoreAttributes(h_s_t* h, unsigned long authType, const char* suAdmin);
    // Why a session ended (session reason first). An unknown pair logs
    // QNFWA2735W and the event is not sent.
    void setTerminateReason(int32_t sessionReason, int32_t credentialReason);
    void addDataTag();

    // The "dvtrc termreason" of a pair; null when the pair is unknown.
    static const char* terminateReason(int32_t sessionReason, int32_t credentialReason);
};

#endif
