/* A test administration-service plug-in with one task, "greet <name>". */
#include <stdio.h>
#include <string.h>

#include "azn.h"

/* Needs no start-up state: the arguments and data are ignored, and init_info is left as the caller
   passed it. */
azn_status_t azn_service_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)argc;
    (void)argv;
    (void)init_data;
    (void)init_info;
    return 0;
}

azn_status_t azn_service_shutdown(void) { return 0; }

/* The status of adding the entry is the method's own result, so a failed add is reported to the
   caller. */
azn_status_t azn_admin_get_tasklist(azn_creds_h_t creds, azn_const_string_t locale, azn_attrlist_h_t indata,
                                    azn_attrlist_h_t outdata) {
    (void)creds;
    (void)locale;
    (void)indata;
    return azn_attrlist_add_entry(outdata, azn_admin_svc_task, "greet <name>");
}

azn_status_t azn_admin_perform_task(azn_creds_h_t creds, azn_const_string_t locale, azn_const_string_t task,
                                    azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    (void)creds;
    (void)indata;
    /* snprintf cuts a longer greeting to 255 characters and the terminator. */
    char answer[256];
    /* The comparison includes the space, so "greet" alone or "greeting" is not found, while "greet
       " passes with an empty name. */
    if (strncmp(task, "greet ", 6) != 0) return azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
    /* The name starts after those six characters: "greet Bob" with no locale answers "Hello, Bob
       (C)". */
    snprintf(answer, sizeof answer, "Hello, %s (%s)", task + 6, locale != NULL ? locale : "C");
    return azn_attrlist_add_entry(outdata, azn_admin_svc_results, answer);
}

/* Success with nothing added, so the caller sees an empty list and not an error. */
azn_status_t azn_admin_get_objectlist(azn_creds_h_t creds, azn_const_string_t locale, azn_const_string_t object,
                                      azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    (void)creds;
    (void)locale;
    (void)object;
    (void)indata;
    (void)outdata;
    return 0;
}

azn_status_t azn_admin_get_object(azn_creds_h_t creds, azn_const_string_t locale, azn_const_string_t object,
                                  azn_attrlist_h_t indata, azn_attrlist_h_t outdata) {
    (void)creds;
    (void)locale;
    (void)indata;
    /* The requested name is echoed back, so whichever object is asked for gets a description. The
       casts only drop const to fit the record's fields. */
    azn_pobj_t record = {(char*)object, 16, (char*)"test object", 1};
    return azn_attrlist_add_entry_pobj(outdata, azn_admin_svc_pobj, &record);
}
