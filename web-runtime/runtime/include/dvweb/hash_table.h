/* A chained hash table with string keys and a caller-chosen hash function.
 * The bucket count is fixed at creation (1.5 times the requested size); the
 * table never grows. Keys are copied in; values are only referred to. No
 * duplicate check: the newest entry of a key hides the older ones until it
 * is removed. No locking: the owner serialises its use. */
#ifndef DVWEB_HASH_TABLE_H
#define DVWEB_HASH_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*hash_func_t)(const char* key);

typedef struct hash_entry_s {
    char* key;
    uint32_t hash;
    void* value;
    struct hash_entry_s* next;
} hash_entry_t;

typedef struct hash_table_s {
    uint32_t bucket_count;
    hash_entry_t** buckets;
    hash_func_t hash_func;
} hash_table_t;

/* The usual string hash: h = h * 33 + byte, bytes taken as signed chars;
 * 0 for NULL or "". */
uint32_t path_hash_func(const char* text);

/* size must be at least 1 (0 is taken as 1, so that every table has a
 * bucket). */
void hash_table_create(hash_table_t** table, uint32_t size, hash_func_t hash_func);
void hash_table_add(hash_table_t* table, const char* key, void* value);
void* hash_table_locate(hash_table_t* table, const char* key);
void hash_table_remove(hash_table_t* table, const char* key);
void hash_table_remove_obj(hash_table_t* table, void* value);
/* Sets *table to NULL first; then hands every value to destroy_value (when
 * not NULL) and frees the table's own memory. */
void hash_table_destroy(hash_table_t** table, void (*destroy_value)(void* value));

#ifdef __cplusplus
}
#endif
#endif
