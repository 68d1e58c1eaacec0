/* A test authorization-service plug-in: permits "r", refuses anything else
 * with a response of its own, and always asks for a request header. */
#include <string.h>

#include "azn.h"

/* Set by the start and cleared by the shutdown; decisions are answered only in between. */
static int g_started;

azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)argc;
    (void)argv;
    (void)init_data;
    g_started = 1;
    /* The entry goes into the list init_info points to; no list is created here. */
    return azn_attrlist_add_entry(*init_info, azn_svc_version, "azntest-authzn 1.0");
}

azn_status_t azn_svc_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t object,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* perminfo) {
    (void)creds;
    (void)object;
    (void)app_context;
    /* Not started is an error status, not a refusal, and *permission is left untouched. */
    if (!g_started) return azn_util_errcode(AZN_S_FAILURE, 0);
    /* Added before the operation is looked at, so permitted and refused requests both carry it. */
    azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "X-Checked-By: azntest");
    /* An exact match: "r" is permitted, but a longer string such as "rx" is refused. */
    if (strcmp(operation, "r") == 0) {
        *permission = AZN_C_PERMITTED;
        return 0;
    }
    azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_CODE", "403");
    azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_HEADERS", "X-Reason: plug-in");
    azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_BODY", "refused by the plug-in");
    *permission = AZN_C_NOT_PERMITTED;
    /* A refusal is still a completed decision, so the status is 0 and the answer is in
       *permission. */
    return 0;
}

azn_status_t azn_svc_shutdown(void) {
    g_started = 0;
    return 0;
}
