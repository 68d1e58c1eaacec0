// A chained hash table from keys to value pointers. The bucket count is fixed
// at construction from the expected member count (chains stay near 2/3 of a
// node long); the table never resizes and takes no locks: its owner guards it.
//
// Keys are copied in and owned by the table. Values are only referred to;
// with the owns-values flag set the table deletes the values it replaces,
// removes or clears.
//
// Users walk the table directly: buckets[0 .. bucketCount-1], each chain from
// its head (newest key of the bucket first). A walk must not be combined with
// changes.
#ifndef KV_HASHTABLE_H
#define KV_HASHTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <functional>
#include <type_traits>

namespace kv_hashtable_detail {

// The key's own hash operation when it has one (foundation objects and the
// proxy's key structures), else the standard library's.
template <typename K>
concept HasOwnHash = requires(const K& k) {
    { k.hash() } -> std::convertible_to<std::uint64_t>;
};

template <typename K>
std::uint32_t keyHash(const K& key) {
    if constexpr (HasOwnHash<K>) {
        return static_cast<std::uint32_t>(key.hash());
    } else {
        return static_cast<std::uint32_t>(std::hash<K>{}(key));
    }
}

// Where nodes come from: the heap, unless the table's owner names a
// source of its own (a cache of blocks a thread reuses, say) with the
// same two static calls.
struct HeapNodes {
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void release(void* block, std::size_t) { ::operator delete(block); }
};

}  // namespace kv_hashtable_detail

template <typename K, typename V, typename NodeSource = kv_hashtable_detail::HeapNodes>
class hashTable {
public:
    struct Node {
        std::uint32_t hash;
        K key;
        V* value;
        Node* next;
    };

    using ClearCallback = std::function<void(K* key, V* value)>;

    hashTable(bool ownsValues, std::uint32_t expectedMembers)
        : ownsValues(ownsValues ? 1 : 0),
          bucketCount(bucketsFor(expectedMembers)),
          memberCount(0),
          buckets(bucketCount <= kInlineBuckets ? inlineBuckets_ : newBuckets(bucketCount)),
          bucketCounts(bucketCount <= kInlineBuckets ? inlineCounts_
                                                     : reinterpret_cast<std::int32_t*>(buckets + bucketCount)) {
        if (buckets == inlineBuckets_) {
            std::memset(inlineBuckets_, 0, sizeof inlineBuckets_);
            std::memset(inlineCounts_, 0, sizeof inlineCounts_);
        }
    }

    hashTable(const hashTable&) = delete;
    hashTable& operator=(const hashTable&) = delete;

    virtual ~hashTable() {
        clear(ownsValues);
        if (buckets != inlineBuckets_) ::operator delete(buckets);
    }

    virtual std::int32_t members() { return memberCount; }

    void put(const K& key, V* value) {
        const std::uint32_t h = kv_hashtable_detail::keyHash(key);
        if (Node* node = lookup(key, h)) {
            if (ownsValues && node->value != nullptr && node->value != value) delete node->value;
            node->value = value;
            return;
        }
        insert(key, h, value);
    }

    // Stores only a new key; a present key keeps its value and the offered
    // value stays the caller's.
    bool putNoReplace(const K& key, V* value) {
        const std::uint32_t h = kv_hashtable_detail::keyHash(key);
        if (lookup(key, h) != nullptr) return false;
        insert(key, h, value);
        return true;
    }

    V* find(const K& key) const {
        const Node* node = lookup(key, kv_hashtable_detail::keyHash(key));
        return node != nullptr ? node->value : nullptr;
    }

    // As find, with the key's own hash already made.
    V* find(const K& key, std::uint32_t hash) const {
        const Node* node = lookup(key, hash);
        return node != nullptr ? node->value : nullptr;
    }

    // The key's value, or the one make() gives, stored under it: one hash
    // and one walk of the chain for both. `hash` must be the key's own
    // (what the table would compute), which the caller may have made while
    // it built the key.
    template <typename Make>
    V* findOrPut(const K& key, std::uint32_t hash, Make&& make) {
        if (Node* node = lookup(key, hash)) return node->value;
        V* value = make();
        insert(key, hash, value);
        return value;
    }

    // As findOrPut, for a key not yet made: same(key) tells a stored key
    // equal to the one sought (whose hash is `hash`), and makeKey() makes
    // it, in the node itself, only when it is stored.
    template <typename Same, typename MakeKey, typename Make>
    V* findOrPutWith(std::uint32_t hash, Same&& same, MakeKey&& makeKey, Make&& make) {
        const std::uint32_t i = indexOf(hash);
        for (Node* node = buckets[i]; node != nullptr; node = node->next) {
            if (node->hash == hash && same(node->key)) return node->value;
        }
        V* value = make();
        void* block = NodeSource::allocate(sizeof(Node));
        try {
            buckets[i] = new (block) Node{hash, makeKey(), value, buckets[i]};
        } catch (...) {
            NodeSource::release(block, sizeof(Node));
            throw;
        }
        ++bucketCounts[i];
        ++memberCount;
        return value;
    }

    void remove(const K& key) {
        Node* node = unlink(key);
        if (node == nullptr) return;
        if (ownsValues) delete node->value;
        freeNode(node);
    }

    // Hands the value back without deleting it, whatever the ownership flag.
    V* findAndRemove(const K& key) {
        Node* node = unlink(key);
        if (node == nullptr) return nullptr;
        V* value = node->value;
        freeNode(node);
        return value;
    }

    // As findAndRemove, with the key's own hash already made (a key the
    // caller looks up often and hashed once).
    V* findAndRemove(const K& key, std::uint32_t hash) {
        Node* node = unlink(key, hash);
        if (node == nullptr) return nullptr;
        V* value = node->value;
        freeNode(node);
        return value;
    }

    // The argument, not the ownership flag, decides whether values die.
    void clear(std::uint8_t deleteValues) {
        // Every node is counted: an empty table has no chain to walk (a
        // message's tables are mostly empty when it ends).
        // The walk ends with the last member: a table of a few members in
        // many buckets (a message's named headers) is not walked to its end.
        if (memberCount == 0) return;
        std::int32_t left = memberCount;
        for (std::uint32_t i = 0; i < bucketCount && left > 0; ++i) {
            Node* node = buckets[i];
            if (node == nullptr) continue;
            while (node != nullptr) {
                Node* next = node->next;
                if (deleteValues) delete node->value;
                freeNode(node);
                node = next;
                --left;
            }
            buckets[i] = nullptr;
            bucketCounts[i] = 0;
        }
        memberCount = 0;
    }

    // Each node's key copy and value go to the callback before the node is
    // freed; the callback disposes of the value.
    void clearWithCallback(const ClearCallback& callback) {
        for (std::uint32_t i = 0; i < bucketCount; ++i) {
            Node* node = buckets[i];
            while (node != nullptr) {
                Node* next = node->next;
                if (callback) callback(&node->key, node->value);
                freeNode(node);
                node = next;
            }
            buckets[i] = nullptr;
            bucketCounts[i] = 0;
        }
        memberCount = 0;
    }

    static std::uint32_t bucketsFor(std::uint32_t expectedMembers) {
        const std::uint64_t n = (3ull * expectedMembers) / 2;
        return n == 0 ? 1u : static_cast<std::uint32_t>(n);
    }

    std::uint8_t ownsValues;
    std::uint32_t bucketCount;
    std::int32_t memberCount;
    Node** buckets;
    // Behind the chain heads, in the same allocation.
    std::int32_t* bucketCounts;

private:
    // A small table (a message's named headers, say) keeps its buckets in
    // the object itself: making one costs no heap call.
    static constexpr std::uint32_t kInlineBuckets = 16;
    Node* inlineBuckets_[kInlineBuckets];
    std::int32_t inlineCounts_[kInlineBuckets];

public:

private:
    // The chain heads and the per-bucket counts in one zeroed array (the
    // counts after the heads, which keep them aligned).
    static Node** newBuckets(std::uint32_t count) {
        const std::size_t bytes = count * (sizeof(Node*) + sizeof(std::int32_t));
        void* memory = ::operator new(bytes);
        std::memset(memory, 0, bytes);
        return static_cast<Node**>(memory);
    }

    static void freeNode(Node* node) {
        node->~Node();
        NodeSource::release(node, sizeof(Node));
    }

    std::uint32_t indexOf(std::uint32_t h) const { return h % bucketCount; }

    Node* lookup(const K& key, std::uint32_t h) const {
        for (Node* node = buckets[indexOf(h)]; node != nullptr; node = node->next) {
            if (node->hash == h && node->key == key) return node;
        }
        return nullptr;
    }

    void insert(const K& key, std::uint32_t h, V* value) {
        const std::uint32_t i = indexOf(h);
        void* block = NodeSource::allocate(sizeof(Node));
        try {
            buckets[i] = new (block) Node{h, key, value, buckets[i]};
        } catch (...) {
            NodeSource::release(block, sizeof(Node));
            throw;
        }
        ++bucketCounts[i];
        ++memberCount;
    }

    Node* unlink(const K& key) { return unlink(key, kv_hashtable_detail::keyHash(key)); }

    Node* unlink(const K& key, std::uint32_t h) {
        const std::uint32_t i = indexOf(h);
        for (Node** link = &buckets[i]; *link != nullptr; link = &(*link)->next) {
            Node* node = *link;
            if (node->hash == h && node->key == key) {
                *link = node->next;
                --bucketCounts[i];
                --memberCount;
                return node;
            }
        }
        return nullptr;
    }
};

#endif
