/* The registry calls the daemon's registry access makes beside olq.h: which
 * kind of registry serves, the adapter's handle, groups by UUID and by
 * distinguished name, the multi-domain answer and the registry library's
 * options. Answered from the registry of the open policy store: its
 * "type" setting "native" stands for the native registry library, any other
 * type for a registry behind the adapter framework. */
#ifndef KV_BEXA_REGISTRY_H
#define KV_BEXA_REGISTRY_H

#include "kv/bexa_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BEXA_S_GROUP_NOT_FOUND 0x14c01423UL

typedef struct bexa_registry_handle_s bexa_registry_handle_t;

/* 1 when a store is open and its type is not "native", else 0. */
int bexa_is_registry(void);
/* A registry handle. With the adapter enabled and an adapter library set
 * in the store's "registry.conf" ("adapter-library", "adapter-config"),
 * the library is loaded by path (once per process), its rspi_lib_init and
 * rspi_initialize run, and the calls below go to its rspi_ entry points;
 * otherwise the handle answers from the open store (never freed). 0,
 * OLQ_S_NOT_CONFIGURED without a store, 66 an adapter library that cannot
 * be loaded or lacks rspi_initialize, or the adapter's status. The
 * configuration file argument is the caller's own and is not read. */
unsigned long bexa_initialize(bexa_registry_handle_t** handle, const char* configFile);
/* Ends an adapter's handle (rspi_terminate) and frees it; a store handle
 * stays. */
unsigned long bexa_terminate(bexa_registry_handle_t* handle);
/* 1 when the handle forwards to a loaded adapter. */
int bexa_handle_has_adapter(const bexa_registry_handle_t* handle);

typedef bexa_group bexa_group_t;
/* By uuid_string; group_id and the rest filled. 0, BEXA_S_GROUP_NOT_FOUND
 * (from an adapter also for a group whose directory group was deleted),
 * or an adapter's other registry status. */
unsigned long bexa_get_group_by_uuid(bexa_registry_handle_t* handle, bexa_group_t* group);
/* Releases the record's fields (the record stays the caller's). */
void bexa_group_free(bexa_group_t* group);

/* Calls answered by the adapter (registry statuses: 0 success, 30 no such
 * user, 31 no such group, 50 server down, ...); 1, the adapter's "not
 * supported", from a handle on the store or an adapter without the entry.
 * Records are filled in place; their fields are released with
 * bexa_user_clear, bexa_group_clear and bexa_free_list. */
unsigned long bexa_get_user(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_get_user_by_certdn(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_get_user_by_uuid(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_get_user_by_rgyid(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_authenticate_user(bexa_registry_handle_t* handle, bexa_user* user, const bexa_authndata* password);
unsigned long bexa_get_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_get_group_by_rgyid(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_user_grouplist(bexa_registry_handle_t* handle, bexa_user* user, bexa_list* list);
unsigned long bexa_group_userlist(bexa_registry_handle_t* handle, bexa_group* group, bexa_list* list);
/* The number of entries (the list filled first when never counted); 0 on
 * any failure. */
unsigned long bexa_grouplist_count(bexa_registry_handle_t* handle, bexa_list* list);
unsigned long bexa_userlist_count(bexa_registry_handle_t* handle, bexa_list* list);
/* Walking a list (5 when there is no such entry); fetch non-zero looks the
 * whole user or group up. */
unsigned long bexa_first_user(bexa_registry_handle_t* handle, bexa_list* list, bexa_user* user, int fetch);
unsigned long bexa_next_user(bexa_registry_handle_t* handle, bexa_list* list, bexa_user* user, int fetch);
unsigned long bexa_previous_user(bexa_registry_handle_t* handle, bexa_list* list, bexa_user* user, int fetch);
unsigned long bexa_next_group(bexa_registry_handle_t* handle, bexa_list* list, bexa_group* group, int fetch);
/* 1 when the adapter's registry servers answer (the domain named too, when
 * given); a store handle answers 1. */
int bexa_is_registry_server_up(bexa_registry_handle_t* handle, const char* domain);
/* The registry domain of the handle, a new text the caller frees. */
unsigned long bexa_get_domain_name(bexa_registry_handle_t* handle, char** name);

/* The account state of the record written to the registry (a password in
 * authn_data: an administrator's reset); 30 when the record sets a field
 * that cannot change. */
unsigned long bexa_modify_user(bexa_registry_handle_t* handle, bexa_user* user);
/* The user's own change (old password given) or a reset (old NULL). */
unsigned long bexa_change_authndata(bexa_registry_handle_t* handle, bexa_user* user, const bexa_authndata* oldPassword,
                                    const bexa_authndata* newPassword);
/* A registry user for user_id, its directory object registry_uid and the
 * password of authn_data (required). */
unsigned long bexa_create_user(bexa_registry_handle_t* handle, bexa_user* user);
/* The first user of the list joins the first group of the list. */
unsigned long bexa_add_group_member(bexa_registry_handle_t* handle, const bexa_name_list* groupIds,
                                    const bexa_name_list* userIds);
/* The policy of the record's name ("global_policy" or a user's own), the
 * rest of the record filled (released with bexa_policy_clear); 32 none. */
unsigned long bexa_get_policy(bexa_registry_handle_t* handle, bexa_policy* policy);
/* The attributes of the registry object at the DN that the list names
 * (count 0: all of them), values in the list's items. */
unsigned long bexa_get_registry_properties(bexa_registry_handle_t* handle, const char* objectDn,
                                           bexa_property_list* list);
/* A handle of the same adapter for another registry domain (NULL: the
 * adapter's default), freed with bexa_delete_domain_handle, which also
 * sets the pointer to NULL. */
unsigned long bexa_create_domain_handle(bexa_registry_handle_t* handle, const char* domain,
                                        bexa_registry_handle_t** domainHandle);
unsigned long bexa_delete_domain_handle(bexa_registry_handle_t** domainHandle);
/* Registry domains made or removed by the adapter (1 where it offers
 * neither). */
unsigned long bexa_create_domain(bexa_registry_handle_t* handle, const char* domain);
unsigned long bexa_delete_domain(bexa_registry_handle_t* handle, const char* domain);
/* Changes and lists an adapter may offer (1 where it does not, as from a
 * store handle; 120 for a missing argument). A pattern selects users or
 * groups by name ("*" for all). */
unsigned long bexa_delete_user(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_enable_user(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_disable_user(bexa_registry_handle_t* handle, bexa_user* user);
unsigned long bexa_create_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_delete_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_enable_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_disable_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_modify_group(bexa_registry_handle_t* handle, bexa_group* group);
unsigned long bexa_remove_group_member(bexa_registry_handle_t* handle, const bexa_name_list* groupIds,
                                       const bexa_name_list* userIds);
unsigned long bexa_create_policy(bexa_registry_handle_t* handle, bexa_policy* policy);
unsigned long bexa_modify_policy(bexa_registry_handle_t* handle, bexa_policy* policy);
unsigned long bexa_delete_policy(bexa_registry_handle_t* handle, bexa_policy* policy);
unsigned long bexa_first_policy(bexa_registry_handle_t* handle, bexa_list* list, bexa_policy* policy);
unsigned long bexa_next_policy(bexa_registry_handle_t* handle, bexa_list* list, bexa_policy* policy);
unsigned long bexa_previous_policy(bexa_registry_handle_t* handle, bexa_list* list, bexa_policy* policy);
unsigned long bexa_get_policylist(bexa_registry_handle_t* handle, bexa_list* list);
unsigned long bexa_get_userlist(bexa_registry_handle_t* handle, const char* pattern, bexa_list* list);
unsigned long bexa_userlist_add_user(bexa_registry_handle_t* handle, bexa_list* list, bexa_user* user);
unsigned long bexa_get_grouplist(bexa_registry_handle_t* handle, const char* pattern, bexa_list* list);
unsigned long bexa_first_group(bexa_registry_handle_t* handle, bexa_list* list, bexa_group* group, int fetch);
unsigned long bexa_previous_group(bexa_registry_handle_t* handle, bexa_list* list, bexa_group* group, int fetch);
unsigned long bexa_grouplist_add_group(bexa_registry_handle_t* handle, bexa_list* list, bexa_group* group);
/* What the adapter says of itself; NULL or 0 from a store handle. */
const char* bexa_adapter_registry_type(const bexa_registry_handle_t* handle);
int bexa_adapter_router(const bexa_registry_handle_t* handle);
int bexa_adapter_version(const bexa_registry_handle_t* handle);
int bexa_adapter_authn_type(const bexa_registry_handle_t* handle);
void* bexa_adapter_extensions(const bexa_registry_handle_t* handle);
int bexa_adapter_policylist_count(const bexa_registry_handle_t* handle);

/* The registry library's group of a distinguished name (a new text: the
 * group's name), with its status in *code; null when there is none. */
char* olq_dn_to_group2(const char* domain, const char* dn, unsigned long* code);
/* 0 for the local store (one domain); *text (may be null) gets a new text
 * naming its domain, freed by the caller. */
int bexa_check_multidomain(const void* reserved, char** text);
/* Options of the registry library: 1 the domain name, 2 the management
 * domain name. The value is copied. */
unsigned long olq_set_option(int option, const char* value);
/* The value last set for an option, or null. */
const char* olq_get_option(int option);

/* Options of the registry library's directory look-ups: users without a
 * policy of their own take the default policy; users and groups share one
 * suffix. Kept for the look-ups that read them. */
void olq_enable_no_user_policy(void);
void olq_enable_usergroup_same_suffix(void);
int olq_no_user_policy_enabled(void);
int olq_usergroup_same_suffix_enabled(void);
/* Told when a directory server stops (up 0) or starts again (up 1)
 * answering; NULL restores the default (a line on standard error). */
typedef void (*olq_logger_fn)(int up, const char* server);
void olq_handle_register_logger_fn(olq_logger_fn logger);

/* A connection to the registry for the vault: *connection is what
 * Vyn_open_sec_domain takes (the open store's directory, or a bound
 * connection of its own to the store's directory when its registry is
 * one), *handle a handle for olq_handle_retry. 0, OLQ_S_NOT_CONFIGURED
 * without a store, or the directory's failure (81: no server answers). */
unsigned long olq_handle_get(int flags, void** connection, void** handle);
/* Whether to try the connection again: 1 with *code 0 and a fresh
 * *connection while a store is open and the retries last (3 from each call
 * made with *code OLQ_S_UNAVAILABLE, the "server down" code), else 0 with
 * *code left or set to OLQ_S_UNAVAILABLE. */
int olq_handle_retry(void** connection, void* handle, unsigned long* code);
void olq_handle_release(void* handle);

#ifdef __cplusplus
}
#endif
#endif
