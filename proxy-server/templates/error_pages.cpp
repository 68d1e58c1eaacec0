// Error pages: the template of the status code, or the management redirect
// for "error"; and the status line and standard headers of every generated
// response.
#include "templates/error_pages.h"

#include <ctime>

#include "error_page_local.h"
#include "http/http_conn_rules.h"
#include "http/http_date.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "server/config/kx_config.h"
#include "template_page_build.h"
#include "template_trace.h"
#include "templates/MacroList.h"
#include "http/filters/ClientOutputInfo.h"
#include "templates/custom_redirect.h"
#include "templates/locale_dir.h"
#include "templates/redirect_response.h"

void error_mutex_setup();

namespace {

constexpr unsigned long kServerError = 0x38cf042f;
constexpr unsigned long kMovedTemporarily = 0x38cf0421;
constexpr unsigned long kUnauthorized = 0x38cf0425;
// Output flag: the document-compression policy says "no".
constexpr uint32_t kNoCompression = 0x8;

}  // namespace

Junction* deciding_junction(h_s_t* h, ClientOutputInfo* info) {
    if (info != nullptr && info->getResponseJunction() != nullptr) return info->getResponseJunction();
    if (h != nullptr && h->vhost_junction != nullptr) return h->vhost_junction->junction;
    return nullptr;
}

bool client_uses_tls(h_s_t* h) {
    if (h->connector != nullptr) return h->connector->getPhysicalType() == 2;
    return h->client_ident.kind == TARV_CLIENT_SSL;
}

bool local_response_redirect_on(h_s_t* h, ClientOutputInfo* info, std::string* uri) {
    const Junction* junction = deciding_junction(h, info);
    bool on = false;
    const char* target = nullptr;
    if (junction != nullptr) {
        on = junction->config().item(JunctionConfig::LOCAL_RESPONSE_REDIRECT) != 0;
        target = junction->config().item(JunctionConfig::LOCAL_RESPONSE_REDIRECT_URI);
    } else {
        on = kxcfg.acnt_mgt_enable_local_response_redirect != 0;
        target = kxcfg.local_response_redirect.uri;
    }
    if (uri != nullptr) *uri = target != nullptr ? target : "";
    // A redirect needs somewhere to go (the configuration load refuses the
    // server-wide switch without a URI; a junction's own URI may be empty).
    return on && target != nullptr && *target != '\0';
}

void http_error(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                unsigned long status) {
    http_error_plus(h, request, response, info, status, nullptr);
}

void http_error_plus(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                     ClientOutputInfo* info, unsigned long status, MacroList* list) {
    std::string uri;
    if (status != kMovedTemporarily && status != kUnauthorized &&
        local_response_redirect_on(h, info, &uri)) {
        custom_redirect_send(h, request, response, info, uri.c_str(), RSP_OP_ERROR, status, list);
        return;
    }
    http_error_plus_local(h, request, response, info, status, list);
}

void http_error_plus_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                           ClientOutputInfo* info, unsigned long status, MacroList* list) {
    error_page_local(h, request, response, info, status, list, true);
}

void error_page_local(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                      ClientOutputInfo* info, unsigned long status, MacroList* list,
                      bool clearResponse) {
    if ((h->flags & H_FLAG_ERRPAGE_SENT) != 0) {
        TMPL_TRACE(8, "Response already written. Exiting.");
        return;
    }
    h->flags |= H_FLAG_ERRPAGE_SENT;
    // Nothing of an answer that failed on its way (a back end's headers, a
    // body) belongs to the page that reports the failure.
    if (clearResponse) response->clear();
    const char* file = get_error_file(status);
    MacroList empty;
    unsigned long errorStatus = 0;
    build_template_page(h, request, response, file, FILE_TEMPLATE_ERROR, list != nullptr ? list : &empty,
                        status, &errorStatus, deciding_junction(h, info));
    write_response(h, request, response, info, errorStatus != 0 ? kServerError : status);
}

void write_response(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                    ClientOutputInfo* info, unsigned long status) {
    const int http = map_status_to_code(status);
    const char* phrase = map_status_to_message(http);
    response->statusCode = static_cast<uint32_t>(http);
    response->reasonPhrase = phrase != nullptr ? phrase : "Server Error";

    if (h != nullptr && h->request_time.time != 0) {
        char date[64];
        size_t length = 0;
        if (gen_time_str(date, sizeof date, h->request_time.time, &length) != nullptr) {
            response->headers.put("date", date);
        }
    }
    if (kxcfg.server_suppress_server_identity == 0) response->headers.put("server", KX_SERVER_IDENTITY);
    // The proxy's own pages (login, logout, account, error) are never kept
    // by any cache: "no-store" beside the "no-cache" older caches know.
    response->headers.put("cache-control", "no-cache, no-store");
    response->headers.put("pragma", "no-cache");

    bool forceClose = false;
    if (request != nullptr && !HTTPProto::responseCanHaveBody(request, response)) {
        if (kxcfg.content_error_page_always_include_body == 0) {
            // The length stays: a HEAD request learns the page's size.
            response->clearMessageBody();
        } else {
            // Body bytes after a HEAD, 204 or 304 answer would be read as the
            // start of the next response: this connection ends after them.
            forceClose = true;
        }
    }
    if (h != nullptr && request != nullptr) {
        // The page says whether the connection stays open, in the form the
        // client's version needs ("keep-alive" for an HTTP/1.0 client).
        unsigned char close = (h->flags & H_FLAG_KEEPALIVE) == 0 || forceClose ? 1 : 0;
        HTTPProto::closeClientConnection(request, response, nullptr, &close);
        if (close != 0) h->flags &= ~H_FLAG_KEEPALIVE;
    }

    if (info != nullptr) {
        // A generated page is final: no filter rewrites or compresses it,
        // and the junction's hold ends here (a hold counts as a worker
        // busy with the junction).
        info->setAclCheckFlags(kNoCompression);
        info->setResponseJunction(nullptr, 0);
    }
}

void error_setup() {
    error_mutex_setup();
    set_fallback_locale(getlocaledir(kxcfg.content_error_dir));
}
