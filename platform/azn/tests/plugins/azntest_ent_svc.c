/* A test entitlement-service plug-in: turns the user's "dept" registry
 * policy into "department" entries, asking the registry service through the
 * runtime as the credential-policy service does. */
#include <stdio.h>
#include <string.h>

#include "azn.h"

azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)argc;
    (void)argv;
    (void)init_data;
    return azn_attrlist_add_entry(*init_info, azn_svc_version, "azntest-ent 1.0");
}

azn_status_t azn_svc_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t service,
                                                  azn_attrlist_h_t app_context, azn_attrlist_h_t* entitlements) {
    (void)service;
    (void)app_context;
    azn_string_t id = NULL;
    /* A credential without a registry id has no departments to look up: that is success with
       nothing added, not an error. */
    if (azn_creds_get_attr_value_string(creds, 0, azn_cred_registry_id, &id) != 0) return 0;
    char query_value[512];
    /* The query joins user and policy name, so an id of "u1" asks for "u1:dept". */
    snprintf(query_value, sizeof query_value, "%s:dept", id);
    azn_attrlist_h_t query = 0, reply = 0;
    azn_attrlist_create(&query);
    azn_attrlist_add_entry(query, azn_ent_registry_get_policy, query_value);
    azn_status_t st = azn_entitlement_get_entitlements(0, "ZEL_REG_ENT_SVC", query, &reply);
    /* A failed query skips the loop, and a failed add ends it; either status is returned after the
       clean-up. */
    for (unsigned i = 0; st == 0; ++i) {
        azn_string_t value = NULL;
        /* The reply's values are filed under the user's id, and the first missing index ends the
           list. */
        if (azn_attrlist_get_entry_string_value(reply, id, i, &value) != 0) break;
        const char* colon = strchr(value, ':');
        /* Only the part after the first colon is kept: "dept:sales" gives "sales". Values without
           a colon are skipped. */
        if (colon != NULL) st = azn_attrlist_add_entry(*entitlements, "department", colon + 1);
        azn_release_string(&value);
    }
    azn_attrlist_delete(&query);
    if (reply != 0) azn_attrlist_delete(&reply);
    /* Released last because the loop uses it as the name to look up. */
    azn_release_string(&id);
    return st;
}

azn_status_t azn_svc_shutdown(void) { return 0; }
