/* The allocator every plug-in object is created over. A null allocator means
 * the C heap. Objects created over an allocator carry it in the word in front
 * of the object, so whoever deletes them needs no knowledge of it. */
#ifndef ZKN_ALLOCATOR_H
#define ZKN_ALLOCATOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <new>
#include <utility>

class ZKNAllocator {
public:
    virtual ~ZKNAllocator() = default;

    virtual void* do_allocate(uint64_t size) = 0;
    virtual void do_deallocate(void* block) = 0;
    virtual void* do_reallocate(void* block, uint64_t old_size, uint64_t new_size);
    virtual void* do_duplicate(const void* source, uint64_t length);

    static void* allocate(ZKNAllocator* allocator, uint64_t size);
    static void* reallocate(ZKNAllocator* allocator, void* block, uint64_t old_size,
                            uint64_t new_size);
    static void deallocate(ZKNAllocator* allocator, void* block);
    static void* duplicate(ZKNAllocator* allocator, const void* source, uint64_t length);
};

/* Base of every class created over an allocator: `new (allocator) T(...)`
 * yields null when the allocation fails, and `delete` returns the block to
 * the allocator recorded in front of the object. */
class ZKNAllocated {
public:
    static void* operator new(size_t size, ZKNAllocator* allocator) noexcept;
    static void operator delete(void* object, ZKNAllocator* allocator) noexcept;
    static void operator delete(void* object) noexcept;
    /* The allocator an object was created over (null: the C heap). */
    static ZKNAllocator* allocatorOf(const void* object) {
        return static_cast<ZKNAllocator* const*>(object)[-1];
    }
};

/* Creates a T over an allocator for classes that do not derive from
 * ZKNAllocated (plain values); released with zkn_delete_object. */
template <class T, class... Args>
T* zkn_new_object(ZKNAllocator* allocator, Args&&... args) {
    void* block = ZKNAllocator::allocate(allocator, sizeof(T) + sizeof(void*));
    if (block == nullptr) return nullptr;
    *static_cast<ZKNAllocator**>(block) = allocator;
    return ::new (static_cast<char*>(block) + sizeof(void*)) T(std::forward<Args>(args)...);
}

template <class T>
void zkn_delete_object(T* object) {
    if (object == nullptr) return;
    ZKNAllocator* allocator = ZKNAllocated::allocatorOf(object);
    object->~T();
    ZKNAllocator::deallocate(allocator, reinterpret_cast<char*>(object) - sizeof(void*));
}

extern "C" {
#else
typedef struct ZKNAllocator ZKNAllocator;
#endif

void* zkn_allocator_alloc(ZKNAllocator* allocator, uint64_t size);
void* zkn_allocator_realloc(ZKNAllocator* allocator, void* block, uint64_t old_size,
                            uint64_t new_size);
void zkn_allocator_free(ZKNAllocator* allocator, void* block);

#ifdef __cplusplus
}
#endif
#endif
