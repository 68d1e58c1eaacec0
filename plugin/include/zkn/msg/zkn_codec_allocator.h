/* The class allocator of one of the daemon's interface message codecs: a
 * caching allocator sized for one object of the class and labelled (as its
 * memory type) with the class's own message id. Each class counts the users
 * that registered; the first one makes the allocator, which then stays for
 * the life of the process, so that an object freed late never finds its
 * pool gone. Objects made while no user has registered come from the C heap;
 * every block remembers where it came from. */
#ifndef ZKN_CODEC_ALLOCATOR_H
#define ZKN_CODEC_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <new>

class ZKNAllocator;
class ZKNCachingAllocator;

class ZKNCodecAllocator {
public:
    ZKNCodecAllocator(uint32_t memoryType, uint64_t objectSize) : m_memoryType(memoryType), m_objectSize(objectSize) {}
    ZKNCodecAllocator(const ZKNCodecAllocator&) = delete;
    ZKNCodecAllocator& operator=(const ZKNCodecAllocator&) = delete;

    /* One more user; the first makes the allocator: 0, or its creation
     * status (the count is then unchanged). */
    unsigned long addUser();
    void removeUser();
    int users() const;
    /* The allocator, or null while none was made. */
    ZKNCachingAllocator* allocator() const { return m_allocator.load(std::memory_order_acquire); }
    uint32_t memoryType() const { return m_memoryType; }

    /* A block for an object of `size` bytes (null when memory is out). */
    void* allocateObject(size_t size) noexcept;
    static void releaseObject(void* object) noexcept;
    /* The allocator an object came from (null: the C heap). */
    static ZKNAllocator* ownerOf(const void* object);

private:
    const uint32_t m_memoryType;
    const uint64_t m_objectSize;
    mutable std::mutex m_mutex;
    int m_users = 0;
    std::atomic<ZKNCachingAllocator*> m_allocator{nullptr};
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
