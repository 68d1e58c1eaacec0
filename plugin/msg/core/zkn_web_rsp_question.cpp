#include "zkn/msg/zkn_web_rsp_question.h"

unsigned long ZKNWebRspQuestion::unmarshal(ZKNSharedMemIterator& reader, void*) {
    if (unsigned long st = readValue(reader, &m_http)) return st;
    if (unsigned long st = readValue(reader, &m_vhost)) return st;
    if (unsigned long st = readValue(reader, &m_session)) return st;
    return readValue(reader, &m_secure);
}

unsigned long ZKNWebRspQuestion::marshal(ZKNSharedMemAllocator& writer) {
    if (unsigned long st = writeValue(writer, m_http)) return st;
    if (unsigned long st = writeValue(writer, m_vhost)) return st;
    if (unsigned long st = writeValue(writer, m_session)) return st;
    return writeValue(writer, m_secure);
}
