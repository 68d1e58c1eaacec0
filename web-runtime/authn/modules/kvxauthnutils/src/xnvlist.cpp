#include "xauthn/xnvlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "webcore/dvw_utf8.h"

namespace {

// The value copy of a failed duplication cannot be reported to anyone.
void* copyOrDie(const void* value, size_t size) {
    void* out = std::malloc(size > 0 ? size : 1);
    if (out == nullptr) {
        std::fputs("Not enough system memory.\n", stderr);
        std::exit(1);
    }
    if (size > 0 && value != nullptr) std::memcpy(out, value, size);
    return out;
}

const xnvlist_item_t* find(const xnvlist_t* list, const char* name, bool ignoreCase) {
    if (list == nullptr || name == nullptr) return nullptr;
    for (int64_t i = 0; i < list->count; ++i) {
        const xnvlist_item_t& item = list->items[i];
        if (item.name == nullptr) continue;
        if (ignoreCase ? dvw_utf8_stricmp(item.name, name) == 0 : std::strcmp(item.name, name) == 0) return &item;
    }
    return nullptr;
}

char* dupOrNull(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

}  // namespace

extern "C" {

xnvlist_t* xnvlist_malloc(int n) {
    auto* list = static_cast<xnvlist_t*>(std::calloc(1, sizeof(xnvlist_t)));
    if (list == nullptr) return nullptr;
    if (n > 0) {
        list->items = static_cast<xnvlist_item_t*>(std::calloc(static_cast<size_t>(n), sizeof(xnvlist_item_t)));
        if (list->items == nullptr) {
            std::free(list);
            return nullptr;
        }
        list->count = n;
    }
    return list;
}

int xnvlist_set(xnvlist_t* list, char* name, void* value, int size) {
    if (list == nullptr) return 1;
    if (size == 0) size = value != nullptr ? static_cast<int>(std::strlen(static_cast<const char*>(value)) + 1) : 0;
    for (int64_t i = 0; i < list->count; ++i) {
        if (list->items[i].name == nullptr) {
            list->items[i] = {name, value, size};
            return 0;
        }
    }
    auto* grown = static_cast<xnvlist_item_t*>(
        std::realloc(list->items, static_cast<size_t>(list->count + 1) * sizeof(xnvlist_item_t)));
    if (grown == nullptr) return 1;
    list->items = grown;
    list->items[list->count++] = {name, value, size};
    return 0;
}

int xnvlist_lookup(const xnvlist_t* list, const char* name, void** value, int* size) {
    if (value != nullptr) *value = nullptr;
    if (size != nullptr) *size = 0;
    const xnvlist_item_t* item = find(list, name, false);
    if (item == nullptr || item->value == nullptr) return 1;
    if (value != nullptr) *value = item->value;
    if (size != nullptr) *size = item->size;
    return 0;
}

int xnvlist_get(const xnvlist_t* list, const char* name, void** value, int* size) {
    if (value != nullptr) *value = nullptr;
    if (size != nullptr) *size = 0;
    const xnvlist_item_t* item = find(list, name, false);
    if (item == nullptr || item->value == nullptr) return 1;
    void* copy = std::malloc(item->size > 0 ? static_cast<size_t>(item->size) : 1);
    if (copy == nullptr) return 1;
    if (item->size > 0) std::memcpy(copy, item->value, static_cast<size_t>(item->size));
    if (value != nullptr) *value = copy;
    else std::free(copy);
    if (size != nullptr) *size = item->size;
    return 0;
}

int xnvlist_caselookup(const xnvlist_t* list, const char* name, char** value, int* size) {
    if (value != nullptr) *value = nullptr;
    if (size != nullptr) *size = 0;
    const xnvlist_item_t* item = find(list, name, true);
    if (item == nullptr) return 1;
    if (item->size > 0 && item->value != nullptr) {
        // The stored bytes need not end in a NUL: copy at most size of them.
        char* copy = strndup(static_cast<const char*>(item->value), static_cast<size_t>(item->size));
        if (copy == nullptr) return 1;
        if (value != nullptr) *value = copy;
        else std::free(copy);
        if (size != nullptr) *size = item->size;
    }
    return 0;
}

xnvlist_item_t* xnvlist_items_dup(const xnvlist_t* list) {
    if (list == nullptr || list->count <= 0) return nullptr;
    auto* items = static_cast<xnvlist_item_t*>(std::calloc(static_cast<size_t>(list->count), sizeof(xnvlist_item_t)));
    if (items == nullptr) return nullptr;
    for (int64_t i = 0; i < list->count; ++i) {
        const xnvlist_item_t& from = list->items[i];
        if (from.name == nullptr) continue;
        items[i].name = static_cast<char*>(copyOrDie(from.name, std::strlen(from.name) + 1));
        items[i].size = from.size;
        if (from.value != nullptr) items[i].value = copyOrDie(from.value, from.size > 0 ? static_cast<size_t>(from.size) : 0);
    }
    return items;
}

xnvlist_t* xnvlist_dup(const xnvlist_t* list) {
    if (list == nullptr) return nullptr;
    auto* copy = static_cast<xnvlist_t*>(std::calloc(1, sizeof(xnvlist_t)));
    if (copy == nullptr) return nullptr;
    copy->count = list->count;
    copy->items = xnvlist_items_dup(list);
    if (copy->items == nullptr && list->count > 0) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

void xnvlist_free(xnvlist_t* list) {
    if (list == nullptr) return;
    for (int64_t i = 0; i < list->count; ++i) {
        std::free(list->items[i].name);
        std::free(list->items[i].value);
    }
    std::free(list->items);
    std::free(list);
}

xattr_list_t* xattr_malloc(int n) {
    auto* list = static_cast<xattr_list_t*>(std::calloc(1, sizeof(xattr_list_t)));
    if (list == nullptr) return nullptr;
    if (n > 0) {
        list->pairs = static_cast<yt_ident_attr_t*>(std::calloc(static_cast<size_t>(n), sizeof(yt_ident_attr_t)));
        if (list->pairs == nullptr) {
            std::free(list);
            return nullptr;
        }
        list->count = static_cast<uint32_t>(n);
    }
    return list;
}

int xattr_set(xattr_list_t* list, char* name, char* value) {
    if (list == nullptr) return 1;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->pairs[i].name == nullptr) {
            list->pairs[i] = {name, value};
            return 0;
        }
    }
    auto* grown = static_cast<yt_ident_attr_t*>(std::realloc(list->pairs, (list->count + 1u) * sizeof(yt_ident_attr_t)));
    if (grown == nullptr) return 1;
    list->pairs = grown;
    list->pairs[list->count++] = {name, value};
    return 0;
}

int xattr_get(const xattr_list_t* list, const char* name, char** value) {
    if (list == nullptr) return 1;
    for (uint32_t i = 0; name != nullptr && i < list->count; ++i) {
        if (list->pairs[i].name != nullptr && std::strcmp(list->pairs[i].name, name) == 0) {
            if (value != nullptr) *value = list->pairs[i].value;
            return 0;
        }
    }
    return 0;
}

yt_ident_attr_t* xattr_items_dup(const xattr_list_t* list) {
    if (list == nullptr || list->count == 0) return nullptr;
    auto* pairs = static_cast<yt_ident_attr_t*>(std::calloc(list->count, sizeof(yt_ident_attr_t)));
    if (pairs == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        pairs[i].name = dupOrNull(list->pairs[i].name);
        pairs[i].value = dupOrNull(list->pairs[i].value);
    }
    return pairs;
}

xattr_list_t* xattr_dup(const xattr_list_t* list) {
    if (list == nullptr) return nullptr;
    auto* copy = static_cast<xattr_list_t*>(std::calloc(1, sizeof(xattr_list_t)));
    if (copy == nullptr) return nullptr;
    copy->count = list->count;
    copy->pairs = xattr_items_dup(list);
    if (copy->pairs == nullptr && list->count > 0) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

void xattr_free(xattr_list_t* list) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        std::free(list->pairs[i].name);
        std::free(list->pairs[i].value);
    }
    std::free(list->pairs);
    std::free(list);
}

}  // extern "C"
