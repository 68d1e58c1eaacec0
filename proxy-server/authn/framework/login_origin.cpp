#include "authn/login_origin.h"

#include <string_view>
#include <vector>

#include "authn/authn_flow_trace.h"
#include "dvweb/runtime_msg.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/dvwtrace.h"
#include "webcore/login_origin_rule.h"

unsigned long login_request_origin_check(h_s_t* h, HTTPRequest* request) {
    kvlogin::LoginPost post;
    post.origin = request->headers.get("origin");
    post.post = request->method.view() == "POST";
    post.contentType = request->headers.get(HDR_CONTENT_TYPE);
    post.https = h->connector != nullptr && h->connector->getWebType() == 2;
    post.hostHeader = request->headers.get(HDR_HOST);

    // Besides the host the request was sent to: this server's names on the
    // public ports of the interface that took it, each port with its own
    // scheme (the interface's, and the other one's for its other port).
    std::vector<kvlogin::OwnOrigin> own;
    const KxInterface* itf = h->connector != nullptr && h->connector->listener() != nullptr
                                 ? h->connector->listener()->interface()
                                 : nullptr;
    if (post.origin != nullptr && itf != nullptr) {
        std::vector<std::string_view> names;
        for (const char* name : {kxcfg.server_web_host_name, kxcfg.fq_host_name}) {
            if (name != nullptr && *name != '\0') names.emplace_back(name);
        }
        std::string_view host;
        unsigned given = 0;
        if (post.hostHeader != nullptr && kvlogin::splitAuthority(post.hostHeader, &host, &given))
            names.push_back(host);
        for (const std::string_view name : names) {
            // A port of 0 is a listener the server does not have.
            if (itf->webPort() != 0) own.push_back({post.https, name, itf->webPort()});
            if (itf->otherWebPort() != 0) own.push_back({!post.https, name, itf->otherWebPort()});
        }
    }
    const kvlogin::Verdict verdict = kvlogin::judge(post, own, kxcfg.acnt_mgt_allowed_referers);
    if (verdict == kvlogin::Verdict::accepted) return 0;
    DVWTRACE(authn_flow_trace(), 2, "login refused: %s (origin %s)", kvlogin::reason(verdict),
             post.origin != nullptr ? post.origin : "none");
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_notice_verbose, QNFAD1060E);
    return QNFAD1060E;
}
