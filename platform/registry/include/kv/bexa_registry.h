/* The registry calls the daemon's registry access makes beside olq.h: which
 * kind of registry serves, the adapter's handle, groups by UUID and by
 * distinguished name, the multi-domain answer and the registry library's
 * options. Answered from the registry of the open policy store: its
 * "type" setting "native" stands for the native registry library, any other
 * type for a registry behind the adapter framework. */
#ifndef KV_BEXA_REGISTRY_H
#define KV_BEXA_REGISTRY_H

#ifdef __cplusplus
extern "C" {
#endif

#define BEXA_S_GROUP_NOT_FOUND 0x14c01423UL

typedef struct bexa_registry_handle_s bexa_registry_handle_t;

/* 1 when a store is open and its type is not "native", else 0. */
int bexa_is_registry(void);
/* A handle on the adapter's store (the configuration file is not read by
 * the local store); OLQ_S_NOT_CONFIGURED without a store. Never freed. */
unsigned long bexa_initialize(bexa_registry_handle_t** handle, const char* configFile);

typedef struct bexa_group {
    char* uuid; /* in: the UUID text */
    char* name; /* out: a new text, freed by bexa_group_free */
} bexa_group_t;
unsigned long bexa_get_group_by_uuid(bexa_registry_handle_t* handle, bexa_group_t* group);
void bexa_group_free(bexa_group_t* group);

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
