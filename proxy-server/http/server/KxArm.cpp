// Measurement-off behaviour of the response-time object.
#include "http/server/KxArm.h"

int32_t KxArm::enabled_ = 0;
int32_t KxArm::reporting_ = 0;

int KxArm::getWebRequestArrivalTime(int64_t* arrival) {
    if (enabled_ == 0 || reporting_ == 0) return 0;
    // No library to ask: nothing is ever obtained.
    if (arrival != nullptr) *arrival = 0;
    return 0;
}

void KxArm::setWebRequestArrivalTime(bool obtained, int64_t arrival) {
    arrivalObtained_ = enabled_ != 0 && reporting_ != 0 && obtained;
    arrivalTime_ = arrivalObtained_ ? arrival : 0;
}

bool KxArm::webRequestArrivalObtained() const { return enabled_ != 0 && arrivalObtained_; }

bool KxArm::webRequestTranStarted() const { return enabled_ != 0 && webRequestRunning_; }

void KxArm::stopWebRequestTransaction() { webRequestRunning_ = false; }
