// A test allocator over the C heap that counts its calls and can be told to
// refuse the next allocations.
#ifndef ZKN_TEST_COUNTING_ALLOCATOR_H
#define ZKN_TEST_COUNTING_ALLOCATOR_H

#include <stdlib.h>

#include "zkn/zkn_allocator.h"

class CountingAllocator : public ZKNAllocator {
public:
    void* do_allocate(uint64_t size) override {
        ++allocations;
        if (refuse > 0) {
            --refuse;
            return nullptr;
        }
        return malloc(size == 0 ? 1 : size);
    }
    void do_deallocate(void* block) override {
        ++deallocations;
        free(block);
    }
    int allocations = 0;
    int deallocations = 0;
    int refuse = 0;
};

#endif
