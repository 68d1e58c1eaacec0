#include "webcore/nvlist.h"

#include <stdlib.h>
#include <string.h>

#include "webcore/dvw_memory.h"

namespace {

constexpr int kGrowBy = 4;

char* dup_or_null(const char* s) {
    return s ? xstrdup(s) : nullptr;
}

const nvitem_s_t* find(const nvlist_s_t* list, const char* name) {
    if (list == nullptr || name == nullptr || list->items == nullptr) return nullptr;
    for (int i = 0; i < list->size; ++i) {
        const nvitem_s_t& it = list->items[i];
        if (it.name != nullptr && strcmp(it.name, name) == 0) return &it;
    }
    return nullptr;
}

nvitem_s_t* copy_items(const nvlist_s_t* list) {
    auto* items =
        static_cast<nvitem_s_t*>(xcalloc(static_cast<size_t>(list->size), sizeof(nvitem_s_t)));
    for (int i = 0; i < list->size; ++i) {
        items[i].name = dup_or_null(list->items[i].name);
        items[i].value = dup_or_null(list->items[i].value);
    }
    return items;
}

}  // namespace

extern "C" {

nvlist_s_t* nvlist_malloc(int size) {
    if (size <= 0) return nullptr;
    auto* list = static_cast<nvlist_s_t*>(xmalloc(sizeof(nvlist_s_t)));
    list->size = size;
    list->items = static_cast<nvitem_s_t*>(xcalloc(static_cast<size_t>(size), sizeof(nvitem_s_t)));
    return list;
}

int nvlist_set(nvlist_s_t* list, char* name, char* value) {
    if (list == nullptr) return 1;
    for (int i = 0; i < list->size; ++i) {
        if (list->items[i].name == nullptr) {
            list->items[i].name = name;
            list->items[i].value = value;
            return 0;
        }
    }
    int old = list->size;
    list->items = static_cast<nvitem_s_t*>(
        xrealloc(list->items, static_cast<size_t>(old + kGrowBy) * sizeof(nvitem_s_t)));
    memset(list->items + old, 0, kGrowBy * sizeof(nvitem_s_t));
    list->items[old].name = name;
    list->items[old].value = value;
    list->size = old + kGrowBy;
    return 0;
}

int nvlist_lookup(const nvlist_s_t* list, const char* name, char** value) {
    if (value == nullptr) return 1;
    *value = nullptr;
    const nvitem_s_t* it = find(list, name);
    if (it == nullptr || it->value == nullptr) return 1;
    *value = it->value;
    return 0;
}

int nvlist_get(const nvlist_s_t* list, const char* name, char** value) {
    int rc = nvlist_lookup(list, name, value);
    if (rc == 0) *value = xstrdup(*value);
    return rc;
}

nvlist_s_t* nvlist_dup(const nvlist_s_t* list) {
    if (list == nullptr) return nullptr;
    auto* copy = static_cast<nvlist_s_t*>(xmalloc(sizeof(nvlist_s_t)));
    copy->size = list->size;
    copy->items = (list->size > 0 && list->items != nullptr) ? copy_items(list) : nullptr;
    return copy;
}

nvitem_s_t* nvlist_items_dup(const nvlist_s_t* list) {
    if (list == nullptr || list->size <= 0 || list->items == nullptr) return nullptr;
    return copy_items(list);
}

void nvlist_free_items(nvlist_s_t* list) {
    if (list == nullptr || list->items == nullptr) return;
    for (int i = 0; i < list->size; ++i) {
        free(list->items[i].name);
        free(list->items[i].value);
    }
    free(list->items);
    // Leave an empty, still usable list rather than a size without slots.
    list->items = nullptr;
    list->size = 0;
}

void nvlist_free(nvlist_s_t* list) {
    if (list == nullptr) return;
    nvlist_free_items(list);
    free(list);
}

}  // extern "C"
