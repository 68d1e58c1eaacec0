/* The fuzz input as a region of exactly its own size, so that a read past
 * it is caught. */
#ifndef ZKN_PROXYIF_REGION_H
#define ZKN_PROXYIF_REGION_H

#include <string.h>

#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

struct FuzzRegion {
    ZKNLocalMem mem;
    ZKNSharedMemIterator reader;
    bool ok = false;
    FuzzRegion(const unsigned char* data, size_t size) {
        if (size > (1u << 20) || mem.create(nullptr, 0, static_cast<int32_t>(size)) != 0) return;
        if (size > 0) memcpy(mem.base(), data, size);
        ok = reader.initialize(&mem, 0, static_cast<int32_t>(size)) == 0;
    }
};

#endif
