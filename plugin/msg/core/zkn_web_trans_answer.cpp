// Names of the answer's codes and commands, and the reader of its layout.
#include "zkn/msg/zkn_web_trans_answer.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

const char* const kCodeNames[] = {"zkn_severe_error",
                                  "zkn_continue",
                                  "zkn_continue_uninteresting",
                                  "zkn_send_rsp_to_client",
                                  "zkn_send_default_rsp_to_client",
                                  "zkn_require_more_body_data",
                                  "zkn_max_proxy_rsp_code"};

const char* const kCmdNames[] = {
    "zkn_req_add_header", "zkn_req_set_header", "zkn_req_remove_header", "zkn_req_set_method",
    "zkn_req_set_uri", "zkn_req_set_version", "zkn_req_set_query", "zkn_req_set_body",
    "zkn_req_set_web_log_user", "zkn_req_get_body", "unassigned", "unassigned", "unassigned", "unassigned",
    "unassigned", "unassigned", "unassigned", "unassigned", "unassigned", "unassigned",
    "zkn_first_response_code", "zkn_rsp_add_header", "zkn_rsp_set_header", "zkn_rsp_remove_header",
    "zkn_rsp_set_response_code", "zkn_rsp_set_body", "zkn_rsp_set_body_from_file", "zkn_rsp_remove_cookie",
    "zkn_rsp_set_content_type", "zkn_rsp_req_client_cert", "zkn_rsp_set_keep_alive",
    "zkn_rsp_set_trace_level", "zkn_rsp_clear_existing_body", "zkn_rsp_req_wsa", "zkn_rsp_capture_rsp",
    "zkn_rsp_begin_new_rsp", "zkn_rsp_set_body_to_default", "zkn_rsp_set_response_sub_code",
    "zkn_rsp_urc_version", "zkn_max_proxy_rsp_cmd"};

}  // namespace

void ZKNWebTransAnswerBase::getRspCodeName(int code, ZKNStringRef* name) {
    name->set(code >= 0 && code < zkn_max_proxy_rsp_code ? kCodeNames[code] : "unknown");
}

void ZKNWebTransAnswerBase::getCmdName(int cmdID, ZKNStringRef* name) {
    name->set(cmdID >= 0 && cmdID < zkn_max_proxy_rsp_cmd ? kCmdNames[cmdID] : "unknown");
}

unsigned long ZKNWebTransAnswerIter::unmarshal(ZKNSharedMemIterator& reader, void*) {
    m_reader = &reader;
    m_walkStatus = 0;
    int32_t length = 0;
    unsigned char* data = nullptr;
    if (unsigned long st = nextElement(reader, &length, &data)) return st == DVZIC0519E ? st : DVZIC0517E;
    if (length < 8) return DVZIC0517E;
    int32_t header[2];
    memcpy(header, data, 8);
    // A code the plug-in does not know would be acted on like "continue".
    if (header[0] < 0 || header[0] >= zkn_max_proxy_rsp_code) return DVZIC0517E;
    m_rspCode.set(header[0]);
    m_numCmds.set(header[1]);
    return 0;
}

bool ZKNWebTransAnswerIter::next() { return nextTagged(m_reader, &m_cmdID, &m_data, &m_walkStatus); }

unsigned long ZKNWebTransAnswerIter::getCmdData(ZKNProxyIFMsgData* value) const { return decode(m_data, value); }
