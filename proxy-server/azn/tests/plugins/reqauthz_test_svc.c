/* An authorization-service plug-in for the request-authorization tests. It
 * announces itself as the dynamic decision-information service ("dynADI")
 * and answers by the last component of the object name:
 *   respond   refuses with a response of its own (code, headers, body)
 *   save      refuses with a response and SAVE_POST_AUTH_REQ = 1
 *   savelogin as save for an unauthenticated client; permits a user
 *   headers   permits and adds request headers
 *   badheader permits with one good request header, then one without ":"
 *   provider  refuses and names a decision-information provider URL
 *   context   permits and hands every application-context string back as
 *             request header "X-Ctx-<name>"
 * anything else: permits. */
#include <stdio.h>
#include <string.h>

#include "azn.h"

static const char* last_component(const char* object) {
    const char* slash = strrchr(object, '/');
    return slash != NULL ? slash + 1 : object;
}

azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    (void)argc;
    (void)argv;
    (void)init_data;
    return azn_attrlist_add_entry(*init_info, azn_svc_version, "dynADI");
}

static void echo_context(azn_attrlist_h_t context, azn_attrlist_h_t info) {
    azn_string_t* names = NULL;
    if (context == 0 || azn_attrlist_get_names(context, &names) != 0 || names == NULL) return;
    for (azn_string_t* name = names; *name != NULL; ++name) {
        for (unsigned int i = 0;; ++i) {
            azn_string_t value = NULL;
            if (azn_attrlist_get_entry_string_value(context, *name, i, &value) != 0) break;
            char header[1024];
            snprintf(header, sizeof header, "X-Ctx-%s: %s", *name, value != NULL ? value : "");
            azn_attrlist_add_entry(info, "HTTP_REQUEST_HEADERS", header);
            azn_release_string(&value);
        }
    }
    azn_release_strings(&names);
}

/* Whether the credential names a user other than "unauthenticated". */
static int logged_in(azn_creds_h_t creds) {
    azn_string_t name = NULL;
    if (azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &name) != 0 || name == NULL) return 0;
    const int user = name[0] != '\0' && strcmp(name, "unauthenticated") != 0;
    azn_release_string(&name);
    return user;
}

azn_status_t azn_svc_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t object,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* perminfo) {
    (void)operation;
    const char* what = last_component(object);
    *permission = AZN_C_PERMITTED;
    if (strcmp(what, "savelogin") == 0) {
        if (logged_in(creds)) return 0;
        what = "save";
    }
    if (strcmp(what, "respond") == 0 || strcmp(what, "save") == 0) {
        *permission = AZN_C_NOT_PERMITTED;
        azn_attrlist_add_entry_ulong(*perminfo, "HTTP_RESPONSE_CODE", strcmp(what, "save") == 0 ? 200 : 418);
        azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_HEADERS", "X-Reason:   plug-in");
        azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_HEADERS", "X-Second: two");
        azn_attrlist_add_entry(*perminfo, "HTTP_RESPONSE_BODY", "refused by the plug-in");
        if (strcmp(what, "save") == 0) azn_attrlist_add_entry_ulong(*perminfo, "SAVE_POST_AUTH_REQ", 1);
    } else if (strcmp(what, "headers") == 0) {
        azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "X-Checked-By: plug-in");
        azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "X-Spaced :  value");
    } else if (strcmp(what, "badheader") == 0) {
        azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "X-Good: 1");
        azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "no colon here");
        azn_attrlist_add_entry(*perminfo, "HTTP_REQUEST_HEADERS", "X-After: 2");
    } else if (strcmp(what, "provider") == 0) {
        *permission = AZN_C_NOT_PERMITTED;
        azn_attrlist_add_entry(*perminfo, azn_perminfo_dynadi_redirect_url, "https://provider.example/adi");
    } else if (strcmp(what, "provideronce") == 0) {
        /* The provider's answer is taken as given from then on: only the
           first decision of the process sends the browser there. */
        static int provided = 0;
        if (!provided) {
            provided = 1;
            *permission = AZN_C_NOT_PERMITTED;
            azn_attrlist_add_entry(*perminfo, azn_perminfo_dynadi_redirect_url, "/adi-provider/ask");
        }
    } else if (strcmp(what, "context") == 0) {
        echo_context(app_context, *perminfo);
    }
    return 0;
}

azn_status_t azn_svc_shutdown(void) { return 0; }
