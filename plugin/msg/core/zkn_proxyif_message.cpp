// Element helpers shared by every message reader and writer.
#include "zkn/msg/zkn_proxyif_message.h"

#include "pic_msgs.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

unsigned long ZKNProxyIFMessage::nextElement(ZKNSharedMemIterator& reader, int32_t* length, unsigned char** data) {
    if (!reader.hasMoreElements()) return DVZIC0517E;
    return reader.getNextElement(length, data);
}

unsigned long ZKNProxyIFMessage::readValue(ZKNSharedMemIterator& reader, ZKNProxyIFMsgData* value) {
    int32_t length = 0;
    unsigned char* data = nullptr;
    if (unsigned long st = nextElement(reader, &length, &data)) return st;
    return value->unmarshal(data, length) < 0 ? DVZIC0517E : 0;
}

unsigned long ZKNProxyIFMessage::writeValue(ZKNSharedMemAllocator& writer, const ZKNProxyIFMsgData& value) {
    int needed = value.marshal(nullptr, 0);
    unsigned char* data = nullptr;
    if (unsigned long st = writer.allocate(needed, &data)) return st;
    value.marshal(data, needed);
    return 0;
}
