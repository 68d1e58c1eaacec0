// The element writer.
#include "zkn/proxyif/zkn_shared_mem_allocator.h"

#include "pic_msgs.h"

void ZKNSharedMemAllocator::initialize(ZKNSharedMem* segment, int32_t start, int32_t size) {
    m_segment = segment;
    m_start = start;
    m_size = size;
    reset();
}

void ZKNSharedMemAllocator::reset() {
    m_last = -1;
    m_current = m_start;
}

unsigned long ZKNSharedMemAllocator::allocate(int32_t length, unsigned char** data) {
    if (m_segment == nullptr || length < 0) return DVZIC0012E;
    int64_t free = static_cast<int64_t>(m_size) - (m_current - m_start) - 8;
    int64_t needed = (static_cast<int64_t>(length) + 3) & ~int64_t{3};
    if (free < needed || !m_segment->contains(m_current, 8 + needed)) return DVZIC0012E;
    unsigned char* base = m_segment->base();
    if (m_last >= 0) {
        int32_t next = m_current;
        __builtin_memcpy(base + m_last + 4, &next, 4);
    }
    int32_t head[2] = {length, -1};
    __builtin_memcpy(base + m_current, head, 8);
    m_last = m_current;
    *data = base + m_current + 8;
    m_current += static_cast<int32_t>(8 + needed);
    return 0;
}
