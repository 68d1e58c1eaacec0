/* The authentication framework's module side: a per-request handle with
 * numbered items and named data, the module result codes, and the entry
 * points an authentication module exports. The framework loads modules by
 * mechanism name from its mechanism table (see ytauthn.h). */
#ifndef KV_PAM_H
#define KV_PAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_pam_handle kv_pam_handle_t;
/* A configured mechanism, as ytpam_mech_select gives it. */
typedef struct ytpam_mech ytpam_mech_t;

/* Module result codes. */
#define KV_PAM_SUCCESS 0
#define KV_PAM_OPEN_ERR 1
#define KV_PAM_SYMBOL_ERR 2
#define KV_PAM_SERVICE_ERR 3 /* module failure; "YT-STATUS" says why */
#define KV_PAM_SYSTEM_ERR 4
#define KV_PAM_BUF_ERR 5 /* out of memory */
#define KV_PAM_PERM_DENIED 6
#define KV_PAM_AUTH_ERR 7
#define KV_PAM_AUTHINFO_UNAVAIL 9 /* information unavailable, or a foreign mechanism */
#define KV_PAM_USER_UNKNOWN 10
#define KV_PAM_NO_MODULE_DATA 18 /* no such named data item */
#define KV_PAM_AUTHTOK_ERR 20
#define KV_PAM_ABORT 26
#define KV_PAM_NEW_AUTHTOK_REQD 27 /* password expired */
#define KV_PAM_MODULE_UNKNOWN 28
#define KV_PAM_BAD_ITEM 29
#define KV_PAM_INCOMPLETE 31 /* a further exchange is needed */

/* Item numbers. */
#define KV_PAM_USER 2
#define KV_PAM_NEW_PASSWORD 6
#define KV_PAM_OLD_PASSWORD 7
#define KV_PAM_MECHANISM 30
#define KV_PAM_METHOD 31 /* the inner mechanism when item 30 is "cred-ext-attr" */

/* Named data items. */
#define YT_AUTH_INFO "YT-AUTH-INFO"     /* in: ytauthn_authn_info_t */
#define YT_IDENT_INFO "YT-IDENT-INFO"   /* out: xauthn_identity */
#define YT_STATUS "YT-STATUS"           /* out: the status value itself */
#define YT_UTF8 "YT-UTF8"               /* out: 1 when the module exchanges UTF-8 */
#define YT_CONFIG_INFO "YT-CONFIG-INFO" /* in: a configuration description */
#define YT_CONFIG_DATA "YT-CONFIG-DATA" /* out: the module's configuration handle */

/* The identity a module leaves under "YT-IDENT-INFO": its kind (1: the
 * name is a distinguished name, certificate subject or user; 2: a user
 * name), texts and extended attributes. Modules allocate every part with
 * malloc and free it in the cleanup they attach. */
typedef struct yt_ident_attr {
    char* name;
    char* value;
} yt_ident_attr_t;
typedef struct yt_ident_attrs {
    uint32_t count; /* pairs, used and free (a free pair has a NULL name) */
    yt_ident_attr_t* pairs;
} yt_ident_attrs_t;
typedef struct yt_identity {
    uint32_t type;
    char* name;
    char* user_info;
    char* mech_info;
    yt_ident_attrs_t attrs;
} yt_identity_t;

/* Called when a data item is replaced or the handle ends. */
typedef void (*kv_pam_cleanup_t)(kv_pam_handle_t* handle, void* data, int status);

/* A conversation for a mechanism (user and conversation are optional and
 * kept only as the user item). KV_PAM_BUF_ERR or KV_PAM_MODULE_UNKNOWN on
 * failure. */
int kv_pam_start(const ytpam_mech_t* mechanism, const char* user, const void* conversation,
                 kv_pam_handle_t** handle);
/* Runs the cleanups of the data items and frees the handle. */
int kv_pam_end(kv_pam_handle_t* handle, int status);
/* The module's pam_sm_authenticate / pam_sm_chauthtok with the mechanism's
 * arguments; a module without pam_sm_chauthtok gives KV_PAM_SERVICE_ERR. */
int kv_pam_authenticate(kv_pam_handle_t* handle, int flags);
int kv_pam_chauthtok(kv_pam_handle_t* handle, int flags);

/* Items are texts the framework copies; NULL clears one. An item never set
 * reads as NULL (result 0). KV_PAM_BAD_ITEM for an unknown number. */
int kv_pam_get_item(const kv_pam_handle_t* handle, int item, const char** value);
int kv_pam_set_item(kv_pam_handle_t* handle, int item, const char* value);
/* Named data: the pointer is stored as given (a value may be stored in the
 * pointer itself). get answers KV_PAM_NO_MODULE_DATA when absent. set runs
 * the cleanup of a replaced item (not when the same pointer is set again). */
int kv_pam_get_data(const kv_pam_handle_t* handle, const char* name, const void** data);
int kv_pam_set_data(kv_pam_handle_t* handle, const char* name, void* data, kv_pam_cleanup_t cleanup);

/* Selects a configured mechanism by name (aliases included); 0x13212076
 * when it is not configured. The mechanism stays valid for the process. */
void ytpam_mech_select(const char* name, ytpam_mech_t** mechanism, unsigned long* status);

/* Entry points of a module; visible also when the module hides the rest. */
typedef int (*kv_pam_sm_entry_t)(kv_pam_handle_t* handle, int flags, int argc, const char** argv);
#define KV_PAM_ENTRY __attribute__((visibility("default")))
KV_PAM_ENTRY int pam_sm_init(kv_pam_handle_t* handle, int flags, int argc, const char** argv);
KV_PAM_ENTRY int pam_sm_authenticate(kv_pam_handle_t* handle, int flags, int argc, const char** argv);
KV_PAM_ENTRY int pam_sm_chauthtok(kv_pam_handle_t* handle, int flags, int argc, const char** argv);

#ifdef __cplusplus
}
#endif
#endif
