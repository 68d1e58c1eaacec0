// The sign-off of an ended session at its back ends: every sign-off address
// is asked for with GET through the junction that serves it, as the user
// whose session ended (the session's credential and cookies), and the
// answers are only looked at, never written anywhere.
#include <string>

#include "credscache/KXCookieJar.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/runtime_msg.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/road/kx_road.h"
#include "http/server/KxHTTPCallMgr.h"
#include "http/server/KxHost.h"
#include "http/server/KxNullConnector.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "junctions/client_ident.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_interface.h"
#include "junctions/tarv_jct.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"

namespace {

// The session cookies the jar keeps for the sign-off go with each request,
// in place of any cookie of the same name.
void add_session_cookies(KXCookieJar* jar, HTTPRequest* request) {
    if (jar == nullptr) return;
    for (const char* name : {kxcfg.session_tcp_session_cookie_name, kxcfg.session_ssl_session_cookie_name}) {
        if (name == nullptr || *name == '\0') continue;
        Cookie* cookie = nullptr;
        if (jar->getManagedCookie(name, &cookie) == 0 && cookie != nullptr) request->cookies.put(cookie, byName);
    }
}

// One sign-off request. False when the address is on no junction: the
// session's sign-off ends there.
bool sign_off(h_s_t* h, KxNullConnector* connector, const char* uri) {
    const char* user = connector->userName().c_str();
    auto* request = new HTTPRequest();
    auto* response = new HTTPResponse(0);
    request->url.buildUrl(uri);
    request->method = "GET";
    request->version = "HTTP/1.1";
    request->setMessageBody(new BufferInStream(nullptr, 0, false), true);
    add_session_cookies(static_cast<KXCookieJar*>(h->cookie_jar), request);
    h->flags |= H_FLAG_INTERNAL_RUNNING;
    delete h->vhost_junction;
    h->vhost_junction = nullptr;

    Junction* junction = nullptr;
    unsigned long status = 0;
    jct_lookup(request->url.decodedPath().c_str(), &junction, &status);
    if (status != 0 || junction == nullptr) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS1074E, user);
        if (junction != nullptr) jct_release(junction);
        call_cleanup(h, response, request);
        delete request;
        delete response;
        return false;
    }
    const uint32_t type = junction->getType();
    const bool secure = type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY;
    request->secure = secure ? 1 : 0;
    connector->setWebType(secure ? 2 : 1);
    h->client_ident.kind = secure ? TARV_CLIENT_SSL : TARV_CLIENT_TCP;
    h->client_ident.protection = secure ? 2 : 0;

    auto* info = new ClientOutputInfo();
    info->setResponseJunction(junction, 1);
    process_junction(h, request, response, info, nullptr, &status);
    const int code = static_cast<int>(response->statusCode);
    if (code == 0) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS1075E, uri, user);
    } else if (code != 200) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS1076E, uri, user, code);
    }
    delete info;
    delete response;
    delete request;
    return true;
}

}  // namespace

extern "C" void call_start_sso(h_s_t* h) {
    h->flags &= ~H_FLAG_KEEPALIVE;
    auto* connector = dynamic_cast<KxNullConnector*>(h->connector);
    if (connector != nullptr) {
        unsigned long st = 0;
        h->user_name = hstrdup(h, connector->userName().c_str());
        client_ident_insert_auth_data(&h->client_ident, connector->takeCredential(), h->user_name, &st);
        if (KXCookieJar* jar = connector->cookieJar().get(); jar != nullptr && jar->getReference() == 0)
            h->cookie_jar = jar;
        h->authn_audit = new KXAuditAuthn();
        h->request_audit = new KXAuditHttpReqData();

        if (!connector->uri().empty()) {
            sign_off(h, connector, connector->uri().c_str());
        } else {
            for (char** uri = kxcfg.acnt_mgt_single_signoff_uri; uri != nullptr && *uri != nullptr; ++uri) {
                if (!sign_off(h, connector, *uri)) break;
            }
        }
    }
    call_cleanup(h, nullptr, nullptr);
    // Never parked: the worker's clean-up deletes the socket-less connector.
    h->flags |= H_FLAG_INTERNAL;
    h->flags &= ~H_FLAG_KEEPALIVE;
}
