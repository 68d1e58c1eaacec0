// Element helpers shared by every message reader and writer.
#include "zkn/msg/zkn_proxyif_message.h"

#include <string.h>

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

bool ZKNProxyIFMessage::nextTagged(ZKNSharedMemIterator* reader, int32_t* tag, ZKNBuffer* data,
                                   unsigned long* status) {
    if (reader == nullptr || !reader->hasMoreElements()) return false;
    int32_t length = 0;
    unsigned char* bytes = nullptr;
    unsigned long st = reader->getNextElement(&length, &bytes);
    if (st != 0 || length < 4) {
        *status = st != 0 ? st : DVZIC0517E;
        return false;
    }
    memcpy(tag, bytes, 4);
    data->set(bytes + 4, length - 4);
    return true;
}

unsigned long ZKNProxyIFMessage::decode(const ZKNBuffer& data, ZKNProxyIFMsgData* value) {
    return value->unmarshal(data.getData(), data.getLen()) < 0 ? DVZIC0517E : 0;
}
