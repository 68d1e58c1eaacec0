/* Type 2: which part of the daemon's configuration the plug-in asks for. */
#ifndef ZKN_CONFIG_QUESTION_H
#define ZKN_CONFIG_QUESTION_H

#include "zkn/msg/zkn_proxyif_message.h"

enum zkn_config_req_msg_type_e {
    retrievePostURIs = 0,
    retrieveConfigFlags = 1,
    retrieveURCConfig = 2,
    retrieveVirtualHostInfo = 3
};

class ZKNConfigQuestion : public ZKNProxyIFMessage {
public:
    explicit ZKNConfigQuestion(int kind = retrievePostURIs) : m_kind(kind) {}
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int getType() const override { return zkn_msg_config_req; }
    int getKind() const { return m_kind; }

private:
    int32_t m_kind;
};

#endif
