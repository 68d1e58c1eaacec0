// The library's process-wide services, shut down in dependency order.
#include "kv/kv_svc.h"
#include "zkn/zkn_shlib.h"
#include "zkn/zkn_sys_error.h"
#include "zkn/zkn_trace.h"

int zkn_shutdown(void) {
    zkn_sys_error_shutdown();
    ZKNDebugRoutineTrace::shutdown();
    ZKNTrace::shutdown();
#if !ZKN_BUILD_DAEMON
    // The daemon shares the serviceability layer with the reverse proxy's
    // runtime in its process, which shuts it down.
    kv_svc_shutdown();
#endif
    return 0;
}
