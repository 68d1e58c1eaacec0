/* A hash table that keeps several values per key in N buckets. The first
 * entry of a bucket lives in the bucket head itself, further ones in nodes
 * that are recycled through a free list, so a table with one entry per
 * bucket allocates nothing. A bucket head, with its key and value objects,
 * is made when the bucket is first added to: a request's table is made for
 * every request and most of its buckets stay empty. Walking visits buckets
 * in order and, within one, entries in the order they were added. */
#ifndef ZKN_MULTI_HASH_TABLE_H
#define ZKN_MULTI_HASH_TABLE_H

#include <cstdint>
#include <type_traits>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_hash_table.h"

template <class K, class V, unsigned N>
class ZKNMultiHashTable {
    static_assert(N > 0 && N <= 64, "a bucket's head is marked made in one word");

public:
    struct Node : ZKNAllocated {
        explicit Node(ZKNAllocator* allocator) : key(allocator), value(allocator) {}
        K key;
        V value;
        bool in_use = false;
        Node* next = nullptr;
        Node* prev = nullptr;
    };

    explicit ZKNMultiHashTable(ZKNAllocator* allocator = nullptr)
        : allocator_(allocator), free_(nullptr), found_(nullptr), found_key_(nullptr), found_bucket_(0) {}
    ZKNMultiHashTable(const ZKNMultiHashTable&) = delete;
    ZKNMultiHashTable& operator=(const ZKNMultiHashTable&) = delete;
    ~ZKNMultiHashTable() {
        clear();
        while (free_ != nullptr) {
            Node* n = free_;
            free_ = n->next;
            delete n;
        }
        for (uint64_t left = made_; left != 0; left &= left - 1) head(lowest(left))->~Node();
    }

    /* Adds a value under a key (both set into the table's own key and value
     * objects); 0 or 0x35f0200c. */
    template <class KeyIn, class ValueIn>
    unsigned long add(const KeyIn& key, const ValueIn& value) {
        unsigned b = bucketOf(key.hash());
        Node* h = madeHead(b);
        Node* n;
        if (!h->in_use) {
            n = h;
        } else {
            if (free_ != nullptr) {
                n = free_;
                free_ = n->next;
            } else {
                n = new (allocator_) Node(allocator_);
                if (n == nullptr) return ZKN_STATUS_NO_MEMORY;
            }
            n->prev = h->prev;
            n->next = h;
            h->prev->next = n;
            h->prev = n;
        }
        if (!fill(n, key, value)) {
            if (n != h) {
                unlink(n);
                n->next = free_;
                free_ = n;
            }
            return ZKN_STATUS_NO_MEMORY;
        }
        n->in_use = true;
        return 0;
    }

    /* The first value of a key; 0, or 0x35f02002 when there is none. The
     * key must stay alive for findNext. */
    template <class Out>
    unsigned long findFirst(const K& key, Out& value) {
        found_bucket_ = bucketOf(key.hash());
        found_key_ = &key;
        found_ = nullptr;
        if (!made(found_bucket_)) return endSearch();
        return advance(head(found_bucket_), value);
    }
    template <class Out>
    unsigned long findNext(Out& value) {
        if (found_ == nullptr || found_key_ == nullptr) return ZKN_STATUS_NO_DATA;
        Node* h = head(found_bucket_);
        if (found_->next == h) return endSearch();
        return advance(found_->next, value);
    }
    /* The stored value object of the first match (null when none). */
    const V* find(const K& key) const {
        const unsigned b = bucketOf(key.hash());
        if (!made(b)) return nullptr;
        const Node* h = head(b);
        if (!h->in_use) return nullptr;
        const Node* n = h;
        do {
            if (n->in_use && matches(n->key, key)) return &n->value;
            n = n->next;
        } while (n != h);
        return nullptr;
    }

    /* Every node goes to the free list; nothing is freed. */
    void clear() {
        for (uint64_t left = made_; left != 0; left &= left - 1) {
            Node* h = head(lowest(left));
            while (h->next != h) {
                Node* n = h->next;
                unlink(n);
                reset(n);
                n->next = free_;
                free_ = n;
            }
            reset(h);
        }
        found_ = nullptr;
        found_key_ = nullptr;
    }

    /* Visits every entry: f(key, value). */
    template <class F>
    void forEach(F f) const {
        for (uint64_t left = made_; left != 0; left &= left - 1) {
            const Node* h = head(lowest(left));
            if (!h->in_use) continue;
            const Node* n = h;
            do {
                if (n->in_use) f(n->key, n->value);
                n = n->next;
            } while (n != h);
        }
    }

    int getCount() const {
        int count = 0;
        forEach([&](const K&, const V&) { ++count; });
        return count;
    }
    ZKNAllocator* getAllocator() const { return allocator_; }

private:
    static bool matches(const K& stored, const K& key) {
        return stored.hash() == key.hash() && stored.equals(key);
    }
    template <class KeyIn, class ValueIn>
    static bool fill(Node* n, const KeyIn& key, const ValueIn& value) {
        n->key.set(key);
        if (!setValue(n->value, value)) return false;
        return true;
    }
    template <class ValueIn>
    static bool setValue(V& target, const ValueIn& value) {
        if constexpr (std::is_void_v<decltype(target.set(value))>) {
            target.set(value);
            return true;
        } else {
            return target.set(value) != 0;
        }
    }
    static void reset(Node* n) {
        n->in_use = false;
        n->key.clear();
        n->value.clear();
    }
    static void unlink(Node* n) {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->next = n->prev = n;
    }
    unsigned bucketOf(uint32_t hash) const { return hash % N; }
    bool made(unsigned b) const { return (made_ >> b & 1) != 0; }
    static unsigned lowest(uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }
    Node* madeHead(unsigned b) {
        if (!made(b)) {
            Node* h = ::new (static_cast<void*>(&heads_[b])) Node(allocator_);
            h->next = h->prev = h;
            made_ |= uint64_t{1} << b;
        }
        return head(b);
    }
    Node* head(unsigned b) { return reinterpret_cast<Node*>(&heads_[b]); }
    const Node* head(unsigned b) const { return reinterpret_cast<const Node*>(&heads_[b]); }

    template <class Out>
    unsigned long advance(Node* from, Out& value) {
        if (!made(found_bucket_)) return endSearch();
        Node* h = head(found_bucket_);
        if (!h->in_use) return endSearch();
        Node* n = from;
        do {
            if (n->in_use && matches(n->key, *found_key_)) {
                found_ = n;
                value.set(n->value.getData(), n->value.getLen());
                return 0;
            }
            n = n->next;
        } while (n != h);
        return endSearch();
    }
    unsigned long endSearch() {
        found_ = nullptr;
        found_key_ = nullptr;
        return ZKN_STATUS_NO_DATA;
    }

    ZKNAllocator* allocator_;
    alignas(Node) unsigned char heads_[N][sizeof(Node)];
    uint64_t made_ = 0;  // bit b: heads_[b] holds a made head
    Node* free_;
    Node* found_;
    const K* found_key_;
    unsigned found_bucket_;
};

#endif
