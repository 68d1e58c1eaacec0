/*
 * Wraps calls to the authorization API so that their inputs, results and status can be traced. A
 * wrapper writes an entry line, dumps its inputs, makes the real call, reports the status, dumps
 * the outputs and returns the status unchanged through leave. Credentials are dumped by fetching
 * their attribute list and passing it to the attribute list dump, which prints values one at a
 * time. Entry and exit lines need level 8 and details level 9, and the dumps skip their API calls
 * when details are off.
 */
#include "webcore/dvwazn.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "webcore/dvwtrace.h"

namespace {

constexpr int kEnterExit = 8;
constexpr int kDetail = 9;

const dvwtrace_component_t* component() { return g_dvwrte_trace_components[DVWTRACE_AZN]; }

// A higher level includes the lower ones: at 8 the entry lines pass and details do not, at 9 both
// do.
bool admits(int level) { return dvwtrace_level(component()) >= level; }

// Passing null for %s is undefined, so absent text is replaced before it reaches a format.
const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Attribute lists may carry request data for rules (headers, cookies) and
// authentication data; their values never reach a trace in clear.
bool secretName(const char* name) {
    static const char* words[] = {"password", "passwd", "secret", "authorization", "cookie", "token"};
    for (const char* word : words) {
        const size_t n = std::strlen(word);
        // Looks for the word at every position and ignores case, so "Set-Cookie" matches "cookie"
        // from its fifth character. strncasecmp stops at the end of the name, so a short remainder
        // is not read past.
        for (const char* p = name; *p != '\0'; ++p)
            if (strncasecmp(p, word, n) == 0) return true;
    }
    return false;
}

// The type of a value is not known beforehand, so the getters are tried in turn: string, buffer,
// number, protected object. The first that succeeds prints the value, releases what it was given
// and ends the search. A value that none of them accepts leaves no line.
void dumpValue(const char* name, azn_attrlist_h_t list, unsigned index) {
    const bool hide = secretName(name);
    azn_string_t text = nullptr;
    if (azn_attrlist_get_entry_string_value(list, name, index, &text) == 0) {
        DVWTRACE(component(), kDetail, "Attr Name:%s , Value: %s\n", name, hide ? "<hidden>" : text);
        azn_release_string(&text);
        return;
    }
    azn_buffer_t buffer = nullptr;
    if (azn_attrlist_get_entry_buffer_value(list, name, index, &buffer) == 0) {
        // The readable dump is not even built for a hidden value. It may be null, which prints as
        // empty text, and it is freed here.
        char* dump = hide ? nullptr : dvw_snoop_build_trace_buf(buffer->value, static_cast<long>(buffer->length));
        DVWTRACE(component(), kDetail, "Attr Name:%s , Value: \n%s\n", name,
                 hide ? "<hidden>" : (dump != nullptr ? dump : ""));
        std::free(dump);
        azn_release_buffer(&buffer);
        return;
    }
    unsigned long number = 0;
    if (azn_attrlist_get_entry_ulong_value(list, name, index, &number) == 0) {
        DVWTRACE(component(), kDetail, "Attr Name:%s , Value: %ld\n", name, static_cast<long>(number));
        return;
    }
    azn_pobj_t* pobj = nullptr;
    if (azn_attrlist_get_entry_pobj_value(list, name, index, &pobj) == 0) {
        DVWTRACE(component(), kDetail,
                 "Attr Name:%s , Protected Object Path: %s, Type: %d, Description: %s, Policy Attachable: %d\n",
                 name, orNull(pobj->name), static_cast<int>(pobj->type), orNull(pobj->desc),
                 static_cast<int>(pobj->policy_attachable));
        azn_release_pobj(&pobj);
    }
}

void enter(const char* name) { DVWTRACE(component(), kEnterExit, "CII ENTER %s\n", name); }

// Hands the status straight back, so a wrapper can trace its exit and return in one statement.
azn_status_t leave(const char* name, azn_status_t status) {
    DVWTRACE(component(), kEnterExit, "CII EXIT %s with status=0x%8.8lx\n", name, status);
    return status;
}

}  // namespace

extern "C" {

// Only reports: the caller keeps its own status and has to act on it. Success gives just the entry
// and exit lines.
void dvw_check_status(const char* label, azn_status_t status) {
    DVWTRACE(component(), kEnterExit, "CII ENTER dvw_check_status for function %s\n", orNull(label));
    // Tested before the lookup, so that an error text is not fetched when it would not be printed.
    if (status != 0 && admits(kDetail)) {
        const unsigned major = azn_error_major(status);
        const unsigned minor = azn_error_minor(status);
        azn_string_t text = nullptr;
        if (azn_error_get_string(status, &text) == 0 && text != nullptr) {
            DVWTRACE(component(), kDetail, "%s (0x%08x/0x%08x)\n\n", text, major, minor);
            azn_release_string(&text);
        } else {
            // Used when the API has no text for the status, so the major and minor codes are still
            // traced.
            DVWTRACE(component(), kDetail, "API failure (0x%08x/0x%08x)\n\n", major, minor);
        }
    }
    DVWTRACE(component(), kEnterExit, "CII EXIT dvw_check_status for function %s\n", orNull(label));
}

// Prints the values of a list name by name. A name can hold several values, so the count is asked
// for first and each index is dumped. Below the detail level the list is not touched.
void dvw_attrlist_dump(const char* label, azn_attrlist_h_t list) {
    enter("dvw_attrlist_dump");
    if (admits(kDetail)) {
        DVWTRACE(component(), kDetail, "Dumping attrlist: %s", orNull(label));
        azn_string_t* names = nullptr;
        azn_status_t status = azn_attrlist_get_names(list, &names);
        dvw_check_status("azn_attrlist_get_names", status);
        if (status == 0 && names != nullptr) {
            for (azn_string_t* name = names; *name != nullptr; ++name) {
                unsigned count = 0;
                // A name whose count cannot be read is skipped, and the remaining names are still
                // dumped.
                if (azn_attrlist_name_get_num(list, *name, &count) != 0) continue;
                for (unsigned i = 0; i < count; ++i) dumpValue(*name, list, i);
            }
            // Released after the loop, because the names are used as keys for the lookups inside
            // it.
            azn_release_strings(&names);
        }
    }
    DVWTRACE(component(), kEnterExit, "CII EXIT %s\n", "dvw_attrlist_dump");
}

void dvw_creds_dump(azn_creds_h_t creds) {
    DVWTRACE(component(), kEnterExit, "CII ENTER dvw_creds_dump\n");
    if (admits(kDetail)) {
        azn_attrlist_h_t list = 0;
        azn_status_t status = azn_creds_get_attrlist_for_subject(creds, 0, &list);
        dvw_check_status("azn_creds_get_attrlist_for_subject", status);
        if (status == 0) {
            // The list was obtained for this dump only, so it is deleted right after it, and only
            // when the call that fills it succeeded.
            dvw_attrlist_dump("creds", list);
            azn_attrlist_delete(&list);
        }
    }
    DVWTRACE(component(), kEnterExit, "CII EXIT dvw_creds_dump\n");
}

azn_status_t dvw_azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    enter("dvw_azn_initialize");
    // Inputs are dumped before the real call, so the trace shows them even if that call does not
    // return.
    dvw_attrlist_dump("init_data", init_data);
    azn_status_t status = azn_initialize(init_data, init_info);
    dvw_check_status("dvw_azn_initialize", status);
    if (init_info != nullptr) dvw_attrlist_dump("init_info", *init_info);
    return leave("dvw_azn_initialize", status);
}

azn_status_t dvw_azn_id_get_creds2(azn_const_string_t authority, azn_const_string_t mechanism,
                                   azn_buffer_t identity, azn_creds_h_t creds) {
    enter("dvw_azn_id_get_creds2");
    // Only the authority and the mechanism are printed; the identity buffer is left out of the
    // trace.
    DVWTRACE(component(), kDetail, "INPUT - authzn_authority=%s, mechanism_id=%s", orNull(authority),
             orNull(mechanism));
    azn_status_t status = azn_id_get_creds2(authority, mechanism, identity, creds);
    dvw_check_status("dvw_azn_id_get_creds2", status);
    // The credentials are an output here, so they are dumped only after the call has succeeded.
    if (status == 0) dvw_creds_dump(creds);
    return leave("dvw_azn_id_get_creds2", status);
}

azn_status_t dvw_azn_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t service,
                                                  azn_attrlist_h_t app_context, azn_attrlist_h_t* entitlements) {
    enter("dvw_azn_entitlement_get_entitlements");
    dvw_creds_dump(creds);
    DVWTRACE(component(), kDetail, "entitlements_svc_id=%s", orNull(service));
    dvw_attrlist_dump("app_context", app_context);
    azn_status_t status = azn_entitlement_get_entitlements(creds, service, app_context, entitlements);
    dvw_check_status("azn_entitlement_get_entitlements", status);
    if (entitlements != nullptr) dvw_attrlist_dump("entitlements", *entitlements);
    return leave("dvw_azn_entitlement_get_entitlements", status);
}

azn_status_t dvw_azn_decision_access_allowed(azn_creds_h_t creds, azn_const_string_t resource,
                                             azn_const_string_t operation, int* permission) {
    enter("dvw_azn_decision_access_allowed");
    dvw_creds_dump(creds);
    DVWTRACE(component(), kDetail, "INPUTS - protected_resource=%s, operation=%s", orNull(resource),
             orNull(operation));
    azn_status_t status = azn_decision_access_allowed(creds, resource, operation, permission);
    dvw_check_status("azn_decision_access_allowed", status);
    // Here -1 means that the caller passed no place for the permission.
    DVWTRACE(component(), kDetail, "OUTPUT - permission=%d", permission != nullptr ? *permission : -1);
    return leave("dvw_azn_decision_access_allowed", status);
}

azn_status_t dvw_azn_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t resource,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* perminfo) {
    // Every request is decided here: below the entry level nothing of the
    // dumps would reach the trace, so none of them is walked.
    if (!admits(kEnterExit)) {
        // The same call with the same arguments as below, so the decision does not depend on the
        // trace level; only the lines around it are missing.
        return azn_decision_access_allowed_ext(creds, resource, operation, app_context, permission, perminfo);
    }
    enter("dvw_azn_decision_access_allowed_ext");
    dvw_creds_dump(creds);
    DVWTRACE(component(), kDetail, "protected_resource=%s, operation=%s", orNull(resource), orNull(operation));
    dvw_attrlist_dump("app_context", app_context);
    // The handle is read before the call as well as after it, so it must already hold a valid or
    // empty value on entry.
    if (perminfo != nullptr) dvw_attrlist_dump("permission_info", *perminfo);
    azn_status_t status =
        azn_decision_access_allowed_ext(creds, resource, operation, app_context, permission, perminfo);
    dvw_check_status("azn_decision_access_allowed_ext", status);
    DVWTRACE(component(), kDetail, "OUTPUT - permission=%d", permission != nullptr ? *permission : -1);
    // Dumped a second time to show what the decision added; comparing both dumps separates it from
    // what the caller supplied.
    if (perminfo != nullptr) dvw_attrlist_dump("permission_info", *perminfo);
    return leave("dvw_azn_decision_access_allowed_ext", status);
}

}  // extern "C"
