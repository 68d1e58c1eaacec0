/* The plug-in's reader of the configuration answer: rebuilds the POST-URI
 * and flag tables, the cache settings and the virtual-host list. */
#ifndef ZKN_CONFIG_ANSWER_UNMARSHALLER_H
#define ZKN_CONFIG_ANSWER_UNMARSHALLER_H

#include "zkn/core/zkn_config_answer_targets.h"
#include "zkn/msg/zkn_config_answer_base.h"

class ZKNConfigAnswerUnmarshaller : public ZKNConfigAnswerBase {
public:
    /* The context is the core's ZKNConfigAnswerTargets. */
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0x35f02001UL; }
    bool next();
    int32_t getConfigID() const { return m_entryType; }
    int32_t getNumCmds() const { return m_count.get(); }
    unsigned long getConfigData(ZKNProxyIFMsgData* value) const;
    unsigned long getMoreData(ZKNProxyIFMsgData* value);
    unsigned long getVHostListData(ZKNPluginVirtualHostList* list);
    unsigned long getVHostData(ZKNPluginVirtualHostList* list);
    unsigned long getVHostPermMapData(ZKNPluginVirtualHost* host);

private:
    ZKNSharedMemIterator* m_reader = nullptr;
    int32_t m_entryType = -1;
    ZKNBuffer m_data;
    unsigned long m_walkStatus = 0;
};

using ZKNConfigAnswerFactory = ZKNProxyIFMsgFactoryT<ZKNConfigAnswerUnmarshaller, zkn_msg_config_answer>;

#endif
