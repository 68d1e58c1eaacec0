/* The class allocator of one of the daemon's interface message codecs:
 * caching allocators sized for one object of the class and labelled (as
 * their memory type) with the class's own message id. Each class counts the
 * users that registered; the first one makes the first allocator. Every
 * interface worker makes and frees codec objects for every question, so
 * each thread takes its objects from an allocator of its own, made (or
 * taken over from a thread that ended) on its first object; the allocators
 * keep their lock, since an object may be freed on another thread, and it
 * then goes back to the allocator it came from. The allocators stay for the
 * life of the process, so that an object freed late never finds its pool
 * gone. While the memory type has debugging aids or statistics switched on,
 * the class keeps to its first allocator alone, so that its guards and
 * figures stay whole. Objects made while no user has registered come from
 * the C heap; every block remembers where it came from. */
#ifndef ZKN_CODEC_ALLOCATOR_H
#define ZKN_CODEC_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "zkn/zkn_thread_slots.h"

class ZKNAllocator;
class ZKNCachingAllocator;

class ZKNCodecAllocator {
public:
    ZKNCodecAllocator(uint32_t memoryType, uint64_t objectSize)
        : m_memoryType(memoryType), m_objectSize(objectSize), m_threads(&takeOver, this) {}
    ZKNCodecAllocator(const ZKNCodecAllocator&) = delete;
    ZKNCodecAllocator& operator=(const ZKNCodecAllocator&) = delete;

    /* One more user; the first makes the allocator: 0, or its creation
     * status (the count is then unchanged). */
    unsigned long addUser();
    void removeUser();
    int users() const;
    /* The calling thread's allocator (made or taken over now if the thread
     * has none yet), or null while no user has registered. */
    ZKNCachingAllocator* allocator();
    /* The allocators made so far. */
    int allocators() const;
    uint32_t memoryType() const { return m_memoryType; }

    /* A block for an object of `size` bytes (null when memory is out). */
    void* allocateObject(size_t size) noexcept;
    static void releaseObject(void* object) noexcept;
    /* The allocator an object came from (null: the C heap). */
    static ZKNAllocator* ownerOf(const void* object);

private:
    /* A new allocator of the class, or null (creation status in *status). */
    ZKNCachingAllocator* make(unsigned long* status);
    /* An ended thread's allocator, for the next thread without one. */
    static void takeOver(void* self, void* allocator);

    const uint32_t m_memoryType;
    const uint64_t m_objectSize;
    mutable std::mutex m_mutex;
    int m_users = 0;
    // The first allocator; set once, never cleared.
    std::atomic<ZKNCachingAllocator*> m_first{nullptr};
    bool m_shared = false;  // debugging: the first allocator serves every thread
    int m_made = 0;
    std::vector<ZKNCachingAllocator*> m_spare;  // of threads that ended (m_mutex)
    ZKNThreadSlots m_threads;
};

/* Declares, inside a codec class, its class allocator and the operators
 * that take its objects from it. */
#define ZKN_CODEC_CLASS_ALLOCATOR                                                                   \
public:                                                                                             \
    static ZKNCodecAllocator& classAllocator();                                                     \
    static void* operator new(size_t size) {                                                        \
        void* block = classAllocator().allocateObject(size);                                        \
        if (block == nullptr) throw std::bad_alloc();                                               \
        return block;                                                                               \
    }                                                                                               \
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {                        \
        return classAllocator().allocateObject(size);                                               \
    }                                                                                               \
    static void operator delete(void* object) noexcept { ZKNCodecAllocator::releaseObject(object); } \
    static void operator delete(void* object, const std::nothrow_t&) noexcept {                     \
        ZKNCodecAllocator::releaseObject(object);                                                   \
    }

#endif
