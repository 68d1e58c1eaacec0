// Building a back-end junction from its definition and preparing the
// request a back end receives: identity headers the client sent are always
// removed (only the proxy vouches for identity), the stateful server is
// found from its cookie, the proxy's own session cookies stay with the
// proxy, and configured headers are filtered out.
#include "junctions/remote/ThirdPartyJunction.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "dvweb/tildewall.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/RequestInfo.h"
#include "junctions/remote/remote_jct_seams.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"

namespace {

constexpr const char* kStatefulCookiePrefix = "KV_STATEFUL_";
constexpr size_t kStatefulCookiePrefixLength = 12;

// Identity headers only the proxy may set; a client's copies never reach a
// back end, whatever the junction sends itself.
constexpr const char* kIdentityHeaders[] = {
    "yt-ssl-jct", "yt-user",           "yt-user-l",           "yt-groups",
    "yt-creds",   "yt-remote-address", "yt-remote-address-ipv6",
};

// The value HTTP gives to OPTIONS with "max-forwards" 0: the methods the
// proxy forwards.
constexpr const char* kAllowedMethods = "HEAD, GET, PUT, DELETE, TRACE, OPTIONS";

char* copyOrNull(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

bool lowerCaseUtf8(std::string* text) {
    char* lower = dvw_utf8_strtolower(text->c_str());
    if (lower == nullptr) return false;
    *text = lower;
    std::free(lower);
    return true;
}

}  // namespace

ThirdPartyJunction::ThirdPartyJunction(const char* point) : RemoteJunction(point) {}

ThirdPartyJunction::~ThirdPartyJunction() = default;

unsigned long ThirdPartyJunction::buildFrom(const tarv_jct_s_t* record) {
    flags_ = record->ext.flags;
    unsigned long st = RemoteJunction::buildFrom(record);
    if (st != 0) return st;
    if ((flags_ & JCT_FLAGS_NOT_REMOTE) != 0) return QNFWA1215E;
    const uint32_t mode = flags_ & JCT_BASICAUTH_MASK;
    if (mode != JCT_BASICAUTH_IGNORE && mode != JCT_BASICAUTH_FILTER &&
        mode != JCT_BASICAUTH_SUPPLY && mode != JCT_BASICAUTH_VYN) {
        return QNFWA1216E;
    }
    // Single sign-on to back ends (supplied credentials from the vault,
    // forms sign-on, federated and interoperable tokens) is not offered by
    // this server: such a junction is refused rather than run without it.
    const bool singleSignOn = mode == JCT_BASICAUTH_SUPPLY || mode == JCT_BASICAUTH_VYN ||
                              (flags_ & (JCT_FLAG_RVOXJCTSSO | JCT_FLAG_RUVOKEYFILE)) != 0 ||
                              (record->ext.fsso_conf_file != nullptr && *record->ext.fsso_conf_file != '\0');
    if (singleSignOn) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0600E);
        return QNFWA0600E;
    }
    if (kxcfg.junction_mangle_path_into_cookie_name != 0) flags_ |= JCT_FLAG_COOKIENAMEINCLUDEPATH;

    const uint32_t firstServerFlags = record->ext.servers[0].flags;
    caseSensitive_ = (firstServerFlags & JCT_SERVER_CASE_INSENSITIVE) == 0;
    win32_ = (firstServerFlags & JCT_SERVER_WIN32) != 0;

    vynTarget_ = textOf(record->ext.vyn_target);
    mutualAuth_ = textOf(record->ext.mutual_auth);
    fssoConfFile_ = textOf(record->ext.fsso_conf_file);
    ruvoKeyFile_ = textOf(record->ext.ruvo_keyfile);
    ruvoKeyFilePassword_ = textOf(record->ext.ruvo_keyfile_pwd);

    if ((flags_ & JCT_FLAG_REQUESTENCODING) == 0) {
        encoding_ = JCT_ENC_LCP_BIN;
        flags_ |= JCT_FLAG_REQUESTENCODING;
    } else {
        encoding_ = record->ext.request_encoding;
    }
    return 0;
}

unsigned long ThirdPartyJunction::doConvert(tarv_jct_s_t* record) {
    unsigned long st = RemoteJunction::doConvert(record);
    if (st != 0) return st;
    record->ext.vyn_target = copyOrNull(vynTarget_);
    record->ext.mutual_auth = copyOrNull(mutualAuth_);
    record->ext.fsso_conf_file = copyOrNull(fssoConfFile_);
    record->ext.ruvo_keyfile = copyOrNull(ruvoKeyFile_);
    record->ext.ruvo_keyfile_pwd = copyOrNull(ruvoKeyFilePassword_);
    record->ext.request_encoding = encoding_;
    return 0;
}

unsigned long ThirdPartyJunction::doFindResource(HTTPRequest* request, ResourceInfo** info) {
    *info = nullptr;
    if (win32_ && tildewall_utf8(request->url.decodedPath().c_str()) != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1114E);
        return QNFWA1087E;
    }
    *info = new ResourceInfo();
    return 0;
}

unsigned long ThirdPartyJunction::doFindDir(const char* path, std::string* out) {
    if (win32_ && tildewall_utf8(path) != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1114E);
        return QNFWA1087E;
    }
    *out = path;
    if (!caseSensitive_ && !lowerCaseUtf8(out)) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1115E);
        return QNFWA1087E;
    }
    return 0;
}

unsigned long ThirdPartyJunction::doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                                  std::string* objectName, uint32_t* flags) {
    std::string name = request->url.decodedPath();
    if (!caseSensitive_) {
        unsigned long st = lowerCasePath(&name);
        if (st != 0) return st;
    }
    if (isVirtualHost()) name.insert(0, objectSpaceName());
    if ((flags_ & JCT_FLAG_YTSSL) != 0 && !name.empty() && name.back() == '/') {
        if (kxcfg.content_directory_index != nullptr) name += kxcfg.content_directory_index;
        if (info != nullptr) info->setBypassCache(1);
    }
    *objectName = name;
    const char* method = request->method.getChars();
    if (strcasecmp(method, "PUT") == 0) {
        *flags = 2;
    } else if (strcasecmp(method, "DELETE") == 0) {
        *flags = 16;
    } else {
        *flags = 1;
    }
    return 0;
}

void ThirdPartyJunction::chooseStatefulServer(HTTPRequest* backendRequest, JunctionServer** server,
                                              RequestInfo* requestInfo) const {
    const std::string& mark = cookieEncodedLocation();
    if (mark.empty()) return;
    const bool keepCookie = config().item(JunctionConfig::NEW_STATEFUL_ON_ERROR) != 0;
    CookieSetIterator cookies(backendRequest->cookies);
    while (cookies.moveNext()) {
        Cookie* cookie = cookies.current();
        const char* name = cookie->name.getChars();
        if (std::strncmp(name, kStatefulCookiePrefix, kStatefulCookiePrefixLength) != 0) continue;
        if (cookie->value.str().empty() || cookie->value.str() != mark) continue;
        JunctionServer* named = findServer(name + kStatefulCookiePrefixLength);
        if (named == nullptr) continue;
        *server = named;
        requestInfo->statefulMatch = true;
        if (keepCookie) {
            requestInfo->statefulName = cookie->name.str();
            requestInfo->statefulValue = cookie->value.str();
        }
        cookies.removeDestroyCurrent();
        return;
    }
}

void ThirdPartyJunction::removeSessionCookies(HTTPRequest* backendRequest) const {
    // The proxy's session cookies are the client's credential with the
    // proxy; a back end gets them only when the junction asks for them.
    const char* names[] = {kxcfg.session_ssl_session_cookie_name,
                           kxcfg.session_tcp_session_cookie_name,
                           kxcfg.ssl_session_cookie_name2, kxcfg.tcp_session_cookie_name2};
    for (const char* name : names) {
        if (name != nullptr && *name != '\0') backendRequest->cookies.removeByName(name);
    }
}

unsigned long ThirdPartyJunction::prepareRequest(h_s_t* h, HTTPRequest* clientRequest,
                                                 HTTPRequest* backendRequest,
                                                 JunctionServer** server, RequestInfo** requestInfo,
                                                 HTTPResponse* response) {
    *requestInfo = nullptr;
    auto* info = new RequestInfo();
    unsigned long st = RemoteJunction::prepareRequest(h, clientRequest, backendRequest, server,
                                                      nullptr, response);
    if (st == 0) st = tagvalue_add_headers(h, this, backendRequest);
    if (st != 0) {
        delete info;
        return st;
    }

    for (const char* name : kIdentityHeaders) backendRequest->headers.remove(name);
    if (basicAuthMode() != JCT_BASICAUTH_IGNORE) backendRequest->headers.remove("authorization");
    for (const char* name : {kxcfg.session_ssl_session_cookie_name, kxcfg.session_tcp_session_cookie_name}) {
        if (name != nullptr && *name != '\0') backendRequest->headers.remove(name);
    }

    JunctionServer::addRequestHeaders(h, clientRequest, backendRequest);

    if (strcasecmp(backendRequest->method.getChars(), "OPTIONS") == 0) {
        if (const char* text = backendRequest->headers.get("max-forwards")) {
            const long hops = std::strtol(text, nullptr, 10);
            if (hops < 1) {
                response->clear();
                response->statusCode = 200;
                response->reasonPhrase = "OK";
                response->headers.put("allow", kAllowedMethods);
                response->headers.put("content-length", "0");
                response->clearMessageBody();
                *requestInfo = info;
                return QNFAD0414I;
            }
            backendRequest->headers.put("max-forwards", std::to_string(hops - 1).c_str());
        }
    }

    if ((flags_ & JCT_FLAG_STATEFUL) != 0) chooseStatefulServer(backendRequest, server, info);

    if ((flags_ & JCT_FLAG_SESSIONCOOKIE) == 0) removeSessionCookies(backendRequest);

    const kvlist_s_t& filtered = kxcfg.filter_request_headers_stanza;
    for (uint32_t i = 0; i < filtered.count; ++i) {
        const config_stanza_entry_t& entry = filtered.entries[i];
        if (entry.name != nullptr && strcasecmp(entry.name, "header") == 0 && entry.value != nullptr &&
            *entry.value != '\0') {
            backendRequest->headers.remove(entry.value);
        }
    }

    *requestInfo = info;
    return 0;
}

unsigned long ThirdPartyJunction::processResponse(h_s_t* h, tarv_client_ident_s_t* identity,
                                                  RequestInfo* requestInfo, JunctionServer* server,
                                                  HTTPRequest* clientRequest,
                                                  HTTPRequest* backendRequest,
                                                  HTTPResponse* response, bool* reprocess) {
    return RemoteJunction::processResponse(h, identity, requestInfo, server, clientRequest,
                                           backendRequest, response, reprocess);
}
