#include "zkn/msg/zkn_error_message.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

unsigned long ZKNErrorMessage::unmarshal(ZKNSharedMemIterator& reader, void*) {
    int32_t length = 0;
    unsigned char* data = nullptr;
    if (unsigned long st = nextElement(reader, &length, &data)) return st;
    if (length < 4) return DVZIC0517E;
    memcpy(&m_status, data, 4);
    return 0;
}

unsigned long ZKNErrorMessage::marshal(ZKNSharedMemAllocator& writer) {
    unsigned char* data = nullptr;
    if (unsigned long st = writer.allocate(4, &data)) return st;
    memcpy(data, &m_status, 4);
    return 0;
}
