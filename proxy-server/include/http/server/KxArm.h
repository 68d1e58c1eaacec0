// Response-time measurement of one request. This build carries no
// measurement library, so measurement is off: no arrival time is taken and
// no transaction is reported, but the worker drives the object exactly as it
// would with measurement on.
#ifndef KX_HTTP_SERVER_KXARM_H
#define KX_HTTP_SERVER_KXARM_H

#include <cstdint>

class KxArm {
public:
    KxArm() = default;
    ~KxArm() = default;

    // The arrival time of a request being queued: 1 and the time when
    // measurement and reporting are on, else 0.
    static int getWebRequestArrivalTime(int64_t* arrival);
    static bool measurementEnabled() { return enabled_ != 0; }

    // Keeps the arrival time carried by the queue entry (only when
    // measurement and reporting are on).
    void setWebRequestArrivalTime(bool obtained, int64_t arrival);
    bool webRequestArrivalObtained() const;
    bool webRequestTranStarted() const;
    void stopWebRequestTransaction();

private:
    static int32_t enabled_;    // measurement on
    static int32_t reporting_;  // transaction reporting on

    bool arrivalObtained_ = false;
    int64_t arrivalTime_ = 0;
    bool webRequestRunning_ = false;
};

#endif
