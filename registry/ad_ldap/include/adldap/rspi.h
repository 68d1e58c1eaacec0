/* The registry adapter's provider entries of its start: loading the LDAP
 * client library and the constants that describe the adapter. */
#ifndef ADLDAP_RSPI_H
#define ADLDAP_RSPI_H

#include "kv/bexa_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the LDAP client library (the path in ZEL_LDAP_CLIENT_LIB, else the
 * product's default path) and resolves its 56 entry points; 0, 3 out of
 * memory, or 66 when the library cannot be opened or lacks a required
 * entry point (all but the three optional TLS calls). */
unsigned long rspi_lib_init(void);

/* A registry handle from the configuration file (NULL: the product's
 * default path) for the registry domain (NULL: "default"): every domain's
 * pool bound before it returns. A user record given (user_id and the
 * password in authn_data) is the bind identity instead of the file's
 * "bind-id" and "bind-pwd". 0 or the status; *handle NULL on failure.
 * Without TLS a warning says that passwords cross the network in clear. */
unsigned long rspi_initialize(void** handle, const char* cfgfile, const bexa_user* user, const char* domain);
/* Frees the handle and its pools; always 0. */
unsigned long rspi_terminate(void* handle);

/* A handle per registry domain, made and freed for the framework. */
unsigned long rspi_create_domain_handle(void** handle, const char* cfgfile, const char* domain, const bexa_user* admin);
unsigned long rspi_delete_domain_handle(void** handle);
/* The registry domain of the handle ("default" when none was given); the
 * caller frees the copy. */
unsigned long rspi_get_domain_name(void* handle, char** name);
/* 1 when the servers of the root domain (and of the domain named, when it
 * is another one of the list) accept an anonymous bind, else 0. */
int rspi_is_registry_server_up(void* handle, const char* domain);
/* Not offered: 1. */
unsigned long rspi_create_domain(void* handle, const char* domain);
unsigned long rspi_delete_domain(void* handle, const char* domain);
/* The resolved entry point of a name, or NULL (not loaded, or optional
 * and missing). */
void* rspi_ldap_entry(const char* name);

int rspi_router(void);
int rspi_version(void);
const char* rspi_registry_type(void);
int rspi_authn_type(void);
void* rspi_extensions(void);
int rspi_policylist_count(void);

#ifdef __cplusplus
}
#endif

#endif
