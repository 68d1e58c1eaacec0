/* Which kind of user registry serves the daemon (0 the native registry, 1
 * a registry behind the adapter framework, 2 not yet known), and the few
 * registry look-ups other parts need. */
#ifndef ZKN_REGISTRY_H
#define ZKN_REGISTRY_H

#include "kv/bexa_registry.h"

int zkn_determine_registry_type(void);
unsigned long zkn_registry_init(void);
/* The adapter's handle, opened once; null unless the registry type is 1. */
bexa_registry_handle_t* zkn_bexa_handle(void);
/* 0 Active Directory, 1 the groupware server's registry, 2 other. */
int zkn_determine_bexa_registry_type(void);
/* A new group name (the caller frees it) or null. */
char* zkn_bexa_lookup_group_by_uuid(const char* domain, const char* uuid);
/* The registry library's group (here its name, freed by the caller) or null. */
char* zkn_olq_lookup_group_by_dn(const char* domain, const char* groupDn);
int zkn_bexa_check_multidomain(char** text);

#endif
