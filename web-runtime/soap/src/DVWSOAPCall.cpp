/*
 * Sends one SOAP request to a cluster until a server answers or no member is left to ask. execute
 * takes a member, borrows a handle from that member's pool and runs soapCall; when the handle
 * reports a failure it tries the same member once more, then reports the member and moves on to
 * the next. An answer that hasRecovered recognises starts the cluster's recovery, and the request
 * is then sent again. mapError turns the server's result into the status the caller sees.
 */
#include "dvwsoap/DVWSOAPCall.h"

#include <exception>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Stub.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPClusterMember.h"
#include "dvwsoap/DVWSOAPStats.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "kv/kv_msg.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

DVWSOAPCall::DVWSOAPCall(const char* requestName, bool waitForRecovery, DVWSOAPClusterMember* boundMember,
                         DVWSOAPTrace* trace)
    : trace_(trace),
      requestName_(requestName != nullptr ? requestName : ""),
      waitForRecovery_(waitForRecovery),
      boundMember_(boundMember) {}

DVWSOAPCall::~DVWSOAPCall() = default;

// 0 and QNFWA1074E pass unchanged and unlogged, so callers can still tell success and "no member
// to ask" from the rest. Any other result is logged with its text and becomes QNFWA2850E.
unsigned long DVWSOAPCall::mapError(const char* clusterName, const char* requestName, unsigned long result) {
    if (result == 0 || result == QNFWA1074E) return result;
    unsigned char text[KV_MSG_ERROR_TEXT_SIZE] = {};
    int found = 0;
    kv_error_inq_text_utf8(result, text, &found);
    KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2851E, clusterName, requestName,
               reinterpret_cast<const char*>(text), static_cast<unsigned>(result));
    return QNFWA2850E;
}

bool DVWSOAPCall::hasRecovered(unsigned long) { return false; }

unsigned long DVWSOAPCall::execute(DVWSOAPCluster* cluster, DVWSOAPHandleMgr::HandleRef* ref, bool* answered, ...) {
    DVWSOAP_TRACE(trace_, 9, "Executing SOAP Call: %s\n", requestName());
    if (answered != nullptr) *answered = false;
    DVWSOAPStats::Recorder recorder(cluster->statistics());
    const char* clusterName = cluster->name();

    DVWSOAPClusterMember* member = boundMember_ != nullptr ? boundMember_ : cluster->getMember();
    if (member == nullptr) return mapError(clusterName, requestName(), QNFWA1074E);
    int answers = 0;
    for (;;) {
        unsigned long status = member->handlePool()->getHandle(ref);
        // Returned as it is, with answered still false, so the call queue will try the request
        // again later.
        if (status != 0) return status;
        DVWSOAPHandle* handle = ref->handle;
        for (int attempt = 1;; ++attempt) {
            handle->axisHandle()->setEndPoint(member->url());
            // A callback that runs during a recovery must not use a call with this flag: it would
            // wait here for the recovery that is waiting for the callback.
            if (waitForRecovery_) {
                status = cluster->recoverWait();
                if (status != 0) return status;
            }
            unsigned long result = 0;
            // The bound calls (pings) never log their failures.
            const int logged = boundMember_ != nullptr ? 0 : attempt;
            va_list args;
            // soapCall may use up the list, so each attempt starts it anew; va_end is reached
            // after an exception too.
            va_start(args, answered);
            try {
                result = soapCall(handle, member->url(), args);
            } catch (const bexsec_axiscpp::AxisException& e) {
                if (attempt > 1)
                    DVWSOAP_TRACE(trace_, 5, "AxisException executing %s: [code %d] %s\n", requestName(),
                                  e.getExceptionCode(), e.what());
                handle->handleException(member->url(), logged, e.what(), e.getExceptionCode());
            } catch (const std::exception& e) {
                if (attempt > 1)
                    DVWSOAP_TRACE(trace_, 5, "Standard exception executing %s: %s\n", requestName(), e.what());
                handle->handleException(member->url(), logged, e.what(), -1);
            } catch (...) {
                if (attempt > 1) DVWSOAP_TRACE(trace_, 5, "Unknown exception executing %s\n", requestName());
                handle->handleException(member->url(), logged, "<unknown>", -1);
            }
            va_end(args);

            if (handle->checkStatus() != 0) {
                // A stub that failed may hold a broken connection.
                status = handle->reinitialize();
                if (status != 0) return status;
                // Each member gets two attempts: the first failure comes back here with a
                // reinitialised handle, the second reports the member and asks the cluster for
                // another. A bound call stops there, since it is about that one member.
                if (attempt < 2) continue;
                member->failureNotify();
                if (boundMember_ != nullptr) return mapError(clusterName, requestName(), QNFWA1074E);
                member = cluster->getMember();
                if (member == nullptr) return mapError(clusterName, requestName(), QNFWA1074E);
                ref->release();
                break;  // the next member, with attempts of its own
            }

            ++answers;
            if (waitForRecovery_ && answers == 1 && hasRecovered(result)) {
                // Sent once more after the recovery; that answer is taken
                // as it comes.
                status = cluster->recover();
                if (status != 0) return status;
                // Leaves only the inner loop: the same member is asked again, and getHandle first
                // takes back the handle still in ref.
                break;
            }
            status = mapError(clusterName, requestName(), result);
            // Tells a server's refusal from a call that reached no server; only the latter is
            // worth repeating.
            if (result != 0 && answered != nullptr) *answered = true;
            return status;
        }
    }
}
