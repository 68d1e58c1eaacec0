/* Credential mapping: which user (and which attributes) a single sign-on
 * token stands for on this server. The front (libplox) loads the site's
 * mapping library "libplox-lcp.so" from the installation's lib directory on
 * first use and converts every text between UTF-8 (this side) and the local
 * code page (the mapping library's side); the mapping library offers the
 * same two calls over local-code-page texts. libplox-stub is a mapping
 * library that maps every user to itself.
 *
 * The caller owns what the calls return: name and domain are freed with
 * free(), lists with plox_destroy_usr_attr_list (or all at once with
 * plox_free_user_info). */
#ifndef PLOX_PLOX_H
#define PLOX_PLOX_H

#include "plox/ploxutils.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cdsso_user_info {
    char* name;                 /* the user (principal) name */
    char* domain;               /* the user's domain, or NULL */
    cdsso_attrlist* attributes; /* the user's attributes, or NULL */
} cdsso_user_info;

/* 0 and *out filled with the user the token is to stand for, or a
 * non-zero status with *out left empty (all members NULL). */
int plox_map_usr(const cdsso_user_info* in, cdsso_user_info* out);
/* 0 and the user's extra attributes (NULL for none), or a non-zero status
 * with *out NULL. */
int plox_get_usr_attributes(const char* user, cdsso_attrlist** out);

/* Frees the members and empties the structure (not the structure itself). */
void plox_free_user_info(cdsso_user_info* info);

/* The mapping library's file name and where the front looks for it. */
#define PLOX_MAPPING_LIBRARY "libplox-lcp.so"
#define PLOX_MAPPING_LIBRARY_PATH "/opt/kvweb/lib/" PLOX_MAPPING_LIBRARY

#ifdef __cplusplus
}
#endif
#endif
