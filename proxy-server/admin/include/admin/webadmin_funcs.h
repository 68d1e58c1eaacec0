/* The table of the reverse proxy's six administration entry points, which
 * the proxy hands to the administration-service trampoline libkxadmin; the
 * trampoline forwards every call of the authorization runtime through it.
 * The proxy's entry points take the address of the output list handle. */
#ifndef KX_ADMIN_WEBADMIN_FUNCS_H
#define KX_ADMIN_WEBADMIN_FUNCS_H

#include "azn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef azn_status_t (*webadmin_initialize_fn)(int argc, char** argv, azn_attrlist_h_t init_data,
                                               azn_attrlist_h_t* init_info);
typedef azn_status_t (*webadmin_shutdown_fn)(void);
typedef azn_status_t (*webadmin_object_fn)(azn_creds_h_t creds, azn_const_string_t locale,
                                           azn_const_string_t object, azn_attrlist_h_t indata,
                                           azn_attrlist_h_t* outdata);
typedef azn_status_t (*webadmin_task_fn)(azn_creds_h_t creds, azn_const_string_t locale, azn_const_string_t task,
                                         azn_attrlist_h_t indata, azn_attrlist_h_t* outdata);
typedef azn_status_t (*webadmin_tasklist_fn)(azn_creds_h_t creds, azn_const_string_t locale,
                                             azn_attrlist_h_t indata, azn_attrlist_h_t* outdata);

/* In this order: service initialise, service shutdown, get object, get
 * object list, perform task, get task list. */
typedef struct webadmin_funcs_s {
    webadmin_initialize_fn service_initialize;
    webadmin_shutdown_fn service_shutdown;
    webadmin_object_fn get_object;
    webadmin_object_fn get_objectlist;
    webadmin_task_fn perform_task;
    webadmin_tasklist_fn get_tasklist;
} webadmin_funcs_t;

/* The trampoline's installer: copies the six pointers (a later call
 * replaces all six). */
typedef void (*webadmin_setup_fn)(const webadmin_funcs_t* table);

/* What an entry point of the trampoline returns while no table is
 * installed: the proxy's "administration service not initialised". */
#define WEBADMIN_NOT_INITIALIZED 0x38983135ul

#ifdef __cplusplus
}
#endif
#endif
