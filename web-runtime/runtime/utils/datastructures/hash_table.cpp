// String-keyed chained hash table of the runtime library.
#include "dvweb/hash_table.h"

#include <cstdlib>
#include <cstring>

#include "webcore/dvw_memory.h"

namespace {

hash_entry_t** chainOf(hash_table_t* table, uint32_t hash) {
    return &table->buckets[hash % table->bucket_count];
}

void freeEntry(hash_entry_t* entry) {
    free(entry->key);
    free(entry);
}

}  // namespace

extern "C" {

uint32_t path_hash_func(const char* text) {
    uint32_t hash = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The signed value of the byte on every platform, so that keys hash
        // the same whatever the compiler's char signedness.
        const int byte = static_cast<signed char>(*p);
        hash = hash * 33u + static_cast<uint32_t>(byte);
    }
    return hash;
}

void hash_table_create(hash_table_t** table, uint32_t size, hash_func_t hash_func) {
    auto* t = static_cast<hash_table_t*>(xcalloc(1, sizeof(hash_table_t)));
    uint64_t buckets = (static_cast<uint64_t>(size) * 3u) / 2u;
    if (buckets == 0) buckets = 1;
    t->bucket_count = static_cast<uint32_t>(buckets);
    t->buckets = static_cast<hash_entry_t**>(xcalloc(t->bucket_count, sizeof(hash_entry_t*)));
    t->hash_func = hash_func != nullptr ? hash_func : path_hash_func;
    *table = t;
}

void hash_table_add(hash_table_t* table, const char* key, void* value) {
    if (table == nullptr || key == nullptr) return;
    auto* entry = static_cast<hash_entry_t*>(xmalloc(sizeof(hash_entry_t)));
    entry->key = xstrdup(key);
    entry->hash = table->hash_func(key);
    entry->value = value;
    hash_entry_t** chain = chainOf(table, entry->hash);
    entry->next = *chain;
    *chain = entry;
}

void* hash_table_locate(hash_table_t* table, const char* key) {
    if (table == nullptr || key == nullptr) return nullptr;
    const uint32_t hash = table->hash_func(key);
    for (hash_entry_t* e = *chainOf(table, hash); e != nullptr; e = e->next) {
        if (e->hash == hash && std::strcmp(e->key, key) == 0) return e->value;
    }
    return nullptr;
}

void hash_table_remove(hash_table_t* table, const char* key) {
    if (table == nullptr || key == nullptr) return;
    const uint32_t hash = table->hash_func(key);
    for (hash_entry_t** link = chainOf(table, hash); *link != nullptr; link = &(*link)->next) {
        hash_entry_t* e = *link;
        if (e->hash == hash && std::strcmp(e->key, key) == 0) {
            *link = e->next;
            freeEntry(e);
            return;
        }
    }
}

void hash_table_remove_obj(hash_table_t* table, void* value) {
    if (table == nullptr) return;
    for (uint32_t i = 0; i < table->bucket_count; ++i) {
        for (hash_entry_t** link = &table->buckets[i]; *link != nullptr; link = &(*link)->next) {
            hash_entry_t* e = *link;
            if (e->value == value) {
                *link = e->next;
                freeEntry(e);
                return;
            }
        }
    }
}

void hash_table_destroy(hash_table_t** table, void (*destroy_value)(void* value)) {
    if (table == nullptr || *table == nullptr) return;
    hash_table_t* t = *table;
    *table = nullptr;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        hash_entry_t* e = t->buckets[i];
        while (e != nullptr) {
            hash_entry_t* next = e->next;
            if (destroy_value != nullptr) destroy_value(e->value);
            freeEntry(e);
            e = next;
        }
    }
    free(t->buckets);
    free(t);
}

}  // extern "C"
