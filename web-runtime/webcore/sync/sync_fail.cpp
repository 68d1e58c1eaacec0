/*
 * Logs the failed call's error number as a fatal message, then aborts.
 */
#include "sync_fail.h"

#include <cstdlib>

#include "webcore/webmsg.h"

namespace webcore_sync {

void fail(unsigned long message, int error) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_fatal, message, error);
    abort();
}

}  // namespace webcore_sync
