/* Helpers shared by the authentication modules: registry statuses in the
 * framework's numbering, the identity record they hand back with its
 * extended attributes, the "-l <level>" module argument, the time-of-day
 * check and the extended-credential tag attributes read from the user
 * registry. */
#ifndef WEBCORE_AUTHMECH_H
#define WEBCORE_AUTHMECH_H

#include "kv/kv_pam.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The framework status of a registry adapter status. */
unsigned long authmech_convert_olq_status(unsigned long registry_status);

/* Appends copies of name and value to the list; a NULL name or value adds
 * nothing (status 0). 0x1321206f when the array cannot grow, the status of
 * QNFWA0150E when a copy fails; the list is then unchanged. */
void add_extended_attribute(yt_ident_attrs_t* list, const char* name, const char* value, unsigned long* status);

/* The cleanup of a "YT-IDENT-INFO" record (NULL is ignored). */
void authmech_ident_cleanup(kv_pam_handle_t* handle, void* identity, int status);

/* Module arguments as pairs "-l <digits>": the last level (a pointer into
 * argv) or NULL; *status 0 or 0x1321206e after a reported bad argument. */
const char* authmech_parse_level(int argc, const char** argv, unsigned long* status);

/* 0 when the user may log in at this time of day (or the registry adapter
 * answers for the registry), else 0x132120ce. The context is the registry
 * domain of the request. */
unsigned long authmech_check_tod_access2(const char* context, const char* user);
unsigned long authmech_check_tod_access(const char* user);

/* One "tagvalue_<tag>" attribute per configured tag ([ldap-ext-cred-tags-41]
 * of the base configuration) with the user's values of the tag's registry
 * attribute joined by "::" ("NOT_FOUND" without one). Nothing when no tags
 * are configured or the registry adapter answers for the registry. The
 * user is a name or a distinguished name; *status is a registry status. */
void authmech_append_extcred_tags(const char* user, yt_ident_attrs_t* list, unsigned long* status);
/* Empties the list first; returns (and stores) the framework status. */
unsigned long authmech_add_extcred_tags(const char* user, yt_ident_attrs_t* list, unsigned long* status);

#ifdef __cplusplus
}
#endif
#endif
