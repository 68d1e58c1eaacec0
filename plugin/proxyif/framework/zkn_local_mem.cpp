#include "zkn/proxyif/zkn_local_mem.h"

#include <stdlib.h>

#include "pic_msgs.h"

unsigned long ZKNLocalMem::create(const char*, char, int32_t size) {
    if (size < 0) return DVZIC0515E;
    void* grown = realloc(m_base, size > 0 ? static_cast<size_t>(size) : 1);
    if (grown == nullptr) return DVZIC0012E;
    m_base = static_cast<unsigned char*>(grown);
    m_size = size;
    return 0;
}

unsigned long ZKNLocalMem::destroy() {
    free(m_base);
    m_base = nullptr;
    m_size = 0;
    return 0;
}
