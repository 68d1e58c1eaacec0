/* The containers of the simple module interface: the name/value list a
 * module reads (xnvlist_t) and the attribute list of an identity. Both own
 * their malloc'd names and values; functions return 0 for success and 1
 * for failure. */
#ifndef XAUTHN_XNVLIST_H
#define XAUTHN_XNVLIST_H

#include <stdint.h>

#include "kv/kv_pam.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xnvlist_item {
    char* name; /* NULL: a free slot */
    void* value;
    int32_t size; /* bytes of the value (strings with their NUL) */
} xnvlist_item_t;

typedef struct xnvlist {
    int64_t count; /* slots, used and free */
    xnvlist_item_t* items;
} xnvlist_t;

/* The identity's attribute list: {count, pairs}; a free pair has a NULL name. */
typedef yt_ident_attrs_t xattr_list_t;

/* A list with n free slots (none for n <= 0); NULL when out of memory. */
xnvlist_t* xnvlist_malloc(int n);
/* Stores name and value (taken over) in the first free slot, else in one
 * more slot; size 0 means strlen(value) + 1. 1 for a NULL list or when the
 * list cannot grow (then nothing is taken over). */
int xnvlist_set(xnvlist_t* list, char* name, void* value, int size);
/* Exact name match: the stored value and size (no copy); 0 when found with
 * a non-NULL value. The outputs are cleared first. */
int xnvlist_lookup(const xnvlist_t* list, const char* name, void** value, int* size);
/* Exact name match: a malloc'd copy of the value's size bytes. */
int xnvlist_get(const xnvlist_t* list, const char* name, void** value, int* size);
/* UTF-8 case-insensitive name match: a strdup copy of the value and its
 * size, only when the size is positive. */
int xnvlist_caselookup(const xnvlist_t* list, const char* name, char** value, int* size);
xnvlist_t* xnvlist_dup(const xnvlist_t* list);
xnvlist_item_t* xnvlist_items_dup(const xnvlist_t* list);
void xnvlist_free(xnvlist_t* list);

xattr_list_t* xattr_malloc(int n);
/* Stores the pair (taken over) in the first free pair, else in one more. */
int xattr_set(xattr_list_t* list, char* name, char* value);
/* Exact name match: the value (no copy). 1 only for a NULL list; a name
 * not found returns 0 and leaves *value as it was. */
int xattr_get(const xattr_list_t* list, const char* name, char** value);
xattr_list_t* xattr_dup(const xattr_list_t* list);
yt_ident_attr_t* xattr_items_dup(const xattr_list_t* list);
void xattr_free(xattr_list_t* list);

#ifdef __cplusplus
}
#endif
#endif
