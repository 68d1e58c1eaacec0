/* Walks a chain of elements in one region. The chain was written by the
 * peer: every length and next offset is checked against the region, and a
 * chain that leaves it or ends before its end gives 0x35f02207. */
#ifndef ZKN_SHARED_MEM_ITERATOR_H
#define ZKN_SHARED_MEM_ITERATOR_H

#include <stdint.h>

#include "zkn/proxyif/zkn_shared_mem.h"

class ZKNSharedMemAllocator;

class ZKNSharedMemIterator {
public:
    /* 0x35f02203 when the region itself leaves the segment. */
    unsigned long initialize(ZKNSharedMem* segment, int32_t start, int32_t length);
    unsigned long initialize(const ZKNSharedMemAllocator& writer);
    bool hasMoreElements() const { return m_current >= 0; }
    unsigned long getNextElement(int32_t* length, unsigned char** data);
    unsigned long copyRaw(ZKNSharedMem* target, int32_t* length, int32_t* start) const;

private:
    ZKNSharedMem* m_segment = nullptr;
    int32_t m_start = 0;
    int32_t m_length = 0;
    int32_t m_current = -1;
};

#endif
