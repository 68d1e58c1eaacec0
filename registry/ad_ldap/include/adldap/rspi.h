/* The registry adapter's provider entries of its start: loading the LDAP
 * client library and the constants that describe the adapter. */
#ifndef ADLDAP_RSPI_H
#define ADLDAP_RSPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the LDAP client library (the path in ZEL_LDAP_CLIENT_LIB, else the
 * product's default path) and resolves its 56 entry points; 0, 3 out of
 * memory, or 66 when the library cannot be opened or lacks a required
 * entry point (all but the three optional TLS calls). */
unsigned long rspi_lib_init(void);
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
