// Bounded access to a mapped region.
#include "zkn/proxyif/zkn_shared_mem.h"

#include <string.h>

#include "pic_msgs.h"

unsigned long ZKNSharedMem::read(int32_t offset, int32_t length, unsigned char** pointer) const {
    if (m_base == nullptr || !contains(offset, length)) return DVZIC0515E;
    *pointer = m_base + offset;
    return 0;
}

unsigned long ZKNSharedMem::read(int32_t offset, int32_t length, void* buffer) const {
    if (m_base == nullptr || !contains(offset, length)) return DVZIC0515E;
    memcpy(buffer, m_base + offset, static_cast<size_t>(length));
    return 0;
}

unsigned long ZKNSharedMem::write(int32_t offset, int32_t length, const void* buffer) {
    if (m_base == nullptr || !contains(offset, length)) return DVZIC0515E;
    memcpy(m_base + offset, buffer, static_cast<size_t>(length));
    return 0;
}
