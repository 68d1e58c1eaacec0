// Response-time measurement of the requests sent to back-end servers: the
// junction-request transaction of the request's measurement (see
// remote_jct_seams.h).
#include <cstdlib>

#include "http/http_request.h"
#include "http/server/KxArm.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_interface.h"
#include "junctions/remote/remote_jct_seams.h"
#include "server/config/kx_config.h"

void* jct_response_timing_start(h_s_t* h, Junction* junction, bool tls, const char* host, const char* residual,
                                HTTPRequest* backendRequest) {
    if (h == nullptr || h->arm == nullptr || !h->arm->webRequestTranStarted()) return nullptr;
    KxArm* arm = h->arm;
    arm->startJunctionRequestTransaction(junction != nullptr ? jct_get_jct_point(junction) : nullptr, tls, false,
                                         h->user_name, host, residual);
    if (!arm->junctionRequestTranStarted()) return nullptr;
    // The back end, when measured itself, links its work to this request.
    if (char* correlator = arm->getJunctionRequestCorrelatorAsString(); correlator != nullptr) {
        if (backendRequest != nullptr && kxcfg.arm_correlator_header != nullptr) {
            backendRequest->headers.put(kxcfg.arm_correlator_header, correlator);
        }
        std::free(correlator);
    }
    return arm;
}

void jct_response_timing_stop(void* transaction, int outcome) {
    if (transaction != nullptr) static_cast<KxArm*>(transaction)->stopJunctionRequestTransaction(outcome);
}
