/* The daemon's writer of the configuration answer. */
#ifndef ZKN_CONFIG_ANSWER_MARSHALLER_H
#define ZKN_CONFIG_ANSWER_MARSHALLER_H

#include "zkn/msg/zkn_config_answer_base.h"
#include "zkn/msg/zkn_codec_allocator.h"

class ZKNConfigAnswerMarshaller : public ZKNConfigAnswerBase {
    ZKN_CODEC_CLASS_ALLOCATOR

public:
    explicit ZKNConfigAnswerMarshaller(ZKNSharedMemAllocator* writer);
    unsigned long addConfigData(zkn_config_question_kind_e type, const ZKNProxyIFMsgData* value);
    unsigned long addData(const ZKNProxyIFMsgData* value);
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;

private:
    unsigned long append(const int32_t* type, const ZKNProxyIFMsgData* value);

    ZKNSharedMemAllocator* m_writer;
    unsigned char* m_header = nullptr;
};

#endif
