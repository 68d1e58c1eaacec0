/* The session components' serviceability handles: "wsc" (the client, its
 * utilities and tools), "wsd" (deployment and configuration) and "wsi" (the
 * session interface). Registered by dvsmsg_init (or dvs_svc_init). */
#ifndef DVS_HANDLES_H
#define DVS_HANDLES_H

#include "kv/kv_svc.h"

#ifdef __cplusplus
extern "C" {
#endif

extern kv_svc_handle_t dvqlv_client_svc_handle;
extern kv_svc_handle_t dvqlv_deploy_svc_handle;
extern kv_svc_handle_t dvqlv_if_svc_handle;

/* Sub-components of "wsc". */
#define DVQLV_SVC_CORE 0
#define DVQLV_SVC_ADMIN 1
#define DVQLV_SVC_AZN_SVC 2

#ifdef __cplusplus
}
#endif
#endif
