// Circular doubly linked list with a sentinel: every element has a real
// neighbour on both sides, so insertion and removal need no special cases.
#include "dvweb/dll_list.h"

#include <cstdlib>

#include "webcore/dvw_memory.h"

extern "C" {

dll_list_t* dll_list_new(void) {
    auto* head = static_cast<dll_list_t*>(xmalloc(sizeof(dll_list_t)));
    dll_list_init(head);
    return head;
}

void dll_list_init(dll_list_t* head) {
    head->count = 0;
    head->sentinel.next = &head->sentinel;
    head->sentinel.prev = &head->sentinel;
    head->sentinel.data = nullptr;
}

int dll_list_count(const dll_list_t* head) { return head->count; }

int dll_list_isempty(const dll_list_t* head) { return head->count == 0; }

dll_elem_t* dll_elem_new(dll_list_t* head, void* data) {
    auto* element = static_cast<dll_elem_t*>(xmalloc(sizeof(dll_elem_t)));
    dll_elem_init(element, data);
    return dll_elem_insert_tail(head, element);
}

void dll_elem_init(dll_elem_t* element, void* data) {
    element->next = nullptr;
    element->prev = nullptr;
    element->data = data;
}

void dll_elem_unlisted(dll_elem_t* element) {
    element->next = nullptr;
    element->prev = nullptr;
}

void* dll_elem_get_data(const dll_elem_t* element) {
    return element != nullptr ? element->data : nullptr;
}

static dll_elem_t* linkBetween(dll_list_t* head, dll_elem_t* element, dll_elem_t* before,
                               dll_elem_t* after) {
    element->prev = before;
    element->next = after;
    before->next = element;
    after->prev = element;
    ++head->count;
    return element;
}

dll_elem_t* dll_elem_insert_tail(dll_list_t* head, dll_elem_t* element) {
    return linkBetween(head, element, head->sentinel.prev, &head->sentinel);
}

dll_elem_t* dll_elem_insert(dll_list_t* head, dll_elem_t* element) {
    return dll_elem_insert_tail(head, element);
}

dll_elem_t* dll_elem_insert_head(dll_list_t* head, dll_elem_t* element) {
    return linkBetween(head, element, &head->sentinel, head->sentinel.next);
}

dll_elem_t* dll_elem_remove(dll_list_t* head, dll_elem_t* element) {
    if (element == nullptr || element == &head->sentinel) return nullptr;
    element->prev->next = element->next;
    element->next->prev = element->prev;
    --head->count;
    dll_elem_unlisted(element);
    return element;
}

int dll_elem_free(dll_elem_t* element) {
    if (element == nullptr) return 0;
    if (element->next != nullptr || element->prev != nullptr) return -1;
    free(element);
    return 0;
}

dll_elem_t* dll_list_first(dll_list_t* head) {
    return head->sentinel.next == &head->sentinel ? nullptr : head->sentinel.next;
}

dll_elem_t* dll_list_last(dll_list_t* head) {
    return head->sentinel.prev == &head->sentinel ? nullptr : head->sentinel.prev;
}

dll_elem_t* dll_list_next(dll_list_t* head, dll_elem_t* element) {
    if (element == nullptr || element->next == &head->sentinel) return nullptr;
    return element->next;
}

dll_elem_t* dll_list_prev(dll_list_t* head, dll_elem_t* element) {
    if (element == nullptr || element->prev == &head->sentinel) return nullptr;
    return element->prev;
}

int dll_list_at_end(dll_list_t* head, dll_elem_t* element) {
    return element == nullptr || element->next == &head->sentinel;
}

}  // extern "C"
