/* Writes a chain of elements into one region of a segment: a 32-bit length,
 * a 32-bit next offset (-1 in the last) and the data padded to 4 bytes. */
#ifndef ZKN_SHARED_MEM_ALLOCATOR_H
#define ZKN_SHARED_MEM_ALLOCATOR_H

#include <stdint.h>

#include "zkn/proxyif/zkn_shared_mem.h"

class ZKNSharedMemAllocator {
public:
    void initialize(ZKNSharedMem* segment, int32_t start, int32_t size);
    void reset();
    /* 0x35f0200c when the region cannot take 8 + length rounded up to 4. */
    unsigned long allocate(int32_t length, unsigned char** data);
    ZKNSharedMem* segment() const { return m_segment; }
    int32_t start() const { return m_start; }
    int32_t current() const { return m_current; }
    int32_t filled() const { return m_current - m_start; }

private:
    ZKNSharedMem* m_segment = nullptr;
    int32_t m_last = -1;
    int32_t m_size = 0;
    int32_t m_start = 0;
    int32_t m_current = 0;
};

#endif
