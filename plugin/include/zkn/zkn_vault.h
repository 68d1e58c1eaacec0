/* Stored single-sign-on credentials of users for back-end resources: the
 * credential vault when the native registry serves, the adapter's resource
 * credentials otherwise. At most ten vault look-ups run at once, each on a
 * pooled record that keeps its registry connection and vault binding open
 * between look-ups. */
#ifndef ZKN_VAULT_H
#define ZKN_VAULT_H

#include <stdint.h>

/* Takes a reference on the pool, building it on the first. */
uint32_t zkn_vyn_init(void);
/* Drops a reference; the last waits for every record and closes the pool. */
uint32_t zkn_vyn_term(void);
/* Both outputs are set to null first (unless the registry kind is unknown:
 * 0x35f0235d); the caller frees what it receives. */
uint32_t zkn_vyn_resource_cred_show(const char* user, const char* resource, char** resourceUser,
                                    char** resourcePassword);
/* "cn=<user>,<user's DN>", a new text the caller frees. */
uint32_t zkn_construct_vynuser_dn(const char* user, char** dn);
/* One vault look-up on a pooled record. */
uint32_t zkn_get_vyn_credential(const char* userDn, const char* resource, char** resourceUser,
                                char** resourcePassword);

#endif
