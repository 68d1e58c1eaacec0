// The forms sign-on exchange: a request for a configured login page is sent
// to the back end as it is, the answer is read by the proxy instead of the
// browser, the login form is filled in for the user and the authentication
// request goes to the same junction; its answer is what the browser sees.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "junctions/Junction.h"
#include "junctions/fsso.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_interface.h"
#include "junctions/sso/FssoConfig.h"
#include "junctions/sso/FssoFormFilter.h"
#include "junctions/sso/FssoTransaction.h"
#include "junctions/sso/fsso_auth_request.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "http/filters/URLMap.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/client_pipe.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

std::string takeText(char* text) {
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

void zfsso_remap_action_uri_vhost(FssoTransaction* tx, HTTPRequest* request, std::string* uri,
                                  unsigned long* status) {
    Junction* junction = tx->junction();
    if (uri_is_partial(uri->c_str())) {
        if (!uri->empty() && (*uri)[0] == '/') return;  // already server-relative
        ZUTF8String_7_0_0 text(uri->c_str());
        if (!URLMap::makeServerRelative(junction, request->url, &text)) {
            *status = QNFWA2018E;
            return;
        }
        *uri = text.str();
        return;
    }
    bool https = false;
    std::string host, path;
    uint16_t port = 0;
    zfsso_parse_absolute_url(uri->c_str(), &https, &host, &port, &path, status);
    if (*status != 0) return;
    const bool junctionHttp = (junction->getProtocolFlag() & 2u) != 0;
    if (https == junctionHttp || port != junction->port() ||
        strcasecmp(host.c_str(), junction->virtualHostname().c_str()) != 0) {
        *status = QNFWA2015E;
        return;
    }
    *uri = path;
}

void zfsso_remap_action_uri(FssoTransaction* tx, client_pipe_s_t* filter, HTTPRequest* request,
                            std::string* result, unsigned long* status) {
    *status = 0;
    const std::optional<std::string> recorded = fsso_filter_get_action(filter);
    if (!recorded) {
        *status = QNFWA2017E;
        return;
    }
    std::string action = *recorded;
    if (action.empty()) {
        // No action: the configured default, else back to the page itself.
        if (!tx->loginPage()->defaultAction().empty()) {
            action = tx->loginPage()->defaultAction();
        } else {
            *status = tx->junction()->buildResidual(request->url.decodedUrl().c_str(), &action);
            if (*status != 0) return;
        }
    }
    const std::size_t hash = action.find('#');
    if (hash != std::string::npos) action.resize(hash);
    std::string query;
    bool hasQuery = false;
    const std::size_t mark = action.find('?');
    if (mark != std::string::npos) {
        query = takeText(uri_encode_link_query(action.c_str() + mark + 1));
        hasQuery = true;
        action.resize(mark);
    }
    for (char& c : action) {
        if (c == '\\') c = '/';
    }
    std::string uri = takeText(uri_encode_link_location(action.c_str()));

    if (tx->junction()->isVirtualHost()) {
        zfsso_remap_action_uri_vhost(tx, request, &uri, status);
    } else {
        ZUTF8String_7_0_0 text(uri.c_str());
        if (!URLMap::makeServerRelative(tx->junction(), request->url, &text)) {
            *status = QNFWA2018E;
        } else {
            uri = text.str();
        }
    }
    if (*status != 0) return;
    if (hasQuery) uri += "?" + query;
    *result = uri;
}

void zfsso_build_request_line(FssoTransaction* tx, client_pipe_s_t* filter, HTTPRequest* request,
                              HTTPRequest* newRequest, unsigned long* status) {
    std::string uri;
    zfsso_remap_action_uri(tx, filter, request, &uri, status);
    if (*status != 0) return;
    if (newRequest->url.buildUrl(uri.c_str()) != 0) {
        *status = QNFWA2019E;
        return;
    }
    if (!tx->junction()->isVirtualHost()) {
        // The authentication request must stay with the login page's junction.
        Junction* found = nullptr;
        jct_lookup(newRequest->url.decodedPath().c_str(), &found, status);
        if (*status != 0) return;
        if (found != nullptr) {
            if (found->point() != tx->junction()->point()) *status = QNFWA2015E;
            jct_release(found);
        }
        if (*status != 0) return;
    }
    const std::string* method = fsso_filter_get_method(filter);
    const bool post = method != nullptr && strcasecmp(method->c_str(), "POST") == 0;
    newRequest->method = post ? "POST" : "GET";
    newRequest->version = request->version;
}

void zfsso_build_request_headers(const tarv_client_ident_s_t* ident, HTTPRequest* request,
                                 HTTPRequest* newRequest) {
    newRequest->headers.copyFrom(request->headers);
    newRequest->cookies.copyFrom(request->cookies);
    // The new body is framed by its own length, never by the client's coding.
    newRequest->headers.remove("transfer-encoding");
    std::string referer = ident != nullptr && ident->kind == TARV_CLIENT_TCP ? "http://" : "https://";
    const char* host = request->headers.get("host");
    if (host == nullptr) {
        host = kxcfg.server_web_host_name != nullptr && *kxcfg.server_web_host_name != '\0'
                   ? kxcfg.server_web_host_name
                   : (kxcfg.host_name != nullptr ? kxcfg.host_name : "");
    }
    referer += host;
    referer += request->url.origUrl();
    newRequest->headers.put("referer", referer.c_str());
}

void zfsso_build_auth_data(FssoTransaction* tx, const tarv_client_ident_s_t* ident,
                           client_pipe_s_t* filter, unsigned long* status) {
    FssoFormInputList* inputs = fsso_filter_get_form_fields(filter);
    if (inputs == nullptr) {
        *status = QNFWA2014E;
        return;
    }
    for (const auto& arg : tx->loginPage()->arguments()) {
        const std::string value = arg->getValue(tx, ident, status);
        if (*status != 0) return;
        const uint32_t flags =
            arg->kind() == FssoAuthnArg::KIND_STRING ? 0u : FssoFormInput::ENC_UTF8;
        inputs->setFormInput(arg->name(), value, flags);
    }
}

void zfsso_add_auth_data(FssoTransaction* tx, client_pipe_s_t* filter, HTTPRequest* newRequest,
                         unsigned long* status) {
    std::string encoded;
    zfsso_encode_fields(fsso_filter_get_form_fields(filter), &encoded, nullptr, status);
    if (*status != 0) return;
    if (newRequest->method.str() == "POST") {
        newRequest->headers.put("content-type",
                                tx->loginPage()->addCharset()
                                    ? "application/x-www-form-urlencoded; charset=UTF-8"
                                    : "application/x-www-form-urlencoded");
        newRequest->headers.put("content-length", std::to_string(encoded.size()).c_str());
        char* data = strdup(encoded.c_str());
        if (data == nullptr) {
            *status = QNFWA0150E;
            return;
        }
        newRequest->setMessageBody(new BufferInStream(data, encoded.size(), true), true);
        return;
    }
    *status = newRequest->url.buildQueryFromEncoded(encoded.c_str());
    newRequest->headers.remove("content-length");
    newRequest->clearMessageBody();
}

void zfsso_build_auth_request(FssoTransaction* tx, const tarv_client_ident_s_t* ident,
                              client_pipe_s_t* filter, HTTPRequest* request,
                              HTTPResponse* loginResponse, HTTPRequest* newRequest,
                              unsigned long* status) {
    *status = fsso_filter_get_status(filter);
    if (*status == QNFWA2016E && !tx->loginPage()->defaultAction().empty()) *status = 0;
    if (*status != 0) return;
    zfsso_build_request_line(tx, filter, request, newRequest, status);
    if (*status != 0) return;
    zfsso_build_request_headers(ident, request, newRequest);
    zfsso_add_login_resp_cookies(loginResponse, newRequest);
    zfsso_build_auth_data(tx, ident, filter, status);
    if (*status != 0) return;
    zfsso_add_auth_data(tx, filter, newRequest, status);
}

// Hands the back end's answer to the caller's response, with the stream.
void zfsso_pass_response(HTTPResponse* from, HTTPResponse* to) {
    to->copyFrom(*from, HTTPMessage::copyAll);
    to->body.takeStreamFrom(from->body);
}

}  // namespace

void zfsso_add_login_resp_cookies(HTTPResponse* loginResponse, HTTPRequest* newRequest) {
    const std::string& requestPath = newRequest->url.decodedPath();
    CookieSetIterator it(loginResponse->cookies);
    while (it.moveNext()) {
        const Cookie* cookie = it.current();
        const std::string path = !cookie->path.str().empty()
                                     ? cookie->path.str()
                                     : zfsso_default_cookie_path(requestPath);
        if (!zfsso_cookie_applies(path, requestPath)) continue;
        auto* copy = new Cookie();
        copy->name = cookie->name;
        copy->value = cookie->value;
        newRequest->cookies.put(copy, byName);
    }
}

// Cookies the login page set reach the browser too, unless the final
// answer set its own cookie of that name.
void zfsso_combine_cookies(HTTPResponse* loginResponse, HTTPResponse* response) {
    CookieSetIterator it(loginResponse->cookies);
    while (it.moveNext()) {
        const Cookie* cookie = it.current();
        if (response->cookies.getByName(cookie->name.str().c_str()) != nullptr) continue;
        auto* copy = new Cookie();
        copy->copyFrom(*cookie);
        response->cookies.put(copy, byNameAndPath);
    }
}

FssoTransaction* fsso_is_fsso_request(Junction* junction, HTTPRequest* request,
                                      unsigned long* status) {
    *status = 0;
    if (junction == nullptr || request == nullptr) return nullptr;
    auto* config = static_cast<FssoConfig*>(junction->getFssoConfig());
    if (config == nullptr) return nullptr;
    std::string url;
    *status = junction->buildResidual(request->url.decodedPath().c_str(), &url);
    if (*status != 0) return nullptr;
    if (request->url.hasDecodedQuery()) url += "?" + request->url.decodedQuery();
    if (!junction->isCaseSensitive()) {
        char* lower = dvw_utf8_strtolower(url.c_str());
        if (lower == nullptr) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1115E);
            *status = QNFWA1087E;
            return nullptr;
        }
        url = lower;
        std::free(lower);
    }
    const FssoLoginPage* page = config->getLoginPage(url.c_str());
    return page != nullptr ? new FssoTransaction(page, junction) : nullptr;
}

void fsso_handle_request(h_s_t* h, FssoTransaction* transaction, Junction* junction,
                         ClientOutputInfo* outputInfo, HTTPRequest* request,
                         HTTPResponse* response, unsigned long* status) {
    *status = 0;
    // The login page goes through a private pipe: the login-form stage in
    // front of a stage that discards it.
    client_pipe_s_t discard;
    client_pipe_s_t form;
    client_pipe_s_t* filter = &form;
    unsigned long cleanupStatus = 0;
    null_pipe_init(&discard, status);
    if (*status == 0) fsso_filter_pipe_init(&form, &discard, transaction, status);
    if (*status != 0) {
        client_pipe_cleanup(&discard, 1, &cleanupStatus);
        return;
    }

    const FssoLoginPage* page = transaction->loginPage();
    {
        ClientOutputInfo privateInfo;
        privateInfo.enableHtmlFilter(false);
        privateInfo.enableCacheFilter(false);
        // The body is read ahead only when it has to be compared.
        HTTPResponse loginResponse(page->responsePattern().empty() ? 0 : 1);

        requestDispatch(h, junction, request, privateInfo, loginResponse, status);
        bool isLoginPage = true;
        if (*status == 0 && !page->responsePattern().empty()) {
            const char* data = nullptr;
            size_t length = 0;
            uint8_t complete = 0;
            if (loginResponse.body.peekDechunkedBody(&data, &length, &complete) == 0) {
                isLoginPage = page->matchesResponse(data, length);
            }
        }
        if (*status == 0 && !isLoginPage) {
            zfsso_pass_response(&loginResponse, response);
        } else if (*status == 0) {
            ClientOutputStream pipeStream(&form, nullptr, nullptr, privateInfo);
            HTTPWriter writer;
            *status = writer.writeResponse(&loginResponse, &pipeStream);
            HTTPRequest authRequest;
            if (*status == 0) {
                zfsso_build_auth_request(transaction, &h->client_ident, filter, request,
                                         &loginResponse, &authRequest, status);
            }
            if (*status == 0) {
                requestDispatch(h, junction, &authRequest, *outputInfo, *response, status);
            }
            if (*status == 0) zfsso_combine_cookies(&loginResponse, response);
        }
    }
    client_pipe_cleanup(&form, *status != 0 ? 1 : 0, &cleanupStatus);
}

void fsso_transaction_cleanup(FssoTransaction** transaction) {
    if (transaction == nullptr) return;
    delete *transaction;
    *transaction = nullptr;
}
