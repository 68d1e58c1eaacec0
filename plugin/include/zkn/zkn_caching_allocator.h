/* The plug-in family's concrete allocator over one pool allocator, the pool
 * of such allocators kept ready for short-lived users, and the per-memory-
 * type choice of debugging aids. */
#ifndef ZKN_CACHING_ALLOCATOR_H
#define ZKN_CACHING_ALLOCATOR_H

#include <stdint.h>

#include <atomic>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_expiring_list.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_pool_allocator.h"
#include "zkn/zkn_strings.h"
#include "zkn/zkn_thread_slots.h"

class ZKNTrace;
class ZKNConfigMgr;

class ZKNCachingAllocator : public ZKNAllocator, public ZKNAllocated {
public:
    using ZKNAllocated::operator new;
    using ZKNAllocated::operator delete;

    ZKNCachingAllocator() = default;
    ~ZKNCachingAllocator() override;
    ZKNCachingAllocator(const ZKNCachingAllocator&) = delete;
    ZKNCachingAllocator& operator=(const ZKNCachingAllocator&) = delete;

    /* Creates the pool: variable, growing, named when a name is given, plus
     * the debugging flags of the memory type; the creation status. */
    unsigned long initialize(uint32_t memory_type, uint32_t flags, const char* name, uint32_t initial_count,
                             uint64_t block_size);
    void* do_allocate(uint64_t size) override;
    void do_deallocate(void* block) override;
    void* do_reallocate(void* block, uint64_t old_size, uint64_t new_size) override;
    /* Pool blocks only, as every caller passes: the copy has the block's
     * recorded size. */
    void* do_duplicate(const void* source, uint64_t length) override;
    /* Every block handed out returns to the pool at once. */
    void garbageCollect();
    zkn_allocator_t* pool() const { return m_pool; }

private:
    zkn_allocator_t* m_pool = nullptr;
};

/* Which memory types get guard pages and statistics. */
class ZKNMemDebug {
public:
    static ZKNMemDebug instance;

    /* The settings of stanza "debug" as values: names (or leading parts)
     * switched on and off, statistics, the statistics period (0: keep). */
    void configure(const ZKNList<ZKNString>& on, const ZKNList<ZKNString>& off, bool stats, uint32_t period);
    /* Reads stanza "debug" ("memory-on", "memory-off", "memory-stats",
     * "memory-stats-period") through the manager and configures from it;
     * 0 or the loading status (nothing configured then). */
    unsigned long initialize(ZKNConfigMgr* mgr);
    void info();
    uint32_t flags(uint32_t memory_type);
    void clear();
    ~ZKNMemDebug();

private:
    ZKNTrace* m_trace = nullptr;
    ZKNSet<ZKNString> m_on{nullptr, true, true};
    ZKNSet<ZKNString> m_off{nullptr, true, true};
    bool m_stats = false;
};

/* Caching allocators kept ready for short-lived users. Each thread parks
 * the allocator it returned last in a slot of its own and takes it back from
 * there, so that a thread serving one request after another reuses its own
 * allocator without a lock; the pool's shared list of parked allocators
 * (under its lock) holds the rest. For one thread this is the order of one
 * list: what it returned last, it gets first. An allocator may be returned
 * on another thread than the one that took it. When a thread ends, the
 * allocator in its slot joins the shared list. */
class ZKNCachingAllocatorPool {
public:
    ZKNCachingAllocatorPool();
    virtual ~ZKNCachingAllocatorPool();
    ZKNCachingAllocatorPool(const ZKNCachingAllocatorPool&) = delete;
    ZKNCachingAllocatorPool& operator=(const ZKNCachingAllocatorPool&) = delete;

    unsigned long initialize(uint32_t memory_type, uint32_t pool_size, uint32_t initial_count, uint64_t block_size,
                             uint32_t expiry_seconds);
    /* Parks count new allocators. */
    unsigned long initialize(uint32_t count);
    /* This thread's parked allocator, else the most recently parked one of
     * the shared list, else a new one; null on failure. */
    ZKNCachingAllocator* getAllocator();
    /* Empties the allocator in one step and parks it. */
    void returnAllocator(ZKNCachingAllocator* allocator);
    /* Parked allocators: the shared list's and those in threads' slots. */
    int parked() { return m_list.entries() + m_threads.held(); }

private:
    /* Onto the shared list (an allocator already emptied). */
    void parkShared(ZKNCachingAllocator* allocator);
    static void parkFromThread(void* pool, void* allocator);

    ZKNCachingAllocator m_own;
    ZKNExpiringList<ZKNCachingAllocator> m_list;
    uint32_t m_memory_type = 0;
    // Workers take allocators at once: each new one gets its own name.
    std::atomic<uint32_t> m_names{1};
    uint32_t m_initial_count = 0;
    uint64_t m_block_size = 0;
    // Each thread's last returned allocator; cut loose before the list goes.
    ZKNThreadSlots m_threads;
};

#endif
