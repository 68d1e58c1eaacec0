#include "server/kx_admin_server_list.h"

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "ytadmin.h"
#include "zfc/ZUTF8String.h"

void YTCmdResponse::addMessage(const std::string& text) { messages_.add(new ZUTF8String_7_0_0(text.c_str())); }

std::vector<std::string> YTCmdResponse::messages() const {
    std::vector<std::string> out;
    for (ZObject_7_0_0* o : messages_)
        if (const auto* s = dynamic_cast<const ZUTF8String_7_0_0*>(o)) out.emplace_back(s->getChars());
    return out;
}

namespace {

// The command protocol's server list: the names, or the response cleared
// with the API's messages.
void serverList(ytadmin_context* context, std::vector<std::string>& names, YTCmdResponse& response) {
    unsigned long count = 0;
    char** list = nullptr;
    ytadmin_response* said = nullptr;
    if (!ytadmin_server_list(context, &count, &list, &said)) {
        response.setSuccess(false);
        for (unsigned long i = 0; i < ytadmin_response_getcount(said); ++i)
            response.addMessage(ytadmin_response_getmessage(said, i));
    }
    ytadmin_free(said);
    for (unsigned long i = 0; i < count; ++i) {
        names.emplace_back(list[i]);
        ytadmin_free(list[i]);
    }
    ytadmin_free(list);
}

}  // namespace

unsigned long kx_admin_server_list(ytadmin_context* context, std::vector<std::string>& names) {
    YTCmdResponse response;
    serverList(context, names, response);
    if (!response.success()) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_notice, YTADMIN_SERVER_LIST_FAILED);
        return YTADMIN_SERVER_LIST_FAILED;
    }
    return 0;
}
