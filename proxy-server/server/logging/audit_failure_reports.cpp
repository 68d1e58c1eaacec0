// The audit library's failures as the server's messages: see
// audit_failure_reports.h. The library tells each file once until it is
// written again and counts every loss itself; this only says it.
#include "server/logging/audit_failure_reports.h"

#include "kv/kv_audit.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Called on the thread that met the failure (a worker committing a
// request's record, or the start-up attaching the sinks).
void reportAuditFailure(const char* path, int error, int writing) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, writing != 0 ? QNFWA4041E : QNFWA4040E,
               path != nullptr ? path : "", error);
}

}  // namespace

void kx_audit_failure_reports_install() { kv_audit_set_failure_reporter(reportAuditFailure); }
