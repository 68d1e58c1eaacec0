/* User-attribute lists: the one data structure of credential mapping, and
 * the attribute list that every single sign-on token and cookie carries.
 * This header holds the only definition of the list and attribute types;
 * the token code and the credential-mapping code include it, so a list
 * built with these calls can be handed to a token and a decoded token's
 * list read with them.
 *
 * All strings are NUL-terminated and heap-allocated (malloc); a list owns
 * its attributes, an attribute owns its name, its values and its value
 * array. Counts are signed 32-bit. Names are compared exactly (byte-wise,
 * case-sensitive); look-ups take the first attribute of a name and skip
 * NULL items. Calls that allocate end the process when memory runs out;
 * they never return a partial result. No call takes a lock: a list is used
 * by one thread at a time. */
#ifndef PLOX_PLOXUTILS_H
#define PLOX_PLOXUTILS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cdsso_user_attr {
    char* name;
    int32_t count;  /* number of values */
    char** values;  /* count values in the order added; NULL while empty */
} cdsso_user_attr;

/* The credential-mapping calls' name for the same attribute. */
typedef cdsso_user_attr cdsso_attr;

typedef struct cdsso_attrlist {
    int32_t count;           /* number of attributes */
    cdsso_user_attr** items; /* count attributes in the order added; NULL while empty */
} cdsso_attrlist;

/* A new empty list (count 0, no array). */
cdsso_attrlist* plox_create_usr_attr_list(void);
/* A new attribute holding a copy of the name (NULL counts as "") and no values. */
cdsso_user_attr* plox_create_usr_attr(const char* name);
/* Appends a copy of the value (NULL counts as ""); 1, or 0 when the
 * attribute is NULL. */
int plox_add_value_to_attr(const char* value, cdsso_user_attr* attribute);
/* Appends the attribute, which the list takes over; 1, or 0 when the list
 * (or the attribute) is NULL. */
int plox_add_attr_to_list(cdsso_user_attr* attribute, cdsso_attrlist* list);
/* *count = the value count of the first attribute with the name; 0 when
 * the list is NULL or holds no such attribute. */
void plox_get_num_attr_values(const cdsso_attrlist* list, const char* name, int32_t* count);
/* *value = the index-th value of the first attribute with the name, not
 * copied (the list keeps it); NULL when the list or the name is absent or
 * the index is not below the value count. */
void plox_get_attr_value(const cdsso_attrlist* list, const char* name, uint32_t index,
                         char** value);
/* In every attribute with the name that has more than index values,
 * replaces the index-th value by a copy of the new one. 1 if at least one
 * value was replaced, else 0 (also for a NULL or empty list). */
int plox_replace_attr_value(const char* name, uint32_t index, const char* value,
                            cdsso_attrlist* list);
/* Frees an attribute with its name and values; NULL is ignored. */
void plox_destroy_usr_attr(cdsso_user_attr* attribute);
/* Frees a list with all its attributes; NULL is ignored. */
void plox_destroy_usr_attr_list(cdsso_attrlist* list);

#ifdef __cplusplus
}
#endif
#endif
