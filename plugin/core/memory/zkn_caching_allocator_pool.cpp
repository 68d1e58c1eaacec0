// Caching allocators kept ready for short-lived users: taken, used, emptied
// in one garbage collection and parked again, in the slot of the thread that
// returned it or on the shared list; parked ones of the shared list expire.
#include <stdio.h>

#include <new>

#include "zkn/zkn_caching_allocator.h"

namespace {
constexpr unsigned long kNoMemory = 0x35f0200c;
}

ZKNCachingAllocatorPool::ZKNCachingAllocatorPool() : m_list(true, &m_own), m_threads(&parkFromThread, this) {}

// The allocators threads still keep go with the pool, like the parked ones.
ZKNCachingAllocatorPool::~ZKNCachingAllocatorPool() {
    m_threads.drain([](void*, void* allocator) { delete static_cast<ZKNCachingAllocator*>(allocator); }, nullptr);
}

void ZKNCachingAllocatorPool::parkFromThread(void* pool, void* allocator) {
    static_cast<ZKNCachingAllocatorPool*>(pool)->parkShared(static_cast<ZKNCachingAllocator*>(allocator));
}

unsigned long ZKNCachingAllocatorPool::initialize(uint32_t memory_type, uint32_t pool_size, uint32_t initial_count,
                                                  uint64_t block_size, uint32_t expiry_seconds) {
    m_memory_type = memory_type;
    m_initial_count = initial_count;
    m_block_size = block_size;
    unsigned long st = m_own.initialize(memory_type, 0, nullptr, pool_size, 48);
    if (st != 0) return st;
    st = m_list.initialize(expiry_seconds, pool_size);
    if (st != 0) return st;
    return initialize(pool_size);
}

unsigned long ZKNCachingAllocatorPool::initialize(uint32_t count) {
    ZKNList<ZKNCachingAllocator> made(nullptr, false);
    unsigned long st = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ZKNCachingAllocator* a = getAllocator();
        if (a == nullptr) {
            st = kNoMemory;
            break;
        }
        made.append(a);
    }
    for (auto it = made.begin(); it.valid(); it.next()) returnAllocator(it.element());
    return st;
}

ZKNCachingAllocator* ZKNCachingAllocatorPool::getAllocator() {
    if (std::atomic<void*>* slot = m_threads.mine())
        if (void* mine = slot->exchange(nullptr, std::memory_order_acquire))
            return static_cast<ZKNCachingAllocator*>(mine);
    m_list.lock();
    ZKNExpiringListEntryBase* entry = m_list.remove();
    m_list.unlock();
    if (entry != nullptr) {
        auto* parked = static_cast<ZKNExpiringListEntry<ZKNCachingAllocator>*>(entry);
        ZKNCachingAllocator* a = parked->m_object;
        parked->m_object = nullptr;  // the entry goes, the allocator stays
        delete parked;
        return a;
    }
    auto* a = new (&m_own) ZKNCachingAllocator;
    if (a == nullptr) return nullptr;
    char name[16];
    snprintf(name, sizeof name, "%u", ++m_names);
    if (a->initialize(m_memory_type, ZKN_ALLOC_NO_LOCK, name, m_initial_count, m_block_size) != 0) {
        delete a;
        return nullptr;
    }
    return a;
}

void ZKNCachingAllocatorPool::returnAllocator(ZKNCachingAllocator* allocator) {
    allocator->garbageCollect();
    // The newest goes to this thread's slot; the one it held before, if
    // any, to the shared list.
    if (std::atomic<void*>* slot = m_threads.mine()) {
        allocator = static_cast<ZKNCachingAllocator*>(slot->exchange(allocator, std::memory_order_acq_rel));
        if (allocator == nullptr) return;
    }
    parkShared(allocator);
}

void ZKNCachingAllocatorPool::parkShared(ZKNCachingAllocator* allocator) {
    auto* entry = new (&m_own) ZKNExpiringListEntry<ZKNCachingAllocator>(allocator, m_list.ownsEntries());
    if (entry == nullptr) {
        delete allocator;
        return;
    }
    m_list.lock();
    m_list.add(entry);
    m_list.unlock();
}
