#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_req_allocator.h"

#include <string.h>

#include "apr_pools.h"

void* ZKNApache20ReqAllocator::do_allocate(uint64_t size) {
    return apr_palloc(m_req->pool, static_cast<apr_size_t>(size == 0 ? 1 : size));
}

void* ZKNApache20ReqAllocator::do_reallocate(void* block, uint64_t oldSize, uint64_t newSize) {
    void* grown = do_allocate(newSize);
    if (grown != nullptr && block != nullptr)
        memcpy(grown, block, static_cast<size_t>(oldSize < newSize ? oldSize : newSize));
    return grown;
}
