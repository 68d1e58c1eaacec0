/* Memory for the plug-in's per-request objects from the request's pool:
 * nothing is freed one by one, everything goes with the request. */
#ifndef ZKN_APACHE20_REQ_ALLOCATOR_H
#define ZKN_APACHE20_REQ_ALLOCATOR_H

#include "httpd.h"
#include "zkn/zkn_allocator.h"

class ZKNApache20ReqAllocator : public ZKNAllocator {
public:
    explicit ZKNApache20ReqAllocator(request_rec* r) : m_req(r) {}
    void* do_allocate(uint64_t size) override;
    void do_deallocate(void*) override {}
    void* do_reallocate(void* block, uint64_t oldSize, uint64_t newSize) override;

private:
    request_rec* m_req;
};

#endif
