// The authentication outcome of one request, left by the authentication
// code for the request's HTTP audit event and for the session cache's
// failed-login count. Created when the request starts, deleted at its end.
#ifndef KX_SERVER_AUDIT_KXAUDITAUTHN_H
#define KX_SERVER_AUDIT_KXAUDITAUTHN_H

#include <string>

class KXAuditAuthn {
public:
    KXAuditAuthn() = default;

    void setFailReason(unsigned long code) { failReason_ = code; }
    unsigned long getFailReason() const { return failReason_; }
    void setFailReasonString(const char* text) { failReasonText_ = text != nullptr ? text : ""; }
    // The text given, else the name of the failure code; null for no failure.
    const char* getFailReasonString() const;
    void setUserID(const char* text) { userId_ = text != nullptr ? text : ""; }
    // Null when no user is known.
    const char* getUserID() const { return userId_.empty() ? nullptr : userId_.c_str(); }

    // The event name of an authentication failure code; null for 0.
    static const char* failReasonName(unsigned long code);

private:
    unsigned long failReason_ = 0;
    std::string failReasonText_;
    std::string userId_;
};

#endif
