// An allocator over the C heap that refuses on demand, for the paths that
// run out of memory.
#ifndef ZKN_TEST_FAILING_ALLOCATOR_H
#define ZKN_TEST_FAILING_ALLOCATOR_H

#include <stdlib.h>

#include "zkn/zkn_allocator.h"

class FailingAllocator : public ZKNAllocator {
public:
    void* do_allocate(uint64_t size) override {
        if (refuse()) return nullptr;
        ++live;
        return malloc(size);
    }
    void do_deallocate(void* block) override {
        if (block != nullptr) --live;
        free(block);
    }
    void* do_reallocate(void* block, uint64_t, uint64_t size) override {
        if (refuse()) return nullptr;
        if (block == nullptr) ++live;
        return realloc(block, size);
    }
    /* Refuses every request from the n-th on (0: the next one); -1 never. */
    void failFrom(int n) { countdown = n; }

    int live = 0;

private:
    bool refuse() {
        if (countdown < 0) return false;
        if (countdown == 0) return true;
        --countdown;
        return false;
    }
    int countdown = -1;
};

#endif
