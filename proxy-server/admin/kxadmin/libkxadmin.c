/* libkxadmin: the administration-service plug-in through which the
 * authorization runtime delivers administration calls to the reverse proxy.
 * It holds no logic: the proxy loads it first and installs its table of
 * entry points (webadmin_setup); the runtime then loads the same library as
 * the administration service, and each call is forwarded through the table.
 *
 * The runtime passes the output list by handle, the proxy's entry points
 * take the address of a handle: each call hands on the address of a copy, so
 * results go into the list the runtime made. */
#include "admin/webadmin_funcs.h"

#define KXADMIN_EXPORT __attribute__((visibility("default")))

static webadmin_funcs_t webadmin_table;

KXADMIN_EXPORT void webadmin_setup(const webadmin_funcs_t* table) {
    if (table != 0) webadmin_table = *table;
}

KXADMIN_EXPORT azn_status_t azn_service_initialize(int argc, char** argv, azn_attrlist_h_t init_data,
                                                   azn_attrlist_h_t* init_info) {
    if (webadmin_table.service_initialize == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.service_initialize(argc, argv, init_data, init_info);
}

KXADMIN_EXPORT azn_status_t azn_service_shutdown(void) {
    if (webadmin_table.service_shutdown == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.service_shutdown();
}

KXADMIN_EXPORT azn_status_t azn_admin_get_object(azn_creds_h_t creds, azn_const_string_t locale,
                                                 azn_const_string_t object, azn_attrlist_h_t indata,
                                                 azn_attrlist_h_t outdata) {
    azn_attrlist_h_t copy = outdata;
    if (webadmin_table.get_object == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.get_object(creds, locale, object, indata, &copy);
}

KXADMIN_EXPORT azn_status_t azn_admin_get_objectlist(azn_creds_h_t creds, azn_const_string_t locale,
                                                     azn_const_string_t object, azn_attrlist_h_t indata,
                                                     azn_attrlist_h_t outdata) {
    azn_attrlist_h_t copy = outdata;
    if (webadmin_table.get_objectlist == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.get_objectlist(creds, locale, object, indata, &copy);
}

KXADMIN_EXPORT azn_status_t azn_admin_perform_task(azn_creds_h_t creds, azn_const_string_t locale,
                                                   azn_const_string_t task, azn_attrlist_h_t indata,
                                                   azn_attrlist_h_t outdata) {
    azn_attrlist_h_t copy = outdata;
    if (webadmin_table.perform_task == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.perform_task(creds, locale, task, indata, &copy);
}

KXADMIN_EXPORT azn_status_t azn_admin_get_tasklist(azn_creds_h_t creds, azn_const_string_t locale,
                                                   azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    azn_attrlist_h_t copy = outdata;
    if (webadmin_table.get_tasklist == 0) return WEBADMIN_NOT_INITIALIZED;
    return webadmin_table.get_tasklist(creds, locale, indata, &copy);
}
