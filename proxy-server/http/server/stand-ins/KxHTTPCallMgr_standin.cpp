// Stand-in for the internal-request manager: it sends no sign-off
// requests, and says so once at start-up when sign-off addresses are set.
#include <atomic>

#include "http/server/KxHTTPCallMgr.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

unsigned long KxHTTPCallMgr::initialize() {
    static std::atomic<bool> told{false};
    const bool signoff = kxcfg.acnt_mgt_single_signoff_uri != nullptr &&
                         kxcfg.acnt_mgt_single_signoff_uri[0] != nullptr;
    if (signoff && !told.exchange(true))
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2991W);
    return 0;
}

unsigned long KxHTTPCallMgr::shutdown() {
    return 0;
}

void KxHTTPCallMgr::sendRequest(KXCredsCacheEntry*, const char*, KxEntryFn) {}

extern "C" void call_start_sso(h_s_t*) {}
