// Redirect targets, the master logout URL and single sign-on cookie values.
#include "authn/authn_redirect.h"

#include <cstring>

#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

const char* mechanism_name(unsigned int bit) {
    switch (bit) {
        case 0x10: return "forms-auth";
        case 0x8: return "token-auth";
        case 0x20: return "basic-auth";
        case 0x4: return "cert-auth";
        case 0x400: return "ext-auth-interface";
        default: return nullptr;
    }
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool ends_with(const char* text, const char* suffix) {
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

char* copy_after_prefix(h_s_t* h, const char* cookie, const char* prefix, size_t prefixLength) {
    if (cookie == nullptr) return nullptr;
    const size_t length = std::strlen(cookie);
    if (prefix != nullptr && length > prefixLength && std::strncmp(cookie, prefix, prefixLength) == 0) {
        return hstrdup(h, cookie + prefixLength);
    }
    return hstrdup(h, cookie);
}

}  // namespace

int redirect_enabled(unsigned int authTypeBit) {
    if (kxcfg.acnt_mgt_login_redirect_page == nullptr || kxcfg.acnt_mgt_login_redirect_page[0] == '\0') return 0;
    const char* name = mechanism_name(authTypeBit);
    if (name == nullptr) return 0;
    const kvlist_s_t& stanza = kxcfg.enable_redirects_stanza;
    for (uint32_t i = 0; i < stanza.count && stanza.entries != nullptr; ++i) {
        if (stanza.entries[i].value != nullptr && std::strcmp(stanza.entries[i].value, name) == 0) return 1;
    }
    return 0;
}

const char* getPartialUrl(const char* url) {
    if (url == nullptr || !kxcfg.server_cache_host_header || url[0] == '/') return url;
    const char* slash = url;
    for (int n = 0; n < 3; ++n) {
        slash = std::strchr(n == 0 ? slash : slash + 1, '/');
        if (slash == nullptr) return url;
    }
    return slash;
}

int isValidRedirectPage(const char* url) {
    const char* path = getPartialUrl(url);
    if (path == nullptr || !starts_with(path, "/qzrv") || starts_with(path, "/qzrvpasswd") ||
        std::strlen(path) <= 4) {
        return 1;
    }
    const char* refused = kxcfg.server_disallow_redir_to_qzrv_dot_form ? ".form" : "form";
    return ends_with(path, refused) ? 0 : 1;
}

void get_mas_logout_page(h_s_t* h, HTTPRequest* request, std::string* url) {
    url->clear();
    const int w = h->connector != nullptr ? h->connector->getWebType() : 0;
    const char* scheme = nullptr;
    const char* port = nullptr;
    const char* standard = nullptr;
    if (w == 2) {
        scheme = "https://";
        port = kxcfg.e_community_sso_master_https_port;
        standard = "443";
    } else if (w == 1) {
        scheme = "http://";
        port = kxcfg.e_community_sso_master_http_port;
        standard = "80";
    } else {
        return;
    }
    const char* server = kxcfg.e_community_sso_master_authn_server;
    if (server == nullptr || server[0] == '\0') return;
    if (port == nullptr) port = standard;
    *url = std::string(scheme) + server;
    if (std::strcmp(port, standard) != 0) *url += std::string(":") + port;
    *url += "/qzrvlogout";
    bool query = false;
    std::string filename;
    if (request != nullptr && request->url.getEncodedQueryArg("filename", filename) && !filename.empty()) {
        *url += "?filename=" + filename;
        query = true;
    }
    if (kxcfg.acnt_mgt_enable_secret_token_validation && h->client_ident.creds != 0) {
        azn_string_t token = nullptr;
        if (azn_creds_get_attr_value_string(h->client_ident.creds, 0, "tagvalue_session_index", &token) == 0 &&
            token != nullptr) {
            *url += std::string(query ? "&" : "?") + "token=" + token;
            azn_release_string(&token);
        }
    }
}

void cleanCDSSOURLs(h_s_t*, HTTPRequest* request, unsigned long* status) {
    const char* argument = kxcfg.cdsso_cdsso_argument != nullptr ? kxcfg.cdsso_cdsso_argument : "KV-ID";
    *status = request->url.removeQueryArgs("KV-REFERER", argument, nullptr);
}

char* get_ec_cookie_value(h_s_t* h, const char* cookie) { return copy_after_prefix(h, cookie, "KV-ECC=", 7); }

char* get_failover_cookie_value(h_s_t* h, const char* cookie) {
    const char* name = kxcfg.failover_failover_cookie_name != nullptr ? kxcfg.failover_failover_cookie_name : "KV-ID";
    const std::string prefix = std::string(name) + "=";
    return copy_after_prefix(h, cookie, prefix.c_str(), prefix.size());
}

int get_session_cookie_value(const char* cookieName, const char* value, KXCacheKey* key) {
    unsigned long st = 0;
    key->initKeyFromCookie(value != nullptr ? value : "", &st);
    if (st == 0) return 1;
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1122W, cookieName != nullptr ? cookieName : "");
    return 0;
}
