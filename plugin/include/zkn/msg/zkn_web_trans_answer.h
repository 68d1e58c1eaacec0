/* Type 3: the daemon's answer to a web request or a captured response: a
 * response code and an ordered list of commands, and the reader that walks
 * them. Names of codes and commands serve trace lines; values the peer
 * wrote outside the tables are named "unknown", never asserted. */
#ifndef ZKN_WEB_TRANS_ANSWER_H
#define ZKN_WEB_TRANS_ANSWER_H

#include "zkn/model/zkn_proxy_rsp_code.h"
#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"

enum zkn_proxy_rsp_cmds_e {
    zkn_req_add_header = 0,
    zkn_req_set_header = 1,
    zkn_req_remove_header = 2,
    zkn_req_set_method = 3,
    zkn_req_set_uri = 4,
    zkn_req_set_version = 5,
    zkn_req_set_query = 6,
    zkn_req_set_body = 7,
    zkn_req_set_web_log_user = 8,
    zkn_req_get_body = 9,
    zkn_first_response_code = 20,
    zkn_rsp_add_header = 21,
    zkn_rsp_set_header = 22,
    zkn_rsp_remove_header = 23,
    zkn_rsp_set_response_code = 24,
    zkn_rsp_set_body = 25,
    zkn_rsp_set_body_from_file = 26,
    zkn_rsp_remove_cookie = 27,
    zkn_rsp_set_content_type = 28,
    zkn_rsp_req_client_cert = 29,
    zkn_rsp_set_keep_alive = 30,
    zkn_rsp_set_trace_level = 31,
    zkn_rsp_clear_existing_body = 32,
    zkn_rsp_req_wsa = 33,
    zkn_rsp_capture_rsp = 34,
    zkn_rsp_begin_new_rsp = 35,
    zkn_rsp_set_body_to_default = 36,
    zkn_rsp_set_response_sub_code = 37,
    zkn_rsp_urc_version = 38,
    zkn_max_proxy_rsp_cmd = 39
};

class ZKNWebTransAnswerBase : public ZKNProxyIFMessage {
public:
    unsigned long unmarshal(ZKNSharedMemIterator&, void*) override { return 0; }
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0; }
    int getType() const override { return zkn_msg_web_trans_answer; }

    static void getRspCodeName(int code, ZKNStringRef* name);
    static void getCmdName(int cmdID, ZKNStringRef* name);

protected:
    ZKNProxyIFMsgInt m_rspCode;
    ZKNProxyIFMsgInt m_numCmds;
};

class ZKNWebTransAnswerIter : public ZKNWebTransAnswerBase {
public:
    /* Reads the header: 0x35f02205 without one or with a code outside 0-5. */
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0x35f02001UL; }
    bool next();
    /* The status that ended the walk early (0 at the chain's end). */
    unsigned long walkStatus() const { return m_walkStatus; }
    int32_t getCmdID() const { return m_cmdID; }
    int32_t getRspCode() const { return m_rspCode.get(); }
    int32_t getNumCmds() const { return m_numCmds.get(); }
    /* 0x35f02205 when the data does not hold the value. */
    unsigned long getCmdData(ZKNProxyIFMsgData* value) const;
    void getRawCmdData(ZKNBuffer* out) const { out->set(m_data); }

protected:
    ZKNSharedMemIterator* m_reader = nullptr;
    int32_t m_cmdID = -1;
    ZKNBuffer m_data;
    unsigned long m_walkStatus = 0;
};

#endif
