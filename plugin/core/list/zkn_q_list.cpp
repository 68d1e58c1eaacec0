// A sorted list of caller-owned elements behind a head node.
#include "zkn/zkn_q_list.h"

#include <stdlib.h>

// The nodes form a ring closed by a head whose element is null. Every node therefore has two
// neighbours, and linking or unlinking needs no special case at either end. Only nodes are
// allocated and freed here, never elements.
struct zkn_q_node_s {
    zkn_q_node_t* next;
    zkn_q_node_t* prev;
    void* element;
};

namespace {

// Needs a non-null head. The early stop relies on ascending order: looking for 4 in 1, 3, 5, 9
// ends at 5 without comparing 9.
zkn_q_node_t* find_node(const void* element, zkn_q_node_t* head, zkn_q_compare_t compare) {
    for (zkn_q_node_t* n = head->next; n != head; n = n->next) {
        int order = compare(element, n->element);
        if (order == 0) return n;
        if (order < 0) break;  // past where it would stand
    }
    return nullptr;
}

}  // namespace

extern "C" {

void* zkn_q_search(void* element, zkn_q_node_t** list, zkn_q_compare_t compare) {
    if (element == nullptr || list == nullptr) return nullptr;
    // Remembers that this call made the head, so that a failed node allocation can put *list back
    // to null instead of leaving an empty ring.
    bool new_head = false;
    if (*list == nullptr) {
        auto* head = static_cast<zkn_q_node_t*>(malloc(sizeof(zkn_q_node_t)));
        if (head == nullptr) return nullptr;
        head->next = head->prev = head;
        head->element = nullptr;
        *list = head;
        new_head = true;
    }
    zkn_q_node_t* head = *list;
    // Ends at the first larger element, or at the head if there is none; inserting before the head
    // appends at the tail.
    zkn_q_node_t* at = head->next;
    for (; at != head; at = at->next) {
        int order = compare(element, at->element);
        if (order == 0) return at->element;
        if (order < 0) break;
    }
    auto* node = static_cast<zkn_q_node_t*>(malloc(sizeof(zkn_q_node_t)));
    if (node == nullptr) {
        if (new_head) {
            free(head);
            *list = nullptr;
        }
        return nullptr;
    }
    node->element = element;
    node->next = at;
    node->prev = at->prev;
    // Uses the old predecessor, so it must come before at->prev is overwritten.
    at->prev->next = node;
    at->prev = node;
    return element;
}

void* zkn_q_find(const void* element, zkn_q_node_t* const* list, zkn_q_compare_t compare) {
    if (element == nullptr || list == nullptr || *list == nullptr) return nullptr;
    zkn_q_node_t* n = find_node(element, *list, compare);
    return n ? n->element : nullptr;
}

void* zkn_q_delete(const void* element, zkn_q_node_t** list, zkn_q_compare_t compare) {
    if (list == nullptr || *list == nullptr) return nullptr;
    zkn_q_node_t* head = *list;
    // A null element selects the smallest one.
    zkn_q_node_t* n = element ? find_node(element, head, compare) : head->next;
    if (n == nullptr || n == head) return nullptr;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    void* found = n->element;
    free(n);
    if (head->next == head) {
        free(head);
        *list = nullptr;
    }
    return found;
}

void* zkn_q_walk(zkn_q_node_t* const* list, zkn_q_visit_t visit, void* argument) {
    if (list == nullptr || *list == nullptr) return nullptr;
    zkn_q_node_t* head = *list;
    for (zkn_q_node_t* n = head->next; n != head; n = n->next) {
        // Cleared for each visit, so a value set by a visitor that answered 0 is not returned
        // later. The next link is read after the visit, so a visitor must not delete the node it
        // is visiting.
        void* result = nullptr;
        if (visit(n->element, argument, &result) != 0) return result;
    }
    return nullptr;
}

}  // extern "C"
