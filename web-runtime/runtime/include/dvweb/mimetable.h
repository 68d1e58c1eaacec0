/* A table from MIME type patterns to caller values with three levels: an
 * exact "type/subtype", a whole type (subtype "*")
 * and the default (type and subtype "*"). Keys compare case-sensitively; values
 * belong to the caller. Filled at start-up, only read afterwards; no locks. */
#ifndef DVWEB_MIMETABLE_H
#define DVWEB_MIMETABLE_H

#include "dvweb/hash_table.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mimetable_s {
    hash_table_t* exact;
    hash_table_t* types;
    void* default_value;
} mimetable_t;

mimetable_t* mimetable_new(unsigned int size_hint);
/* Status 0, or QNFNS0451E (after logging QNFNS0450E) for a pattern that is
 * not one of the three forms; the table is then unchanged. */
void mimetable_put(mimetable_t* table, const char* pattern, void* value, unsigned long* status);
/* The value of the most specific row, or NULL; QNFNS0453E for a NULL type
 * and for a type without "/" that has no exact row. */
void* mimetable_get(mimetable_t* table, const char* type, unsigned long* status);
/* destroy_value (when not NULL) sees every row's value but the default. */
void mimetable_delete(mimetable_t* table, void (*destroy_value)(void* value));

#ifdef __cplusplus
}
#endif
#endif
