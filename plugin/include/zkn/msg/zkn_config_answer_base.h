/* Type 4: the daemon's answer to a configuration question: a header with
 * the entry count, entry elements (type and value) and follow-on elements
 * that belong to the entry before them. */
#ifndef ZKN_CONFIG_ANSWER_BASE_H
#define ZKN_CONFIG_ANSWER_BASE_H

#include "zkn/msg/zkn_config_kind.h"
#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"

class ZKNConfigAnswerBase : public ZKNProxyIFMessage {
public:
    unsigned long unmarshal(ZKNSharedMemIterator&, void*) override { return 0; }
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0; }
    int getType() const override { return zkn_msg_config_answer; }

protected:
    ZKNProxyIFMsgInt m_count;
};

#endif
