/* The session cache of a session module: sessions keyed by what names them
 * in a request (a cookie or header value, a TLS session identifier, a
 * number), spread over a fixed number of buckets. Each bucket is a
 * most-recently-used queue with a fixed capacity, eviction of its least
 * recently used entry, spare entry containers, and a time-out sweep that
 * ends idle and over-age sessions. Sessions found are handed out locked and
 * referenced through the request's session reference. */
#ifndef ZKN_MODULE_SESSION_CACHE_H
#define ZKN_MODULE_SESSION_CACHE_H

#include <stdint.h>

#include <shared_mutex>
#include <mutex>

#include "zkn/zkn_buffer.h"
#include "zkn/zkn_strings.h"

class ZKNCachingAllocator;
class ZKNConfigMgr;
class ZKNSession;
class ZKNSessionRef;
class ZKNTrace;

/* ---- keys ---- */

class ZKNSessionKey {
public:
    ZKNSessionKey() = default;
    ZKNSessionKey(const ZKNSessionKey&) = delete;
    ZKNSessionKey& operator=(const ZKNSessionKey&) = delete;
    virtual ~ZKNSessionKey() = default;
    /* Destroys the key and returns it to its allocator. */
    virtual void deleteMe() = 0;
    /* 0 equal, negative less, positive greater. Keys of one cache are of one
     * class. */
    virtual int compare(const ZKNSessionKey* other) const = 0;
    virtual uint32_t hash() const = 0;
};

/* Each key class has a process-wide caching allocator taken and dropped by
 * reference (one per virtual host of the module manager); keys come from the
 * heap while it does not exist. */
#define ZKN_SESSION_KEY_ALLOCATOR_DECL                                    \
public:                                                                   \
    static ZKNCachingAllocator* m_allocator;                              \
    static int m_allocatorReferences;                                     \
    /* The first reference creates the allocator: 0 or a status. */       \
    static uint32_t addAllocatorReference();                              \
    /* The last reference destroys it. */                                 \
    static void dropAllocatorReference();                                 \
    static void* operator new(size_t size) noexcept;                      \
    static void operator delete(void* block) noexcept;

class ZKNIntSessionKey : public ZKNSessionKey {
    ZKN_SESSION_KEY_ALLOCATOR_DECL
public:
    explicit ZKNIntSessionKey(unsigned int value = 0) : m_value(value) {}
    void deleteMe() override { delete this; }
    int compare(const ZKNSessionKey* other) const override;
    uint32_t hash() const override { return m_value; }
    void set(unsigned int value) { m_value = value; }
    unsigned int get() const { return m_value; }

private:
    unsigned int m_value;
};

class ZKNBufferSessionKey : public ZKNSessionKey {
    ZKN_SESSION_KEY_ALLOCATOR_DECL
public:
    static constexpr int c_maxLength = 128;
    ZKNBufferSessionKey() = default;
    void deleteMe() override { delete this; }
    int compare(const ZKNSessionKey* other) const override;
    uint32_t hash() const override { return m_view.hash(); }
    /* copy: the bytes are copied into the key; more than 128 are refused
     * with 0x35f02035 and the key stays as it was. Without copy the key
     * views the caller's bytes (for one look-up). */
    uint32_t set(const ZKNBuffer& buffer, bool copy);
    const ZKNBuffer& get() const { return m_view; }

private:
    unsigned char m_bytes[c_maxLength] = {};
    int m_length = 0;
    ZKNBuffer m_view;
};

class ZKNStringSessionKey : public ZKNSessionKey {
    ZKN_SESSION_KEY_ALLOCATOR_DECL
public:
    ZKNStringSessionKey() = default;
    void deleteMe() override { delete this; }
    int compare(const ZKNSessionKey* other) const override;
    uint32_t hash() const override;
    /* copy: the key owns a copy of the text (0x35f0200c when it cannot get
     * the memory; the key is then empty). Without copy it refers to the
     * caller's text (for one look-up). */
    uint32_t set(const ZKNStringRef& text, bool copy);
    /* A terminated text (null when no memory for the copy). */
    const char* get();
    const ZKNStringRef& ref() const { return m_ref; }

private:
    ZKNString m_owned;
    ZKNStringRef m_ref;
    mutable uint32_t m_hash = 0;
    mutable bool m_hashValid = false;
};

#undef ZKN_SESSION_KEY_ALLOCATOR_DECL

/* ---- the queue of one bucket ---- */

/* The queue keeps its entries in most-recently-used order, which decides
 * eviction; beside the order it keeps an index of the keys on that list, so
 * that finding a key costs about the same however full the bucket is. Every
 * look-up writes its bucket's lock: the buckets of a cache lie side by side,
 * so each one starts a cache line of its own. */

class alignas(64) ZKNSessionMRUQueue {
public:
    ZKNSessionMRUQueue() = default;
    ZKNSessionMRUQueue(const ZKNSessionMRUQueue&) = delete;
    ZKNSessionMRUQueue& operator=(const ZKNSessionMRUQueue&) = delete;
    virtual ~ZKNSessionMRUQueue();

    uint32_t initialize(ZKNTrace* trace, int capacity, int freeBlock);
    uint32_t put(ZKNSessionKey* key, ZKNSession* session);
    uint32_t get(ZKNSessionKey* key, ZKNSessionRef* sessionRef);
    uint32_t remove(ZKNSessionKey* key, bool* restored);
    bool contains(ZKNSessionKey* key);
    uint32_t clear();
    uint32_t checkTimeouts(long now);
    uint32_t shutdown();

    /* For tests and statistics. */
    int count();
    int inUseCount();
    int spareCount();
    int capacity() const { return m_capacity; }

    struct Entry;

private:
    Entry* find(ZKNSessionKey* key) const;
    Entry* findReferenced(ZKNSessionKey* key, ZKNSession** session, bool* settled = nullptr);
    void unlink(Entry* e);
    void pushHead(Entry* e);
    void pushInUse(Entry* e);
    void unlinkInUse(Entry* e);
    void removeEntry(Entry* e, Entry** toDelete);
    void recycle(Entry* e);
    bool refill();
    void indexInsert(Entry* e);
    void indexErase(Entry* e);
    void indexGrow();
    uint32_t slotOf(uint32_t hash) const;

    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    Entry* m_freeHead = nullptr;
    int m_spares = 0;
    int m_spareLimit = 0;
    int m_freeBlock = 0;
    std::shared_mutex m_queueLock;
    std::mutex m_freeLock;
    ZKNTrace* m_trace = nullptr;
    Entry* m_inUse = nullptr;
    int m_inUseCount = 0;
    // Chains of the entries on the MRU list by key hash; each chain in the
    // list's own order, so the first match is the one the list walk finds.
    Entry** m_index = nullptr;
    uint32_t m_indexBits = 0;
};

/* ---- the cache ---- */

class ZKNSessionCache {
public:
    ZKNSessionCache() = default;
    ZKNSessionCache(const ZKNSessionCache&) = delete;
    ZKNSessionCache& operator=(const ZKNSessionCache&) = delete;
    virtual ~ZKNSessionCache();

    /* Reads "max-entries", "timeout" and "inactive-timeout" from the stanza
     * "<instance>:<virtual host>", then from "sessions"; each one missing is
     * logged (DVZIC0400E) and gives 0x35f020d8. Then initialize. */
    uint32_t initializeFromConfig(ZKNConfigMgr* config, ZKNTrace* trace, const char* instanceName,
                                  const char* vhostName, int bucketCount, int freeBlock);
    uint32_t initialize(ZKNTrace* trace, int idleLimit, int lifetimeLimit, int bucketCount, int maxEntries,
                        int freeBlock);
    /* Stores a session that nothing references yet, or that the calling
     * request holds locked and referenced (as an authentication leaves it in
     * the request's reference); either way it stays locked and referenced
     * once for the request that stored it. */
    uint32_t put(ZKNSessionKey* key, ZKNSession* session);
    /* 0 with the session locked in sessionRef, or 0x35f02180. */
    uint32_t get(ZKNSessionKey* key, ZKNSessionRef* sessionRef);
    uint32_t remove(ZKNSessionKey* key, bool* restored);
    bool contains(ZKNSessionKey* key);
    uint32_t clear();
    uint32_t checkTimeouts(long now);
    void resetTimeouts(ZKNSession* session);
    uint32_t shutdown();

    int bucketCount() const { return m_bucketCount; }
    ZKNSessionMRUQueue* bucket(int i) { return &m_buckets[i]; }
    ZKNSessionMRUQueue* bucketOf(const ZKNSessionKey* key);
    int idleLimit() const { return m_idleLimit; }
    int lifetimeLimit() const { return m_lifetimeLimit; }

private:
    ZKNSessionMRUQueue* m_buckets = nullptr;
    int m_idleLimit = 0;
    int m_lifetimeLimit = 0;
    int m_bucketCount = 0;
    ZKNTrace* m_trace = nullptr;
};

#endif
