/* The daemon's writer of the web-transaction answer: the header element is
 * reserved first and filled by marshal; commands follow in the order the
 * daemon's request objects append them. Trace lines under
 * "kvsarnik.proxy-cmd" never show bodies, credentials, cookies or session
 * ids. */
#ifndef ZKN_WEB_TRANS_ANSWER_MARSHALLER_H
#define ZKN_WEB_TRANS_ANSWER_MARSHALLER_H

#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/msg/zkn_codec_allocator.h"

class ZKNTrace;

class ZKNWebTransAnswerMarshaller : public ZKNWebTransAnswerBase {
    ZKN_CODEC_CLASS_ALLOCATOR

public:
    explicit ZKNWebTransAnswerMarshaller(ZKNSharedMemAllocator* writer);
    void reset();
    void setRspCode(zkn_proxy_rsp_code_e code);
    unsigned long addCmd(zkn_proxy_rsp_cmds_e cmd, const ZKNProxyIFMsgData* data);
    unsigned long addRawCmd(zkn_proxy_rsp_cmds_e cmd, const ZKNBuffer* data);
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int32_t getNumCmds() const { return m_numCmds.get(); }
    /* The buffer writer the answer goes into. */
    ZKNSharedMemAllocator* getWriter() const { return m_writer; }
    static ZKNTrace* trace();

private:
    ZKNSharedMemAllocator* m_writer;
    unsigned char* m_header = nullptr;
};

#endif
