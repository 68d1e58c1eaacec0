// Why the request itself failed, as authorization and junction dispatch saw
// it: the first failure of the request is kept for its HTTP audit event.
#ifndef KX_SERVER_AUDIT_KXAUDITHTTPREQDATA_H
#define KX_SERVER_AUDIT_KXAUDITHTTPREQDATA_H

#include <cstdint>

class KXAuditHttpReqData {
public:
    KXAuditHttpReqData() = default;

    // Records the code unless one is recorded already; aznFailure non-zero
    // marks an authorization denial.
    void setReqFailReason(unsigned long code, uint32_t aznFailure);
    unsigned long getReqFailReason() const { return failReason_; }
    bool isAznFailure() const { return aznFailure_ != 0; }
    // The event name of the recorded code; null when none is recorded.
    const char* getReqFailReasonString() const;

private:
    unsigned long failReason_ = 0;
    uint32_t aznFailure_ = 0;
};

#endif
