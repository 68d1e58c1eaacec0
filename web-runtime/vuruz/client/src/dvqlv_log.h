// How the library's classes report: thread-library failures through the
// utility library's pthread sub-component, the client's own messages
// through the session client component, memory through "wwa".
#ifndef DVVURUZ_SRC_DVQLV_LOG_H
#define DVVURUZ_SRC_DVQLV_LOG_H

#include "kv/kv_svc.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace dvqlv {

// One of the QNFYT045x-047x messages with the system's error number.
inline void logThreadError(unsigned long message, int rc) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, message, rc);
}

inline void logNoMemory() { KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E); }

}  // namespace dvqlv

#define DVQLV_MSG(code, ...) KV_SVC_MSG(dvdsess_svc_handle, wds_s_client, svc_c_sev_error, (code), ##__VA_ARGS__)

#endif
