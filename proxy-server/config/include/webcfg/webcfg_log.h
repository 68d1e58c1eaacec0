// The configuration component's messages: errors, warnings and notices go
// through its serviceability handle, whose routing sends them to standard
// output and to the program's message log.
#ifndef WEBCFG_LOG_H
#define WEBCFG_LOG_H

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wcf_msgs.h"

namespace webcfg {

template <typename... Args>
void logError(unsigned long code, Args... args) {
    KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, code, args...);
}
template <typename... Args>
void logWarning(unsigned long code, Args... args) {
    KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_warning, code, args...);
}
template <typename... Args>
void logNotice(unsigned long code, Args... args) {
    KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_notice, code, args...);
}

}  // namespace webcfg

#endif
