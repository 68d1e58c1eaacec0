// The allocator interface: the null-allocator rule, the default growth and
// duplication algorithms, and the object-allocation convention.
#include "zkn/zkn_allocator.h"

#include <stdlib.h>
#include <string.h>

// Routes each request to the given allocator's do_ method or, when the allocator is null, to the C
// heap. The static methods make that choice and the C functions at the end pass straight through
// to them, so a block must be resized and freed with the allocator it came from. Objects carry
// that allocator in a hidden word in front of them, which lets operator delete find it again. The
// default growth gets the new block before it gives up the old one, so a failure returns null and
// leaves the old block valid.
void* ZKNAllocator::do_reallocate(void* block, uint64_t old_size, uint64_t new_size) {
    if (new_size == 0) {
        if (old_size != 0) {
            do_deallocate(block);
            return nullptr;
        }
        return do_allocate(0);
    }
    if (old_size == 0 || block == nullptr) return do_allocate(new_size);
    // A block already large enough is never moved.
    if (new_size <= old_size) return block;
    void* grown = do_allocate(new_size);
    if (grown == nullptr) return nullptr;
    memcpy(grown, block, old_size);
    do_deallocate(block);
    return grown;
}

void* ZKNAllocator::do_duplicate(const void* source, uint64_t length) {
    if (length == 0) return nullptr;
    void* copy = do_allocate(length);
    if (copy != nullptr) memcpy(copy, source, length);
    return copy;
}

void* ZKNAllocator::allocate(ZKNAllocator* allocator, uint64_t size) {
    return allocator != nullptr ? allocator->do_allocate(size) : malloc(size);
}

// The old size matters only to an allocator object; realloc() knows the size of its own blocks.
void* ZKNAllocator::reallocate(ZKNAllocator* allocator, void* block, uint64_t old_size,
                               uint64_t new_size) {
    return allocator != nullptr ? allocator->do_reallocate(block, old_size, new_size)
                                : realloc(block, new_size);
}

void ZKNAllocator::deallocate(ZKNAllocator* allocator, void* block) {
    if (allocator != nullptr)
        allocator->do_deallocate(block);
    else
        free(block);
}

void* ZKNAllocator::duplicate(ZKNAllocator* allocator, const void* source, uint64_t length) {
    if (allocator != nullptr) return allocator->do_duplicate(source, length);
    // A zero length yields whatever malloc(0) returns here, while do_duplicate() returns null for
    // it.
    void* copy = malloc(length);
    if (copy != nullptr && length != 0) memcpy(copy, source, length);
    return copy;
}

// With 8-byte pointers a 24-byte object takes a 32-byte block: the allocator in bytes 0 to 7, the
// object from byte 8. Being noexcept, a null result makes the new expression yield null without
// running the constructor.
void* ZKNAllocated::operator new(size_t size, ZKNAllocator* allocator) noexcept {
    void* block = ZKNAllocator::allocate(allocator, size + sizeof(void*));
    if (block == nullptr) return nullptr;
    *static_cast<ZKNAllocator**>(block) = allocator;
    return static_cast<char*>(block) + sizeof(void*);
}

// Called only when a constructor throws after the placement form succeeded.
void ZKNAllocated::operator delete(void* object, ZKNAllocator*) noexcept {
    operator delete(object);
}

void ZKNAllocated::operator delete(void* object) noexcept {
    if (object == nullptr) return;
    ZKNAllocator* allocator = allocatorOf(object);
    ZKNAllocator::deallocate(allocator, static_cast<char*>(object) - sizeof(void*));
}

extern "C" {

void* zkn_allocator_alloc(ZKNAllocator* allocator, uint64_t size) {
    return ZKNAllocator::allocate(allocator, size);
}

void* zkn_allocator_realloc(ZKNAllocator* allocator, void* block, uint64_t old_size,
                            uint64_t new_size) {
    return ZKNAllocator::reallocate(allocator, block, old_size, new_size);
}

void zkn_allocator_free(ZKNAllocator* allocator, void* block) {
    ZKNAllocator::deallocate(allocator, block);
}

}  // extern "C"
