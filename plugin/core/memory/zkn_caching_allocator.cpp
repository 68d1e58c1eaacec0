// The caching allocator over one pool allocator.
#include "zkn/zkn_caching_allocator.h"

#include "zkn/zkn_assert.h"

// Forwards the allocator interface to one growing pool of variable-size blocks, which initialize()
// creates and the destructor gives up. The destructor collects before it deletes because
// zkn_allocator_delete() releases only the regions on the free list. A failed initialize() leaves
// m_pool null, and then there is nothing to delete.
ZKNCachingAllocator::~ZKNCachingAllocator() {
    if (m_pool == nullptr) return;
    zkn_allocator_gc(m_pool);
    unsigned long status = 0;
    zkn_allocator_delete(m_pool, &status);
    if (status != 0) zkn_assert_fail(__FILE__, __LINE__, "status == error_status_ok");
}

unsigned long ZKNCachingAllocator::initialize(uint32_t memory_type, uint32_t flags, const char* name,
                                              uint32_t initial_count, uint64_t block_size) {
    flags |= ZKN_ALLOC_VARIABLE | ZKN_ALLOC_GROW | ZKNMemDebug::instance.flags(memory_type);
    if (name != nullptr) flags |= ZKN_ALLOC_NAMED;
    unsigned long status = 0;
    zkn_allocator_new(flags, memory_type, name, block_size, initial_count, &m_pool, &status);
    return status;
}

void* ZKNCachingAllocator::do_allocate(uint64_t size) { return zkn_alloc_var(m_pool, size); }
void ZKNCachingAllocator::do_deallocate(void* block) { zkn_free(block); }
void* ZKNCachingAllocator::do_reallocate(void* block, uint64_t, uint64_t new_size) {
    return zkn_realloc_var(block, new_size);
}
// The length is ignored: the pool takes the size from the header in front of the block, so source
// must itself be a block of the pool functions.
void* ZKNCachingAllocator::do_duplicate(const void* source, uint64_t) {
    return zkn_alloc_dup(const_cast<void*>(source));
}

void ZKNCachingAllocator::garbageCollect() {
    if (m_pool != nullptr) zkn_allocator_gc(m_pool);
}
