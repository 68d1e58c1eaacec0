// The session library's hash table of key and value pointers with a fixed
// number of buckets, over the C heap. Keys provide hash() and equals(). New
// entries go to the head of their bucket (a later equal key hides an earlier
// one from find), or with addTail to its end. An owning table deletes keys
// and values with their entries.
#ifndef DVS_DVSHASHTABLE_H
#define DVS_DVSHASHTABLE_H

#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "zkn/zkn_hash_reduce.h"

template <class K, class V>
class DVSHashTable {
public:
    struct Entry {
        Entry* next;
        K* key;
        V* value;
    };

    DVSHashTable(uint32_t buckets, bool ownsEntries) : owns_(ownsEntries) { setup(buckets); }
    DVSHashTable(const DVSHashTable&) = delete;
    DVSHashTable& operator=(const DVSHashTable&) = delete;
    virtual ~DVSHashTable() {
        delEntries();
        free(buckets_);
    }

    // A new empty bucket array after delEntries/release; false without memory.
    bool setup(uint32_t buckets) {
        if (buckets_ != nullptr) return true;
        if (buckets == 0) return false;
        buckets_ = static_cast<Entry**>(calloc(buckets, sizeof(Entry*)));
        if (buckets_ == nullptr) return false;
        bucketCount_ = buckets;
        return true;
    }
    // Frees the bucket array too (after delEntries).
    void release() {
        delEntries();
        free(buckets_);
        buckets_ = nullptr;
        bucketCount_ = 0;
    }

    bool add(K* key, V* value) { return insert(key, value, false); }
    bool addTail(K* key, V* value) { return insert(key, value, true); }

    V* find(const K& key) const {
        const Entry* e = findEntry(key);
        return e != nullptr ? e->value : nullptr;
    }
    const Entry* findEntry(const K& key) const {
        if (buckets_ == nullptr) return nullptr;
        for (const Entry* e = buckets_[bucketOf(key)]; e != nullptr; e = e->next)
            if (e->key->equals(key)) return e;
        return nullptr;
    }

    // Removes every entry (deleting keys and values when owning).
    void delEntries() {
        if (buckets_ == nullptr) return;
        for (uint32_t b = 0; b < bucketCount_; ++b) {
            Entry* e = buckets_[b];
            while (e != nullptr) {
                Entry* next = e->next;
                if (owns_) {
                    delete e->key;
                    delete e->value;
                }
                free(e);
                e = next;
            }
            buckets_[b] = nullptr;
        }
        count_ = 0;
    }

    int count() const { return count_; }
    uint32_t buckets() const { return bucketCount_; }
    // The chain of a bucket, from its head.
    const Entry* bucket(uint32_t b) const { return buckets_ != nullptr && b < bucketCount_ ? buckets_[b] : nullptr; }

    // Every entry, bucket by bucket and each chain from its head.
    template <class F>
    void forEach(F visit) const {
        for (uint32_t b = 0; b < bucketCount_; ++b)
            for (const Entry* e = buckets_[b]; e != nullptr; e = e->next) visit(*e->key, *e->value);
    }

    uint32_t bucketOf(const K& key) const { return zkn_hash_reduce(key.hash(), bucketCount_); }

private:
    bool insert(K* key, V* value, bool tail) {
        if (buckets_ == nullptr) return false;
        auto* e = static_cast<Entry*>(malloc(sizeof(Entry)));
        if (e == nullptr) return false;
        e->key = key;
        e->value = value;
        e->next = nullptr;
        Entry** slot = &buckets_[bucketOf(*key)];
        if (tail) {
            while (*slot != nullptr) slot = &(*slot)->next;
        } else {
            e->next = *slot;
        }
        *slot = e;
        ++count_;
        return true;
    }

    Entry** buckets_ = nullptr;
    uint32_t bucketCount_ = 0;
    bool owns_;
    int count_ = 0;
};

#endif
