/* A hash table of key and value pointers with a fixed number of buckets.
 * A later add of an equal key hides the earlier entry from find. An owning
 * table deletes keys and values with their entries. */
#ifndef ZKN_HASH_TABLE_H
#define ZKN_HASH_TABLE_H

#include <pthread.h>
#include <string.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_hash_reduce.h"

#define ZKN_STATUS_NO_MEMORY 0x35f0200cul
#define ZKN_STATUS_NO_DATA 0x35f02002ul

/* An integer key: its hash is the value itself. */
template <class I>
class ZKNHashKeyT {
public:
    explicit ZKNHashKeyT(I value) : value_(value) {}
    virtual ~ZKNHashKeyT() = default;
    uint32_t hash() const { return static_cast<uint32_t>(value_); }
    bool equals(const ZKNHashKeyT& other) const { return other.value_ == value_; }
    I getValue() const { return value_; }

private:
    I value_;
};

template <class K, class V>
class ZKNHashTable {
public:
    struct Entry : ZKNAllocated {
        Entry* next;
        K* key;
        V* value;
    };

    ZKNHashTable(ZKNAllocator* allocator, uint32_t bucket_count, bool owns_entries = false)
        : buckets_(nullptr), bucket_count_(0), allocator_(allocator), owns_(owns_entries), count_(0) {
        setup(bucket_count);
    }
    ZKNHashTable(const ZKNHashTable&) = delete;
    ZKNHashTable& operator=(const ZKNHashTable&) = delete;
    virtual ~ZKNHashTable() { delEntries(); }

    /* (Re)creates an empty bucket array after delEntries. */
    bool setup(uint32_t bucket_count) {
        if (buckets_ != nullptr || bucket_count == 0) return buckets_ != nullptr;
        buckets_ = static_cast<Entry**>(
            ZKNAllocator::allocate(allocator_, uint64_t{bucket_count} * sizeof(Entry*)));
        if (buckets_ == nullptr) return false;
        memset(buckets_, 0, bucket_count * sizeof(Entry*));
        bucket_count_ = bucket_count;
        return true;
    }

    unsigned long add(K* key, V* value) {
        if (buckets_ == nullptr) return ZKN_STATUS_NO_MEMORY;
        Entry* e = new (allocator_) Entry;
        if (e == nullptr) return ZKN_STATUS_NO_MEMORY;
        uint32_t b = zkn_hash_reduce(key->hash(), bucket_count_);
        e->key = key;
        e->value = value;
        e->next = buckets_[b];
        buckets_[b] = e;
        ++count_;
        return 0;
    }

    template <class Q>
    V* find(const Q& key) const {
        Entry* e = findEntry(key);
        return e != nullptr ? e->value : nullptr;
    }
    template <class Q>
    Entry* findEntry(const Q& key) const {
        if (buckets_ == nullptr) return nullptr;
        for (Entry* e = buckets_[zkn_hash_reduce(key.hash(), bucket_count_)]; e != nullptr;
             e = e->next)
            if (key.equals(*e->key)) return e;
        return nullptr;
    }

    /* Removes the entry find would return; false when there is none. */
    template <class Q>
    bool remove(const Q& key) {
        if (buckets_ == nullptr) return false;
        for (Entry** p = &buckets_[zkn_hash_reduce(key.hash(), bucket_count_)]; *p != nullptr;
             p = &(*p)->next) {
            if (key.equals(*(*p)->key)) {
                Entry* e = *p;
                *p = e->next;
                drop(e);
                return true;
            }
        }
        return false;
    }

    /* Visits every entry: f(key, value). */
    template <class F>
    void forEach(F f) const {
        for (uint32_t b = 0; b < bucket_count_; ++b)
            for (Entry* e = buckets_[b]; e != nullptr; e = e->next) f(*e->key, e->value);
    }

    void delEntries() {
        for (uint32_t b = 0; b < bucket_count_; ++b) {
            while (buckets_[b] != nullptr) {
                Entry* e = buckets_[b];
                buckets_[b] = e->next;
                drop(e);
            }
        }
        if (buckets_ != nullptr) ZKNAllocator::deallocate(allocator_, buckets_);
        buckets_ = nullptr;
        bucket_count_ = 0;
        count_ = 0;
    }

    int getCount() const { return count_; }
    uint32_t getBucketCount() const { return bucket_count_; }
    ZKNAllocator* getAllocator() const { return allocator_; }

private:
    void drop(Entry* e) {
        if (owns_) {
            delete e->key;
            delete e->value;
        }
        delete e;
        --count_;
    }

    Entry** buckets_;
    uint32_t bucket_count_;
    ZKNAllocator* allocator_;
    bool owns_;
    int32_t count_;
};

/* A hash table with a read-write lock for users that share it. */
template <class K, class V>
class ZKNProtectedHashTable : public ZKNHashTable<K, V> {
public:
    ZKNProtectedHashTable(ZKNAllocator* allocator, uint32_t bucket_count, bool owns_entries = false)
        : ZKNHashTable<K, V>(allocator, bucket_count, owns_entries) {
        pthread_rwlock_init(&lock_, nullptr);
    }
    ~ZKNProtectedHashTable() override {
        pthread_rwlock_destroy(&lock_);
        this->delEntries();
    }
    void readLock() { pthread_rwlock_rdlock(&lock_); }
    void writeLock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

#endif
