// The element reader. Elements follow one another without gaps, so a next
// offset other than the end of the element before it is refused: a peer
// cannot send the walk backwards or out of its region.
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"

unsigned long ZKNSharedMemIterator::initialize(ZKNSharedMem* segment, int32_t start, int32_t length) {
    m_segment = segment;
    m_start = start;
    m_length = length;
    m_current = -1;
    if (segment == nullptr || !segment->contains(start, length)) return DVZIC0515E;
    if (length > 0) m_current = start;
    return 0;
}

unsigned long ZKNSharedMemIterator::initialize(const ZKNSharedMemAllocator& writer) {
    return initialize(writer.segment(), writer.start(), writer.filled());
}

unsigned long ZKNSharedMemIterator::getNextElement(int32_t* length, unsigned char** data) {
    if (m_current < 0) {
        *length = 0;
        *data = nullptr;
        return 0;
    }
    int64_t remaining = static_cast<int64_t>(m_length) - (m_current - m_start) - 8;
    int32_t head[2];
    if (remaining < 0 || m_segment->read(m_current, 8, head) != 0) {
        m_current = -1;
        return DVZIC0519E;
    }
    int64_t len = head[0];
    int32_t next = head[1];
    int64_t padded = (len + 3) & ~int64_t{3};
    if (len < 0) {
        m_current = -1;
        return DVZIC0519E;
    }
    unsigned char* here = m_segment->base() + m_current + 8;
    if (remaining == len || (next == -1 && remaining == padded)) {
        *length = static_cast<int32_t>(len);
        *data = here;
        m_current = -1;
        return 0;
    }
    if (remaining > padded && next != -1 && next == m_current + 8 + padded) {
        *length = static_cast<int32_t>(len);
        *data = here;
        m_current = next;
        return 0;
    }
    m_current = -1;
    return DVZIC0519E;
}

unsigned long ZKNSharedMemIterator::copyRaw(ZKNSharedMem* target, int32_t* length, int32_t* start) const {
    *length = m_start + m_length;
    *start = m_start;
    if (target == nullptr) return 0;
    return target->write(0, *length, m_segment->base());
}
