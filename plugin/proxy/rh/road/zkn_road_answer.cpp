#include "zkn_road_answer.h"

#include "kv/kv_svc.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn_road_svc.h"

void zkn_road_answer_failure(ZKNWebTransAnswerMarshaller* writer, unsigned long status, ZKNProxyIFMessage** answer) {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0280E, ZKNStatusText(status).c_str(),
               static_cast<unsigned>(status));
    ZKNProxyIFMsgInt code(500);
    const unsigned long added = writer->addCmd(zkn_rsp_set_response_code, &code);
    if (added != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0282E,
                   ZKNStatusText(added).c_str(), static_cast<unsigned>(added));
        writer->setRspCode(zkn_severe_error);
    }
    *answer = writer;
}

unsigned long zkn_road_handler_status(unsigned long status) {
    if (status != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0282E,
                   ZKNStatusText(status).c_str(), static_cast<unsigned>(status));
    return status;
}
