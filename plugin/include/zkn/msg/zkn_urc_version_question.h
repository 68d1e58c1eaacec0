/* Type 6: the plug-in's unprotected-resource-cache version. */
#ifndef ZKN_URC_VERSION_QUESTION_H
#define ZKN_URC_VERSION_QUESTION_H

#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/zkn_epoch_version.h"

/* Carries a single version value and supports both directions, so one class serves the asking and
   the answering side. */
class ZKNURCVersionQuestion : public ZKNProxyIFMessage {
public:
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int getType() const override { return zkn_msg_urc_version_req; }
    void setVersion(const ZKNEpochVersion* version);
    void getVersion(ZKNEpochVersion& version) const;
    /* The reference is good only while this question lives; a caller that needs the bytes longer
       must copy them. */
    const ZKNBuffer& versionBytes() const { return m_version.get(); }

private:
    ZKNProxyIFMsgBuffer m_version;
    unsigned char m_bytes[20] = {};
};

#endif
