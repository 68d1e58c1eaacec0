#include "zkn/msg/zkn_config_question.h"

#include "zkn/msg/zkn_proxyif_msg_data.h"

unsigned long ZKNConfigQuestion::unmarshal(ZKNSharedMemIterator& reader, void*) {
    ZKNProxyIFMsgInt kind;
    if (unsigned long st = readValue(reader, &kind)) return st;
    m_kind = kind.get();
    return 0;
}

unsigned long ZKNConfigQuestion::marshal(ZKNSharedMemAllocator& writer) {
    return writeValue(writer, ZKNProxyIFMsgInt(m_kind));
}
