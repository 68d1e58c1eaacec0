// Fatal messages of the connection runtime: logged, then the process ends
// with exit status 1.
#ifndef KX_HTTP_SERVER_KX_CONN_LOG_H
#define KX_HTTP_SERVER_KX_CONN_LOG_H

#include <cstdlib>

#include "kv/kv_svc.h"

#define KX_CONN_FATAL(handle, subcomp, code, ...)                                              \
    do {                                                                                       \
        KV_SVC_MSG((handle), (subcomp), svc_c_sev_fatal | svc_c_action_exit_bad, (code),       \
                   ##__VA_ARGS__);                                                             \
        std::exit(1);                                                                          \
    } while (0)

#endif
