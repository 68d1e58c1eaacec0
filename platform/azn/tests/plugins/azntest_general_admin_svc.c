/* A test administration service that names no object and starts through the
 * service plug-ins' entry points (azn_svc_initialize/azn_svc_shutdown): one
 * task "echo <word>", and "server", which answers the server name of its
 * start-up data. With the argument "-fail" it does not start. */
#include <stdio.h>
#include <string.h>

#include "azn.h"

static char server_name[256] = "";

azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)init_info;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-fail") == 0) return azn_util_errcode(1, 7);
    azn_string_t name = NULL;
    if (azn_attrlist_get_entry_string_value(init_data, azn_server_name, 0, &name) == 0 && name != NULL) {
        snprintf(server_name, sizeof server_name, "%s", name);
        azn_release_string(&name);
    }
    return 0;
}

azn_status_t azn_svc_shutdown(void) { return 0; }

azn_status_t azn_admin_get_tasklist(azn_creds_h_t creds, azn_const_string_t locale, azn_attrlist_h_t indata,
                                    azn_attrlist_h_t outdata) {
    (void)creds;
    (void)locale;
    (void)indata;
    azn_attrlist_add_entry(outdata, azn_admin_svc_task, "echo <word>");
    return azn_attrlist_add_entry(outdata, azn_admin_svc_task, "server");
}

azn_status_t azn_admin_perform_task(azn_creds_h_t creds, azn_const_string_t locale, azn_const_string_t task,
                                    azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    (void)creds;
    (void)locale;
    (void)indata;
    if (strcmp(task, "server") == 0) return azn_attrlist_add_entry(outdata, azn_admin_svc_results, server_name);
    if (strncmp(task, "echo ", 5) != 0) return azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
    return azn_attrlist_add_entry(outdata, azn_admin_svc_results, task + 5);
}
