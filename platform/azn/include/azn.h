/* The authorization API: credentials, attribute lists, access decisions,
 * entitlements, policy queries and the service plug-in interfaces, in the C
 * names the proxies call. Decisions run against the local policy store named
 * by "db-file" of stanza [aznapi-configuration] in the configuration file
 * given at initialisation.
 *
 * Handles are opaque integers; 0 is never valid. Every call returns a status
 * word, 0 on success; azn_error_major/azn_error_minor take it apart. Strings,
 * string arrays and buffers handed out are released with azn_release_*. */
#ifndef KV_AZN_H
#define KV_AZN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long azn_status_t;
typedef unsigned long azn_creds_h_t;
typedef unsigned long azn_attrlist_h_t;
typedef unsigned long azn_policy_update_h_t;
typedef char* azn_string_t;
typedef const char* azn_const_string_t;
typedef unsigned int azn_code_set_t;

typedef struct azn_buffer_desc {
    size_t length;
    void* value;
} azn_buffer_desc, *azn_buffer_t;

/* A protected-object record as attribute-list value. */
typedef struct azn_pobj {
    azn_string_t name;
    unsigned int type;
    azn_string_t desc;
    unsigned int policy_attachable;
} azn_pobj_t;

/* One value of azn_query_policy_element: the flags word, then the
 * NUL-terminated object name. */
typedef struct azn_query_policy_element {
    unsigned int flags;
    char name[4];
} azn_query_policy_element_t;
#define AZN_QUERY_FLAG_ACL 0x1u  /* an ACL is attached to the object */
#define AZN_QUERY_FLAG_POP 0x2u  /* a protected-object policy is attached */
#define AZN_QUERY_FLAG_RULE 0x4u /* a rule is attached */

/* Identity record of azn_id_get_creds2, handed over as a 128-byte buffer.
 * Unused fields are zero; the strings belong to the caller. */
typedef struct azn_authdefault2 {
    char* user;                 /* principal name */
    char* user_name2;           /* second name field (registry name) */
    unsigned int ipaddr;        /* IPv4 address, host byte order */
    unsigned int reserved1;
    char* qop;                  /* quality-of-protection text */
    char* user_info;
    char* browser_info;
    char* authnmech_info;
    char* ip_family;            /* address-family text */
    char* ip_address;           /* address text */
    unsigned int ipaddr_net;    /* IPv4 address, network byte order */
    unsigned int reserved2;
    char* auth_method;
    void* network_address_bin;  /* binary address (azn_buffer_desc*), or NULL */
    char reserved[128 - 96];
} azn_authdefault2_t;

/* Decision outcomes. */
#define AZN_C_PERMITTED 0
#define AZN_C_NOT_PERMITTED 1
#define AZN_C_INDIFFERENT (-1)

/* Major status codes. */
#define AZN_S_COMPLETE 0u
#define AZN_S_FAILURE 1u
#define AZN_S_INVALID_CREDS_HANDLE 2u
#define AZN_S_INVALID_NEW_CREDS_HANDLE 3u
#define AZN_S_INVALID_ENTITLEMENTS_SVC 4u
#define AZN_S_INVALID_ADDED_CREDS 5u
#define AZN_S_INVALID_AUTHORITY 6u
#define AZN_S_INVALID_MECHANISM 7u
#define AZN_S_INVALID_MECHANISM_INFO 8u
#define AZN_S_INVALID_PROTECTED_RESOURCE 10u
#define AZN_S_INVALID_OPERATION 11u
#define AZN_S_INVALID_PERMISSION 12u
#define AZN_S_INVALID_APP_CONTEXT 13u
#define AZN_S_INVALID_PAC 14u
#define AZN_S_INVALID_PAC_SVC 15u
#define AZN_S_INVALID_SUBJECT_INDEX 16u
#define AZN_S_INVALID_STRING_VALUE 17u
#define AZN_S_INVALID_BUFFER 18u
#define AZN_S_INVALID_ATTR_NAME 19u
#define AZN_S_INVALID_ATTRLIST_HANDLE 20u
#define AZN_S_ATTR_VALUE_NOT_PRESENT 21u
#define AZN_S_INVALID_INTEGER_REF 22u
#define AZN_S_INVALID_POBJ_VALUE 23u
#define AZN_S_ATTR_INVALID_INDEX 24u
#define AZN_S_INVALID_STRING_REF 25u
#define AZN_S_INVALID_PERMISSION_REF 26u
#define AZN_S_INVALID_COMPARISON_TYPE 27u
#define AZN_S_INVALID_MOD_FUNCTION 28u
#define AZN_S_INVALID_CODE_SET 29u
#define AZN_S_AUTHENTICATION_FAILURE 30u
#define AZN_S_PASSWORD_CHANGE_FAILURE 31u
#define AZN_S_ACCOUNT_LOCKED 32u
#define AZN_S_INVALID_QUERY 33u
#define AZN_S_ALREADY_INITIALIZED 35u
#define AZN_S_API_UNINITIALIZED 36u
#define AZN_S_SVC_INITIALIZATION_FAILURE 40u
#define AZN_S_SVC_NOT_FOUND 41u
#define AZN_S_SVC_LOAD_FAILURE 42u
#define AZN_S_UNIMPLEMENTED_FUNCTION 50u
#define AZN_S_ADMIN_SVC_TASK_NOT_FOUND 73u

/* Minor codes the proxies compare against. */
#define AZN_MINOR_INVALID_OBJECT_NAME 0x1005b2efu
#define AZN_MINOR_INVALID_OPERATION 0x1005b1d7u
#define AZN_MINOR_REAUTHENTICATE 0x1005b3bau
#define AZN_MINOR_INSUFFICIENT_QOP 0x1005b41fu
#define AZN_MINOR_INVALID_AUTH_LEVEL 0x1005b426u
#define AZN_MINOR_STEPUP_REQUIRED 0x1005b427u
#define AZN_MINOR_UNKNOWN_USER 0x1005b101u
#define AZN_MINOR_BAD_PASSWORD 0x1005b102u
#define AZN_MINOR_ACCOUNT_LOCKED 0x1005b103u
#define AZN_MINOR_EMPTY_PASSWORD 0x1005b104u
/* Account and password states (the password was right, the login is still
 * refused; with AZN_MINOR_PASSWORD_EXPIRED the credential is made). */
#define AZN_MINOR_PASSWORD_EXPIRED 0x1005b105u
#define AZN_MINOR_ACCOUNT_EXPIRED 0x1005b106u
#define AZN_MINOR_ACCOUNT_DISABLED 0x1005b107u
#define AZN_MINOR_ACCOUNT_INACTIVATED 0x1005b108u
#define AZN_MINOR_OUTSIDE_HOURS 0x1005b109u
/* Lock-out without early notice: this failure locked the account, or the
 * account was locked already (major AZN_S_AUTHENTICATION_FAILURE). */
#define AZN_MINOR_LOCKED_BY_FAILURE 0x1005b10au
#define AZN_MINOR_LOCKED_QUIETLY 0x1005b10bu
/* Password rules of the store (major AZN_S_PASSWORD_CHANGE_FAILURE). */
#define AZN_MINOR_PASSWORD_TOO_SHORT 0x1005b10cu
#define AZN_MINOR_PASSWORD_REPEATED 0x1005b10du
#define AZN_MINOR_PASSWORD_FEW_ALPHA 0x1005b10eu
#define AZN_MINOR_PASSWORD_FEW_OTHER 0x1005b10fu
#define AZN_MINOR_PASSWORD_SPACES 0x1005b114u
#define AZN_MINOR_PASSWORD_REUSED 0x1005b115u
#define AZN_MINOR_PAC_BAD_MAC 0x1005b110u
#define AZN_MINOR_PAC_BAD_VERSION 0x1005b111u
#define AZN_MINOR_PAC_TRUNCATED 0x1005b112u
#define AZN_MINOR_PAC_NO_KEY 0x1005b113u
#define AZN_MINOR_PLUGIN_LOAD 0x1005b120u
#define AZN_MINOR_PLUGIN_SYMBOL 0x1005b121u
#define AZN_MINOR_STORE_LOAD 0x1005b130u
#define AZN_MINOR_ADMIN_SVC_ERROR 0x1005b140u
#define AZN_MINOR_NO_POLICY 0x132792f1u

/* Failure reasons of azn_perminfo_fail_reason. */
#define AZN_FAIL_REASON_TOD 0x1005b42du
#define AZN_FAIL_REASON_REAUTH 0x1005b42eu

/* Quality of protection as a code: none, authentication (integrity),
 * privacy. */
typedef unsigned int azn_qop_t;
#define AZN_QOP_NONE 0u
#define AZN_QOP_AUTHENTICATION 1u
#define AZN_QOP_PRIVACY 2u

/* Code sets. */
#define AZN_CODE_SET_LOCAL 0u
#define AZN_CODE_SET_UTF8 1u
extern const azn_code_set_t azn_code_set_utf8;
extern const azn_code_set_t azn_code_set_local;

/* The unauthenticated mechanism of azn_id_get_creds2. */
#define YT_UNAUTH "YT_UNAUTH"

/* Attribute names exported by the runtime. */
extern const char* const azn_cred_principal_name;
extern const char* const azn_cred_principal_uuid;
extern const char* const azn_cred_registry_id;
extern const char* const azn_cred_ldap_dn;
extern const char* const azn_cred_mech_id;
extern const char* const azn_cred_auth_method;
extern const char* const azn_cred_qop_info;
extern const char* const azn_cred_user_info;
extern const char* const azn_cred_browser_info;
extern const char* const azn_cred_authnmech_info;
extern const char* const azn_cred_ip_family;
extern const char* const azn_cred_ip_address;
extern const char* const azn_cred_network_address_str;
extern const char* const azn_cred_network_address_bin;
extern const char* const azn_cred_groups;
extern const char* const azn_cred_group_uuids;
extern const char* const azn_cred_ip_family_af_inet;
extern const char* const azn_cred_ip_family_af_inet6;

extern const char* const azn_init_cfg_file;
/* The server's name ([aznapi-configuration] "azn-server-name"), in the
 * plug-ins' start-up data unless the caller gave one. */
extern const char* const azn_server_name;
extern const char* const azn_init_db_file;
extern const char* const azn_init_set_perminfo_attrs;
extern const char* const azn_init_admin_svc;
extern const char* const azn_init_ent_svc;
extern const char* const azn_init_pac_svc;
extern const char* const azn_init_cred_mod_svc;
extern const char* const azn_init_audit_authn_source;
extern const char* const azn_init_mode;
extern const char* const azn_svc_version;
/* In the initialisation's returned data when the runtime has no credential
 * key (why, and the file it looked for): decisions work, but credentials
 * cannot be exported (azn_creds_get_pac) or imported. Servers that share a
 * policy store each need a copy of the store's key. */
extern const char* const azn_init_credential_key_error;

extern const char* const azn_perminfo_qop;
extern const char* const azn_perminfo_qop_ulong;
extern const char* const azn_perminfo_stepup_level;
extern const char* const azn_perminfo_fail_reason;
extern const unsigned long azn_perminfo_fail_reason_tod;
extern const unsigned long azn_perminfo_fail_reason_reauth;
extern const char* const azn_perminfo_reason_rule_failed;
extern const char* const azn_perminfo_rules_adi_request;
extern const char* const azn_perminfo_dynadi_redirect_url;
extern const char* const azn_perminfo_pop_ext_attrs;
/* Where a protected-object policy's extended attributes come from. */
extern const char* const azn_pop_ext_attr_loc;
extern const char* const azn_perminfo_pobj_ext_attrs;
extern const char* const azn_perminfo_acl_ext_attrs;
extern const char* const azn_perminfo_warningmode_ulong;
extern const char* const azn_perminfo_qop_value_none;
extern const char* const azn_perminfo_qop_value_integrity;
extern const char* const azn_perminfo_qop_value_privacy;
extern const char* const azn_dynadi_target_url;

extern const char* const azn_admin_svc_results;
extern const char* const azn_admin_svc_task;
extern const char* const azn_admin_svc_pobj;
/* The minor code with which an administration service reports its own
 * failures (azn_util_errcode(1, azn_admin_svc_err_prefix)). */
extern const unsigned int azn_admin_svc_err_prefix;
extern const char* const azn_admin_svc_trace;

extern const char* const azn_ent_registry_svc;
extern const char* const azn_ent_registry_get_policy;
extern const char* const azn_query_resources;
extern const char* const azn_subtree;
extern const char* const azn_query_policy_element;
extern const char* const azn_reg_lockout_notice;
extern const char* const azn_reg_password_expire_time; /* "REGISTRY_PASSWORD_EXPIRE_TIME" */
/* The default entitlements service (no service name): the protected objects
 * below azn_ent_svc_kv_pobj_path that the credential may use with every
 * operation of azn_ent_svc_kv_pobj_reqd_ops, one azn_ent_svc_kv_pobj_matches
 * value each. */
extern const char* const azn_ent_svc_kv_pobj_path;
extern const char* const azn_ent_svc_kv_pobj_reqd_ops;
extern const char* const azn_ent_svc_kv_pobj_matches;

/* Status words. */
azn_status_t azn_util_errcode(unsigned int major, unsigned int minor);
unsigned int azn_error_major(azn_status_t status);
unsigned int azn_error_minor(azn_status_t status);
azn_status_t azn_error_get_string(azn_status_t status, azn_string_t* text);
int azn_util_handle_is_valid(unsigned long handle);

/* Releases. */
azn_status_t azn_release_string(azn_string_t* text);
azn_status_t azn_release_strings(azn_string_t** texts);
azn_status_t azn_release_buffer(azn_buffer_t* buffer);
azn_status_t azn_release_pobj(azn_pobj_t** pobj);

/* Start and stop. */
azn_status_t azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info);
azn_status_t azn_shutdown(void);
azn_status_t azn_init_set_code_set(azn_code_set_t code_set);

/* Attribute lists. */
azn_status_t azn_attrlist_create(azn_attrlist_h_t* list);
azn_status_t azn_attrlist_delete(azn_attrlist_h_t* list);
azn_status_t azn_attrlist_copy(azn_attrlist_h_t from, azn_attrlist_h_t* to);
azn_status_t azn_attrlist_add_entry(azn_attrlist_h_t list, azn_const_string_t name, azn_const_string_t value);
azn_status_t azn_attrlist_add_entry_ulong(azn_attrlist_h_t list, azn_const_string_t name, unsigned long value);
azn_status_t azn_attrlist_add_entry_buffer(azn_attrlist_h_t list, azn_const_string_t name, azn_buffer_t value);
azn_status_t azn_attrlist_add_entry_pobj(azn_attrlist_h_t list, azn_const_string_t name, const azn_pobj_t* value);
azn_status_t azn_attrlist_add_entry_using_code_sets(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                    azn_const_string_t name, azn_code_set_t value_cs,
                                                    azn_const_string_t value);
azn_status_t azn_attrlist_delete_entry(azn_attrlist_h_t list, azn_const_string_t name);
azn_status_t azn_attrlist_name_get_num(azn_attrlist_h_t list, azn_const_string_t name, unsigned int* count);
/* The number of names the list holds: a caller that would look for several
 * names in a list that is most often empty asks this once instead. */
azn_status_t azn_attrlist_get_num_names(azn_attrlist_h_t list, unsigned int* count);
azn_status_t azn_attrlist_name_get_num_using_code_set(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                      azn_const_string_t name, unsigned int* count);
azn_status_t azn_attrlist_get_names(azn_attrlist_h_t list, azn_string_t** names);
/* Value types reported by azn_attrlist_get_entry_type. */
#define AZN_TYPE_STRING 1
#define AZN_TYPE_BUFFER 2
#define AZN_TYPE_ULONG 3
#define AZN_TYPE_POBJ 4
azn_status_t azn_attrlist_get_entry_type(azn_attrlist_h_t list, azn_const_string_t name, unsigned int index,
                                         int* type);
azn_status_t azn_attrlist_get_entry_string_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                 unsigned int index, azn_string_t* value);
azn_status_t azn_attrlist_get_entry_ulong_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                unsigned int index, unsigned long* value);
azn_status_t azn_attrlist_get_entry_buffer_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                 unsigned int index, azn_buffer_t* value);
azn_status_t azn_attrlist_get_entry_pobj_value(azn_attrlist_h_t list, azn_const_string_t name,
                                               unsigned int index, azn_pobj_t** value);
azn_status_t azn_attrlist_get_entry_using_code_sets(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                    azn_const_string_t name, unsigned int index,
                                                    azn_code_set_t value_cs, azn_string_t* value);

/* Credentials. */
azn_status_t azn_creds_create(azn_creds_h_t* creds);
azn_status_t azn_creds_delete(azn_creds_h_t* creds);
azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t* copy);
/* A copy of creds that reads, besides, the given string attributes (each
 * replacing every value of its name, the last one given winning), made
 * without copying the attribute list: creds and the list it shares with
 * other credentials are never changed, and a later change of the copy is
 * its own. Names and values are copied; a NULL value is skipped. Up to
 * AZN_CREDS_MAX_COPY_STRINGS attributes. */
#define AZN_CREDS_MAX_COPY_STRINGS 8
typedef struct azn_creds_string {
    azn_const_string_t name;
    azn_const_string_t value;
} azn_creds_string_t;
azn_status_t azn_creds_copy_with_strings(azn_creds_h_t creds, const azn_creds_string_t* strings, unsigned int count,
                                         azn_creds_h_t* copy);
/* A credential with the attributes of the list put over those of creds
 * (each listed name replaces all its values). *new_creds is filled when it
 * is a credential already, else a new one is made. mod_svc_id is NULL. */
azn_status_t azn_creds_modify(azn_creds_h_t creds, azn_const_string_t mod_svc_id, azn_attrlist_h_t mod_info,
                              azn_creds_h_t* new_creds);
azn_status_t azn_creds_id_equal(azn_creds_h_t a, azn_creds_h_t b, int* equal);
azn_status_t azn_creds_get_attrlist_for_subject(azn_creds_h_t creds, unsigned int subject, azn_attrlist_h_t* list);
azn_status_t azn_creds_get_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_string_t* value);
/* The same value read in place, without a copy: fn gets it (not
 * NUL-terminated, valid during the call only; its answer is ignored). */
azn_status_t azn_creds_read_attr_value(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                       int (*fn)(const char* text, size_t length, void* context), void* context);
/* Reading without copying: fn gets each text (not NUL-terminated, valid
 * during the call only) until it answers non-zero. The string values of one
 * attribute in order (AZN_S_ATTR_VALUE_NOT_PRESENT without the name), and
 * every attribute name in the order azn_creds_get_attrlist_for_subject
 * gives them. */
typedef int (*azn_creds_text_fn)(const char* text, size_t length, void* context);
azn_status_t azn_creds_get_attr_values(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                      azn_creds_text_fn fn, void* context);
azn_status_t azn_creds_get_attr_names(azn_creds_h_t creds, unsigned int subject, azn_creds_text_fn fn,
                                     void* context);
azn_status_t azn_creds_set_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_const_string_t value);
/* Fills creds (made by azn_creds_create) for an identity: mechanism YT_UNAUTH
 * gives the unauthenticated credential; NULL or any other mechanism looks
 * the principal up in the registry. identity holds an azn_authdefault2_t. */
azn_status_t azn_id_get_creds2(azn_const_string_t authority, azn_const_string_t mechanism, azn_buffer_t identity,
                               azn_creds_h_t creds);
/* Exported form: one line of text (in the buffer, NUL not counted) under an
 * HMAC of the configured credential key. */
azn_status_t azn_creds_get_pac(azn_creds_h_t creds, azn_const_string_t pac_svc_id, azn_buffer_t* pac);
/* The same text without a copy: made once and kept with the credential;
 * *text (NUL-terminated, *length bytes) stays valid until the credential
 * is changed or deleted. */
azn_status_t azn_creds_get_pac_text(azn_creds_h_t creds, azn_const_string_t pac_svc_id, const char** text,
                                    size_t* length);
azn_status_t azn_pac_get_creds(azn_buffer_t pac, azn_const_string_t pac_svc_id, azn_creds_h_t* creds);
/* The credential key that cooperating servers share, for deriving keys of
 * their own (each under its own label). Copies at most size bytes into out,
 * *length gets the key's size. Fails (AZN_S_INVALID_PAC_SVC) when no key is
 * configured. The key is a secret: never log or store it. */
azn_status_t azn_util_shared_key(unsigned char* out, size_t size, size_t* length);

/* Texts of the max-concurrent-web-sessions policy besides a number. */
extern const char* const azn_policy_unset;
extern const char* const azn_policy_unlimited;
extern const char* const azn_policy_displace;
/* The name of the per-user concurrent web-session policy, as the registry
 * entitlement service is asked for it ("<user>:<policy>"). */
extern const char* const azn_policy_max_concurrent_web_sessions;

/* Passwords against the registry. An empty password always fails. On
 * success *creds (when given) is a new credential of the user and *info a new
 * list; with azn_reg_lockout_notice = 1 in the input, a locked account is
 * reported as AZN_S_ACCOUNT_LOCKED, else as an authentication failure whose
 * minor code says so (AZN_MINOR_LOCKED_*). With the right password the
 * account's states are checked (AZN_MINOR_ACCOUNT_*, _OUTSIDE_HOURS,
 * _PASSWORD_EXPIRED; the credential and the list are made for an expired
 * password only). Inside the password's warning period the list holds
 * azn_reg_password_expire_time (seconds since the epoch, decimal text). */
azn_status_t azn_util_password_authenticate2(azn_const_string_t user, azn_const_string_t password,
                                             azn_attrlist_h_t in, azn_attrlist_h_t* info, azn_creds_h_t* creds);
/* Sets a new password that meets the store's rules; the password's expiry
 * moves to now + the rules' maximum age (none without one). */
azn_status_t azn_util_password_change(azn_const_string_t user, azn_const_string_t new_password);
/* Whether a new password meets the store's rules, the old one included in
 * the comparison (AZN_MINOR_PASSWORD_* of AZN_S_PASSWORD_CHANGE_FAILURE). */
azn_status_t azn_util_password_policy_check(azn_const_string_t user, azn_const_string_t old_password,
                                            azn_const_string_t new_password);

/* The registry adapter's handle: the credential vault of the policy store
 * the registry adapter serves (kv/olq.h), opened on first use. It comes
 * with the vault library (platform/vault), which builds on this runtime. */
typedef struct bexa_handle_s bexa_handle_t;
azn_status_t azn_get_bexa_handle(bexa_handle_t** handle);

/* Decisions. */
azn_status_t azn_decision_access_allowed(azn_creds_h_t creds, azn_const_string_t object,
                                         azn_const_string_t operation, int* permission);
azn_status_t azn_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t object,
                                             azn_const_string_t operation, azn_attrlist_h_t app_context,
                                             int* permission, azn_attrlist_h_t* perminfo);

/* Entitlements: services "ZEL_REG_ENT_SVC" (also "ZKN_AZN_REGISTRY_ENT_SVC"),
 * "AZN_ENT_EXT_ATTR" ("POP", or "OBJ" for the attributes that govern an
 * object), the default service (NULL) and the plug-ins of
 * [aznapi-entitlement-services]. */
azn_status_t azn_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t service,
                                              azn_attrlist_h_t app_context, azn_attrlist_h_t* entitlements);

/* Policy queries and update notification. The leading arguments are
 * reserved (NULL); for registration the first one is handed to the callback. */
azn_status_t azn_query_policy(void* reserved1, void* reserved2, azn_attrlist_h_t query, azn_attrlist_h_t* result,
                              azn_attrlist_h_t* extra);
typedef void (*azn_policy_update_cb_t)(void* context);
azn_status_t azn_register_for_policy_update(void* context, void* reserved2, void* reserved3,
                                            azn_policy_update_cb_t callback, azn_policy_update_h_t* handle);
azn_status_t azn_unregister_for_policy_update(azn_policy_update_h_t handle);
/* Reads the store again and swaps the snapshot; then calls the callbacks.
 * A store that fails to load keeps the last good snapshot. */
azn_status_t azn_policy_reload(void);
/* A number that changes whenever the policy snapshot is replaced (start,
 * reload, a password change, shutdown). One load, no lock: a caller keeps
 * what it derived from the policy under the number it read before asking,
 * and asks again once the number differs. */
unsigned long azn_policy_generation(void);
/* The text of the last store or plug-in failure ("<file>:<line>: <what>"),
 * released with azn_release_string; empty when there was none. */
azn_status_t azn_policy_last_error(azn_string_t* text);

/* The runtime's side of administration-service plug-ins: forwards a call to
 * the service loaded for the protected object (the "-pobj" argument of its
 * definition). */
azn_status_t azn_admin_svc_get_tasklist(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                        azn_attrlist_h_t indata, azn_attrlist_h_t outdata);
azn_status_t azn_admin_svc_perform_task(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                        azn_const_string_t task, azn_attrlist_h_t indata, azn_attrlist_h_t outdata);
/* The objects below a path, and one object, of that service's object
 * space (AZN_S_UNIMPLEMENTED_FUNCTION when the service shows none). */
azn_status_t azn_admin_svc_get_objectlist(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                          azn_const_string_t object, azn_attrlist_h_t indata,
                                          azn_attrlist_h_t outdata);
azn_status_t azn_admin_svc_get_object(azn_const_string_t pobj, azn_creds_h_t creds, azn_const_string_t locale,
                                      azn_const_string_t object, azn_attrlist_h_t indata, azn_attrlist_h_t outdata);

/* Entry points a plug-in exports. */
typedef azn_status_t (*azn_svc_initialize_t)(int argc, char** argv, azn_attrlist_h_t init_data,
                                             azn_attrlist_h_t* init_info);
typedef azn_status_t (*azn_svc_shutdown_t)(void);
typedef azn_status_t (*azn_svc_decision_access_allowed_ext_t)(azn_creds_h_t creds, azn_const_string_t object,
                                                              azn_const_string_t operation,
                                                              azn_attrlist_h_t app_context, int* permission,
                                                              azn_attrlist_h_t* perminfo);
typedef azn_status_t (*azn_svc_entitlement_get_entitlements_t)(azn_creds_h_t creds, azn_const_string_t service,
                                                               azn_attrlist_h_t app_context,
                                                               azn_attrlist_h_t* entitlements);
typedef azn_status_t (*azn_service_initialize_t)(int argc, char** argv, azn_attrlist_h_t init_data,
                                                 azn_attrlist_h_t* init_info);
typedef azn_status_t (*azn_service_shutdown_t)(void);
typedef azn_status_t (*azn_admin_get_tasklist_t)(azn_creds_h_t creds, azn_const_string_t locale,
                                                 azn_attrlist_h_t indata, azn_attrlist_h_t outdata);
typedef azn_status_t (*azn_admin_perform_task_t)(azn_creds_h_t creds, azn_const_string_t locale,
                                                 azn_const_string_t task, azn_attrlist_h_t indata,
                                                 azn_attrlist_h_t outdata);
typedef azn_status_t (*azn_admin_get_objectlist_t)(azn_creds_h_t creds, azn_const_string_t locale,
                                                   azn_const_string_t object, azn_attrlist_h_t indata,
                                                   azn_attrlist_h_t outdata);
typedef azn_status_t (*azn_admin_get_object_t)(azn_creds_h_t creds, azn_const_string_t locale,
                                               azn_const_string_t object, azn_attrlist_h_t indata,
                                               azn_attrlist_h_t outdata);

#ifdef __cplusplus
}
#endif
#endif
