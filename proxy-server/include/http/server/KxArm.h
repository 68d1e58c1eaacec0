// Response-time measurement through an ARM 4.0 library. The process-wide
// part loads the library named in [arm] at start-up and registers the
// application and its six transactions; when the library is missing or
// refuses, measurement is off and the server runs unmeasured. One object per
// request holds the request's running transactions: the web request, and
// under it authentication, the junction request and the ICAP request, each
// linked to its parent by correlators.
//
// A failing ARM call never fails the request: the transaction concerned is
// simply not reported (and a warning is logged).
#ifndef KX_HTTP_SERVER_KXARM_H
#define KX_HTTP_SERVER_KXARM_H

#include <cstdint>

#include "http/server/arm4.h"

class KxArm {
public:
    KxArm() = default;
    ~KxArm() = default;
    KxArm(const KxArm&) = delete;
    KxArm& operator=(const KxArm&) = delete;

    // Start-up ([arm] settings) and shut-down of the measurement; called on
    // the main thread while no worker runs.
    static void setup();
    static void cleanup();
    static bool measurementEnabled();
    // For the administration commands: 0, or 0x38b9a558 (measurement off) /
    // 0x38b9a555 (already on); 0 or 0x38b9a556 (already off).
    static unsigned long startTransactionReporting();
    static unsigned long stopTransactionReporting();

    // The arrival time of a request being queued: 1 and the time when
    // measurement and reporting are on and the library gives one, else 0.
    static int getWebRequestArrivalTime(int64_t* arrival);

    // Keeps the arrival time carried by the queue entry (only when
    // measurement and reporting are on).
    void setWebRequestArrivalTime(bool obtained, int64_t arrival);
    bool webRequestArrivalObtained() const;
    bool webRequestTranStarted() const;
    bool junctionRequestTranStarted() const;
    bool icapRequestTranStarted() const;
    bool authenticateTranStarted() const;

    // The request, once parsed: its URI and, when correlators are accepted,
    // the caller's correlator as hexadecimal text (null: none).
    void startWebRequestTransaction(bool https, const char* host, const char* path, const char* correlatorText);
    // A request that brought nothing usable.
    void startEmptyRequestTransaction();
    void stopWebRequestTransaction();

    void startAuthenticateTransaction();
    // skip: the authentication is not reported.
    void stopAuthenticateTransaction(bool skip, bool https, const char* user, const char* host, const char* path);

    // local: a local junction served from files.
    void startJunctionRequestTransaction(const char* junctionName, bool https, bool local, const char* user,
                                         const char* host, const char* path);
    void stopJunctionRequestTransaction(int32_t status);

    void startICAPRequestTransaction(const char* resourceName, const char* uri, const char* method);
    void stopICAPRequestTransaction(int32_t status);

    // The running transaction's correlator as lower-case hexadecimal text
    // that the caller frees (std::free), or null.
    char* getJunctionRequestCorrelatorAsString() const;
    char* getICAPRequestCorrelatorAsString() const;

private:
    // One running transaction.
    struct Running {
        bool running = false;
        arm_tran_start_handle_t handle = 0;
        // Written by the transaction's start and read only while it runs:
        // left unset otherwise, since every request makes a KxArm and
        // zeroing the three correlators (1.5 KB) cost more than the rest
        // of the worker's set-up.
        arm_correlator_t correlator;
    };

    static char* correlatorText(const Running& transaction);
    static void stop(Running& transaction, int32_t status, const char* name);

    bool arrivalObtained_ = false;
    arm_arrival_time_t arrivalTime_ = 0;
    Running webRequest_;
    Running junctionRequest_;
    Running icapRequest_;
    arm_arrival_time_t authArrivalTime_ = 0;
    bool authRunning_ = false;
};

#endif
