// User-attribute lists. Arrays grow one slot per append, as the lists stay
// short (a token carries a handful of attributes).
#include "plox/ploxutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// This library sits below the message libraries, so running out of memory
// is reported on standard error before the process ends.
[[noreturn]] void out_of_memory(const char* call, size_t size) {
    std::fprintf(stderr, "libploxutils: %s: out of memory (%zu bytes)\n", call, size);
    std::abort();
}

void* must_alloc(const char* call, size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) out_of_memory(call, size);
    return p;
}

char* must_copy(const char* call, const char* text) {
    const char* from = text != nullptr ? text : "";
    const size_t n = std::strlen(from) + 1;
    auto* copy = static_cast<char*>(must_alloc(call, n));
    std::memcpy(copy, from, n);
    return copy;
}

// Grows an array of pointers by one slot; count is the number in use.
template <typename T>
T** grow(const char* call, T** array, int32_t count) {
    if (count < 0 || count == INT32_MAX) out_of_memory(call, 0);
    const size_t size = (static_cast<size_t>(count) + 1) * sizeof(T*);
    auto** grown = static_cast<T**>(std::realloc(array, size));
    if (grown == nullptr) out_of_memory(call, size);
    return grown;
}

bool same_name(const cdsso_user_attr* attr, const char* name) {
    return attr != nullptr && attr->name != nullptr && std::strcmp(attr->name, name) == 0;
}

const cdsso_user_attr* first_named(const cdsso_attrlist* list, const char* name) {
    if (list == nullptr || name == nullptr || list->items == nullptr) return nullptr;
    for (int32_t i = 0; i < list->count; ++i) {
        if (same_name(list->items[i], name)) return list->items[i];
    }
    return nullptr;
}

}  // namespace

extern "C" {

cdsso_attrlist* plox_create_usr_attr_list(void) {
    auto* list = static_cast<cdsso_attrlist*>(must_alloc("plox_create_usr_attr_list", sizeof(cdsso_attrlist)));
    list->count = 0;
    list->items = nullptr;
    return list;
}

cdsso_user_attr* plox_create_usr_attr(const char* name) {
    auto* attr = static_cast<cdsso_user_attr*>(must_alloc("plox_create_usr_attr", sizeof(cdsso_user_attr)));
    attr->name = must_copy("plox_create_usr_attr", name);
    attr->count = 0;
    attr->values = nullptr;
    return attr;
}

int plox_add_value_to_attr(const char* value, cdsso_user_attr* attribute) {
    if (attribute == nullptr) return 0;
    char* copy = must_copy("plox_add_value_to_attr", value);
    attribute->values = grow("plox_add_value_to_attr", attribute->values, attribute->count);
    attribute->values[attribute->count++] = copy;
    return 1;
}

int plox_add_attr_to_list(cdsso_user_attr* attribute, cdsso_attrlist* list) {
    if (list == nullptr || attribute == nullptr) return 0;
    list->items = grow("plox_add_attr_to_list", list->items, list->count);
    list->items[list->count++] = attribute;
    return 1;
}

void plox_get_num_attr_values(const cdsso_attrlist* list, const char* name, int32_t* count) {
    if (count == nullptr) return;
    const cdsso_user_attr* attr = first_named(list, name);
    *count = attr != nullptr ? attr->count : 0;
}

void plox_get_attr_value(const cdsso_attrlist* list, const char* name, uint32_t index, char** value) {
    if (value == nullptr) return;
    *value = nullptr;
    const cdsso_user_attr* attr = first_named(list, name);
    if (attr == nullptr || attr->values == nullptr || attr->count <= 0) return;
    if (index >= static_cast<uint32_t>(attr->count)) return;
    *value = attr->values[index];
}

int plox_replace_attr_value(const char* name, uint32_t index, const char* value, cdsso_attrlist* list) {
    if (list == nullptr || name == nullptr || list->items == nullptr) return 0;
    int replaced = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        cdsso_user_attr* attr = list->items[i];
        if (!same_name(attr, name) || attr->values == nullptr || attr->count <= 0) continue;
        if (index >= static_cast<uint32_t>(attr->count)) continue;
        char* copy = must_copy("plox_replace_attr_value", value);
        std::free(attr->values[index]);
        attr->values[index] = copy;
        replaced = 1;
    }
    return replaced;
}

void plox_destroy_usr_attr(cdsso_user_attr* attribute) {
    if (attribute == nullptr) return;
    if (attribute->values != nullptr) {
        for (int32_t i = 0; i < attribute->count; ++i) std::free(attribute->values[i]);
    }
    std::free(attribute->values);
    std::free(attribute->name);
    std::free(attribute);
}

void plox_destroy_usr_attr_list(cdsso_attrlist* list) {
    if (list == nullptr) return;
    if (list->items != nullptr) {
        for (int32_t i = 0; i < list->count; ++i) plox_destroy_usr_attr(list->items[i]);
    }
    std::free(list->items);
    std::free(list);
}

}  // extern "C"
