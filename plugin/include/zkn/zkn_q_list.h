/* A sorted list of caller-owned elements: a circular doubly linked list
 * behind a head node, ascending by the caller's comparison. The caller's
 * list variable holds the head, or NULL while the list is empty. */
#ifndef ZKN_Q_LIST_H
#define ZKN_Q_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zkn_q_node_s zkn_q_node_t;
typedef int (*zkn_q_compare_t)(const void* a, const void* b);
typedef int (*zkn_q_visit_t)(void* element, void* argument, void** result);

/* The stored equal element, or element after inserting it in order; NULL
 * for a NULL element or when memory runs out. */
void* zkn_q_search(void* element, zkn_q_node_t** list, zkn_q_compare_t compare);
void* zkn_q_find(const void* element, zkn_q_node_t* const* list, zkn_q_compare_t compare);
/* Removes and returns the equal element (the smallest for NULL), or NULL. */
void* zkn_q_delete(const void* element, zkn_q_node_t** list, zkn_q_compare_t compare);
/* The result of the first visit that returns non-zero, else NULL. */
void* zkn_q_walk(zkn_q_node_t* const* list, zkn_q_visit_t visit, void* argument);

#ifdef __cplusplus
}
#endif
#endif
