/* A small growable list of text pairs that carries named values from one
 * step of a request to the next. The list owns every name and value stored
 * in it and its slot array; the list record belongs to whoever made it.
 * Names need not be unique: look-ups find the first slot bearing a name. */
#ifndef WEBCORE_NVLIST_H
#define WEBCORE_NVLIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nvitem_s {
    char* name; /* NULL marks a free slot */
    char* value;
} nvitem_s_t;

typedef struct nvlist_s {
    int size; /* number of slots */
    nvitem_s_t* items;
} nvlist_s_t;

/* New list of `size` free slots; NULL for size 0 (or a negative size). */
nvlist_s_t* nvlist_malloc(int size);
/* Stores the pair in the first free slot, growing by 4 slots when all are
 * used. The pointers are taken over (malloc'd; the list frees them).
 * 0, or 1 for a NULL list (the pointers then stay the caller's). */
int nvlist_set(nvlist_s_t* list, char* name, char* value);
/* 0 and the stored value (still the list's) when a slot with the name and a
 * non-NULL value exists; else 1 and *value NULL. */
int nvlist_lookup(const nvlist_s_t* list, const char* name, char** value);
/* As nvlist_lookup, but *value is a new copy the caller frees. */
int nvlist_get(const nvlist_s_t* list, const char* name, char** value);
/* Deep copy, free slots kept free; NULL for NULL. */
nvlist_s_t* nvlist_dup(const nvlist_s_t* list);
/* Deep copy of the slot array alone; NULL for a NULL or empty list. */
nvitem_s_t* nvlist_items_dup(const nvlist_s_t* list);
/* Frees the names, values and slot array, not the record. */
void nvlist_free_items(nvlist_s_t* list);
/* Frees the items and the record; NULL is allowed. */
void nvlist_free(nvlist_s_t* list);

#ifdef __cplusplus
}
#endif
#endif
