/* Host-name canonicalisation and the parent of a protected-object name. */
#ifndef ZKN_OBJECT_NAMES_H
#define ZKN_OBJECT_NAMES_H

#include "zkn/zkn_strings.h"

/* The canonical name of a host; 0, 0x35f0242b or 0x35f0200c. */
unsigned long zkn_resolve_server_name(const char* host, ZKNStringT<char>& name);
/* Cuts "/a/b" to "/a" and "/a" to "/"; 1 when the name changed. */
int zkn_obj_get_parent(ZKNStringT<char>& name);

#endif
