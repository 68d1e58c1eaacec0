/* The glue between the authentication framework and xauthn modules: the
 * name/value list of a request, the identity on the handle, the status
 * numberings, and the conversion of a request between UTF-8 and the local
 * code page. Results are framework statuses unless said otherwise. */
#ifndef XAUTHN_KVXGLUE_H
#define XAUTHN_KVXGLUE_H

#include <stddef.h>

#include "kv/kv_pam.h"
#include "xauthn/xauthn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The Kerberos reply state the glue hands back (always 1). */
extern uint32_t g_state;

/* Tracing once per process, and a 4-byte context per module. */
unsigned long kvxglue_init(kv_pam_handle_t* handle, int flags, int argc, const char** argv, void** context);
/* 0 and the "YT-CONFIG-INFO" value, or 0x132120c9 when there is none. */
unsigned long kvxglue_make_config_info(kv_pam_handle_t* handle, void* context, void** info);
unsigned long kvxglue_return_config_handle(kv_pam_handle_t* handle, void* config_handle);
/* The authentication list of the handle's mechanism. */
unsigned long kvxglue_make_auth_info(kv_pam_handle_t* handle, void* context, xnvlist_t** list);
/* User (item 2), old (7) and new (6) password, mechanism (30). */
unsigned long kvxglue_make_chpass_info(kv_pam_handle_t* handle, void* context, xnvlist_t** list);
void kvxglue_destroy_auth_info(xnvlist_t** list);
/* The identity on the handle, made and attached when there is none. */
unsigned long kvxglue_make_identity(kv_pam_handle_t* handle, xauthn_identity** identity);
/* Traces what a module returned (level 9; never a secret). */
void kvxglue_check_identity(kv_pam_handle_t* handle, const xnvlist_t* list, const xauthn_identity* identity,
                            unsigned long xauthn_status);
/* Stores the value itself as named data (no cleanup); 0x1321206f when
 * the framework refuses. */
unsigned long kvxglue_return_data(kv_pam_handle_t* handle, const char* name, unsigned long value);

/* xauthn status -> framework status: above 37 0x13212065, unless the
 * propagate flag is set (then unchanged). The first form uses the flag of
 * checkPropagateCustomCdasErrors. */
unsigned long kvxglue_xauthn_to_ytauthn_st(unsigned long xauthn_status);
unsigned long kvxglue_map_xauthn_status(unsigned long xauthn_status, int propagate);
/* framework status -> module result code. */
int kvxglue_ytauthn_to_pam_st(unsigned long status);
/* Registry status -> xauthn status. */
unsigned long kvxglue_registry_to_xauthn_st(unsigned long registry_status);
/* 1 when an argument contains "propagate_custom_cdas_errors"; also sets the
 * library's flag (never clears it). */
int checkPropagateCustomCdasErrors(int argc, const char** argv);

/* Appends the user's registry tag attributes; the xauthn status of it. */
unsigned long kvxauthn_utils_append_extcred_tags(const char* name, xattr_list_t* attributes,
                                                 unsigned long* xauthn_status);
/* A hexadecimal text ("0x%lx", prefix optional) as a pointer-sized value. */
void* xauthn_util_entry_to_pointer(const char* text);
unsigned long xauthn_util_entry_to_creds(const char* text);
/* The cleanup of an identity the glue attached. */
void xauthn_glue_ident_cleanup(kv_pam_handle_t* handle, void* identity, int status);

/* Conversion of a request for a module of the local code page (module
 * result codes). */
int kvxglue_convert_utf82lcp(kv_pam_handle_t* handle);
int kvxglue_convert_lcp2utf8(kv_pam_handle_t* handle);
/* Memory freed with the request's conversion memory (not registered for a
 * NULL handle). */
void* kvxglue_conv_alloc(kv_pam_handle_t* handle, size_t size);
char* kvxglue_conv_strdup(kv_pam_handle_t* handle, const char* text);
void kvxglue_conv_freeall(kv_pam_handle_t* handle);
/* One text converted (NULL gives NULL; NULL also when it cannot be). */
char* utf82lcp(kv_pam_handle_t* handle, const char* text);
char* lcp2utf8(kv_pam_handle_t* handle, const char* text);

#ifdef __cplusplus
}
#endif
#endif
