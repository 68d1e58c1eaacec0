/*
 * Keeps the first failure a request meets, with its authorization flag, and names it for the audit
 * record.
 */
#include "server/audit/KXAuditHttpReqData.h"

void KXAuditHttpReqData::setReqFailReason(unsigned long code, uint32_t aznFailure) {
    // The first failure explains the request; later ones follow from it.
    if (failReason_ != 0) return;
    // Storing code 0 leaves the record open, so a later non-zero code still replaces it and its
    // flag.
    failReason_ = code;
    aznFailure_ = aznFailure;
}

const char* KXAuditHttpReqData::getReqFailReasonString() const {
    switch (failReason_) {
        case 0: return nullptr;
        case 0x1005b427: return "authnLevelUnauthorized";
        case 0x38cf0427: return "unauthorized";
        case 0x38cf0434: return "qopUnauthorized";
        case 0x38cf044f: return "reauthnUnauthorized";
        case 0x38cf08cc: return "timeOfDayUnauthorized";
        default: return "application specific";
    }
}
