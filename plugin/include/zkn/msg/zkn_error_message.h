/* Type 0: the daemon's answer when it cannot answer a question. */
#ifndef ZKN_ERROR_MESSAGE_H
#define ZKN_ERROR_MESSAGE_H

#include "zkn/msg/zkn_proxyif_message.h"

class ZKNErrorMessage : public ZKNProxyIFMessage {
public:
    explicit ZKNErrorMessage(uint32_t status = 0) : m_status(status) {}
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int getType() const override { return zkn_msg_error; }
    uint32_t getStatus() const { return m_status; }
    void setStatus(uint32_t status) { m_status = status; }

private:
    uint32_t m_status;
};

using ZKNErrorMessageFactory = ZKNProxyIFMsgFactoryT<ZKNErrorMessage, zkn_msg_error>;

#endif
