// The reverse proxy's administration service: the trampoline library
// loaded at start-up and given the entry-point table, and the six entry
// points through which the authorization runtime's administration calls
// reach the task handler.
#ifndef KX_ADMIN_WEBADMIN_H
#define KX_ADMIN_WEBADMIN_H

#include "admin/webadmin_funcs.h"
#include "dvweb/expbuf.h"

// The library's installed path ("/opt/kvweb/lib/libkxadmin.so" under the
// installation root).
const char* webadmin_library_path();

// Start-up (before the authorization runtime starts) and shutdown (after
// it stopped); both return 0. A library that cannot be loaded is reported
// and leaves the service without calls.
unsigned long webadmin_svc_setup();
unsigned long webadmin_svc_shutdown();
// Whether the trampoline is loaded and holds the table.
bool webadmin_svc_loaded();

// The proxy's table.
extern const webadmin_funcs_t webadmin_funcs;

extern "C" {
azn_status_t webadmin_azn_service_initialize(int argc, char** argv, azn_attrlist_h_t init_data,
                                             azn_attrlist_h_t* init_info);
azn_status_t webadmin_azn_service_shutdown(void);
azn_status_t webadmin_azn_admin_get_object(azn_creds_h_t creds, azn_const_string_t locale,
                                           azn_const_string_t object, azn_attrlist_h_t indata,
                                           azn_attrlist_h_t* outdata);
azn_status_t webadmin_azn_admin_get_objectlist(azn_creds_h_t creds, azn_const_string_t locale,
                                               azn_const_string_t object, azn_attrlist_h_t indata,
                                               azn_attrlist_h_t* outdata);
azn_status_t webadmin_azn_admin_perform_task(azn_creds_h_t creds, azn_const_string_t locale,
                                             azn_const_string_t task, azn_attrlist_h_t indata,
                                             azn_attrlist_h_t* outdata);
azn_status_t webadmin_azn_admin_get_tasklist(azn_creds_h_t creds, azn_const_string_t locale,
                                             azn_attrlist_h_t indata, azn_attrlist_h_t* outdata);
}

// 20 without a list address; creates the list when the handle is 0 (the
// runtime's status when that fails); 0 with *taskStatus 0 while the handler
// is ready, else 0 with the not-initialised message added and *taskStatus
// 0x38983135.
azn_status_t check_ready(const char* locale, azn_attrlist_h_t* outdata, unsigned long* taskStatus);
// The buffer's text as one result value (one trailing newline dropped);
// the buffer is emptied. Null does nothing.
azn_status_t add_expbuf_to_outdata(expbuf_s_t* buffer, azn_attrlist_h_t* outdata);

#endif
