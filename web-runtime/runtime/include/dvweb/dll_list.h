/* A circular doubly linked list with a sentinel element. The list carries
 * data pointers it does not own; elements are allocated by the caller or by
 * dll_elem_new. An element in no list has both links NULL. No locking. */
#ifndef DVWEB_DLL_LIST_H
#define DVWEB_DLL_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dll_elem_s {
    struct dll_elem_s* next;
    struct dll_elem_s* prev;
    void* data;
} dll_elem_t;

/* The sentinel's links are the list's first and last element (the sentinel
 * itself when the list is empty). */
typedef struct dll_list_s {
    int count;
    dll_elem_t sentinel;
} dll_list_t;

dll_list_t* dll_list_new(void);
void dll_list_init(dll_list_t* head);
int dll_list_count(const dll_list_t* head);
int dll_list_isempty(const dll_list_t* head);

dll_elem_t* dll_elem_new(dll_list_t* head, void* data);
void dll_elem_init(dll_elem_t* element, void* data);
void dll_elem_unlisted(dll_elem_t* element);
void* dll_elem_get_data(const dll_elem_t* element);

dll_elem_t* dll_elem_insert(dll_list_t* head, dll_elem_t* element);
dll_elem_t* dll_elem_insert_tail(dll_list_t* head, dll_elem_t* element);
dll_elem_t* dll_elem_insert_head(dll_list_t* head, dll_elem_t* element);
/* NULL (and nothing done) when given the sentinel. */
dll_elem_t* dll_elem_remove(dll_list_t* head, dll_elem_t* element);
/* 0 when freed; -1 (nothing freed) while the element is still listed. */
int dll_elem_free(dll_elem_t* element);

dll_elem_t* dll_list_first(dll_list_t* head);
dll_elem_t* dll_list_last(dll_list_t* head);
dll_elem_t* dll_list_next(dll_list_t* head, dll_elem_t* element);
dll_elem_t* dll_list_prev(dll_list_t* head, dll_elem_t* element);
int dll_list_at_end(dll_list_t* head, dll_elem_t* element);

#ifdef __cplusplus
}
#endif
#endif
