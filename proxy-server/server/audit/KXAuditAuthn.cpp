/*
 * Turns the code of an authentication failure into the name an audit record carries. A reason text
 * given to the record wins over the code; without one the code is looked up in a fixed table, and
 * a code outside it gets a general name.
 */
#include "server/audit/KXAuditAuthn.h"

namespace {
struct reason_name_t {
    unsigned long code;
    const char* name;
};

// Names the audit consumers know the failures by.
constexpr reason_name_t kReasonNames[] = {
    {0x132120ca, "invalidUserName"},
    {0x132120cc, "passwordExpired"},
    {0x132120cd, "accountExpired"},
    {0x132120ce, "policyViolation"},
    {0x132120cf, "pinRequired"},
    {0x132120d0, "accountDisabled"},
    {0x13212135, "accountDisabled"},
    {0x132120d1, "nextToken"},
    {0x132120d2, "mappingFailure"},
    {0x132120d3, "certificateFailure"},
    {0x132120d8, "unauthorized"},
    {0x132120da, "policyViolationTOD"},
    {0x132120ea, "accountDisabledRetryViolation"},
    {0x13212132, "accountLockedOutMaxLoginFail"},
    {0x38b9a41f, "policyViolationMaxLoginsReached"},
    {0x38cf0450, "usernameMismatch"},
    {0x38cf0834, "usernameMismatch"},
};
}  // namespace

// Two codes may share a name, as 0x132120d0 and 0x13212135 do, so a name does not lead back to one
// code.
const char* KXAuditAuthn::failReasonName(unsigned long code) {
    if (code == 0) return nullptr;
    for (const reason_name_t& r : kReasonNames) {
        if (r.code == code) return r.name;
    }
    return "authenticationFailure";
}

const char* KXAuditAuthn::getFailReasonString() const {
    if (!failReasonText_.empty()) return failReasonText_.c_str();
    return failReasonName(failReason_);
}
