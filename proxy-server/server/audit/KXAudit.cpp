// The common part of every audit event: see KXAudit.h.
#include "server/audit/KXAudit.h"

#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"

// The outcome is 0 for status 0 and 1 for every other status. init hands the outcome to the audit
// library, so a derived class that replaces statusCode_ must set outcome_ again before then.
KXAudit::KXAudit(unsigned long status) : statusCode_(status), outcome_(status != 0 ? 1 : 0) {}

// commit clears event_, so what is left here was started and not sent, and it is discarded.
KXAudit::~KXAudit() {
    if (event_ != nullptr) KVLogEventDiscard(event_, &libraryStatus_);
}

int KXAudit::init(const char* reason) {
    // A refused event is not started, and a second call returns 1 without starting another.
    if (failed_ != 0 || started_ != 0) return started_;
    event_ = DVAuditEventStart(sink_, eventNumber_, outcome_, &libraryStatus_);
    if (event_ == nullptr) return 0;
    started_ = 1;
    DVAuditEventSetNameVal(event_, "dvtrc status", static_cast<long>(statusCode_), &libraryStatus_);
    if (outcome_ == 1 && reason != nullptr) set("dvtrc reason", reason);
    return 1;
}

void KXAudit::set(const char* name, const char* value) {
    if (event_ != nullptr) DVAuditEventSetNameValue(event_, name, value, &libraryStatus_);
}

void KXAudit::setCred(azn_creds_h_t credential, h_s_t* h, const char* principal, const char* sessionId) {
    credential_ = credential;
    // With a credential the principal name comes from it, and the other arguments are ignored.
    if (credential != 0) {
        if (event_ != nullptr) KVAuditEventSetCredInfo(event_, credential, &libraryStatus_);
        azn_string_t name = nullptr;
        if (azn_creds_get_attr_value_string(credential, 0, azn_cred_principal_name, &name) == 0 && name != nullptr) {
            principal_ = name;
            azn_release_string(&name);
        }
        return;
    }
    if (principal != nullptr) {
        set("dvtrc principal", principal);
        principal_ = principal;
    }
    if (h != nullptr && h->connector != nullptr) {
        set("dvtrc userloc", h->connector->peer().addrText());
        set("dvtrc userloctype", h->connector->peer().isIPv6() ? "IPV6" : "IPV4");
    }
    if (sessionId != nullptr) set("dvtrc sessionid", sessionId);
}

int KXAudit::commit() {
    // The refused event stays in event_, so the destructor discards it.
    if (failed_ != 0) return failed_;
    if (event_ != nullptr) {
        KVLogEventCommit(event_, 0, &libraryStatus_);
        event_ = nullptr;
    }
    return 0;
}
