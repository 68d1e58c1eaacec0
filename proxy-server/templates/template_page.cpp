// Building a generated page: configured response headers, the template in
// the client's language (or the built-in page), the macro defaults and the
// expansion into the response body.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/readin_file.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "junctions/jct_interface.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "error_page_local.h"
#include "template_trace.h"
#include "templates/MacroList.h"
#include "templates/locale_dir.h"
#include "templates/macro_escape.h"
#include "templates/page_templates.h"
#include "templates/template_expand.h"
#include "template_page_build.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

constexpr unsigned long kServerError = 0x38cf042f;
constexpr unsigned long kUnknownText = 0x38cf0451;
constexpr unsigned long kBackText = 0x38cf044d;
constexpr unsigned long kHomeText = QNFWA1102I;
constexpr unsigned long kBuiltInTitle = 0x38cfc587;
constexpr unsigned long kNoFileData = 0x38cfc589;

std::string message(const char* languages, unsigned long code) {
    const char* text = webmsg_get_msg(languages, code);
    return text != nullptr ? text : "";
}

// A catalog text looked up only when a default needs it.
class CatalogText {
public:
    CatalogText(const char* languages, unsigned long code) : languages_(languages), code_(code) {}
    const char* get() {
        if (!loaded_) {
            text_ = message(languages_, code_);
            loaded_ = true;
        }
        return text_.c_str();
    }

private:
    const char* languages_;
    unsigned long code_;
    std::string text_;
    bool loaded_ = false;
};

std::string hex_status(unsigned long status) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08lx", status);
    return text;
}

// A header value holding CR or LF would make the writer refuse the whole
// response: such a header is left out instead.
void put_header(HTTPResponse* response, const char* name, const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) {
        TMPL_TRACE(2, "Header %s left out: its value holds a line break", name);
        return;
    }
    response->headers.put(name, value.c_str());
}

void put_configured_headers(h_s_t* h, HTTPResponse* response, const MacroList& list,
                            const char* languages, unsigned long status) {
    for (int id : {MACRO_ZEL_OP, MACRO_AUTHNLEVEL, MACRO_PROTOCOL, MACRO_METHOD, MACRO_URL,
                   MACRO_FAILREASON, MACRO_REFERER, MACRO_HOSTNAME, MACRO_OLDSESSION,
                   MACRO_EXPIRE_SECS}) {
        const char* name = kx_macro_rsp_headers[id];
        const char* value = list.value(id);
        if (name != nullptr && value != nullptr && *value != '\0') put_header(response, name, value);
    }
    if (const char* name = kx_macro_rsp_headers[MACRO_ERROR_CODE]) {
        put_header(response, name,
                   list.contains(MACRO_ERROR_CODE) ? list.value(MACRO_ERROR_CODE) : hex_status(status));
    }
    if (const char* name = kx_macro_rsp_headers[MACRO_ERROR_TEXT]) {
        if (list.contains(MACRO_ERROR_TEXT)) {
            put_header(response, name, list.value(MACRO_ERROR_TEXT));
        } else if (const char* text = webmsg_get_msg(languages, status)) {
            put_header(response, name, text);
        }
    }
    if (const char* name = kx_macro_rsp_headers[MACRO_USERNAME]) {
        const char* user = list.value(MACRO_USERNAME);
        if (user == nullptr || *user == '\0') user = h->user_name;
        put_header(response, name, user != nullptr ? user : "unknown");
    }
    for (const kx_text_map* map : {kx_credattr_rsp_headers, kx_text_rsp_headers}) {
        if (map == nullptr) continue;
        const bool credential = map == kx_credattr_rsp_headers;
        for (std::uint32_t b = 0; b < map->bucketCount; ++b) {
            for (const auto* node = map->buckets[b]; node != nullptr; node = node->next) {
                if (node->value == nullptr) continue;
                if (!credential) {
                    put_header(response, node->key.getChars(), node->value->str());
                    continue;
                }
                std::string value;
                if (!credential_attribute(h->client_ident.creds, node->value->getChars(), value)) {
                    value = "Unknown";
                }
                put_header(response, node->key.getChars(), value);
            }
        }
    }
}

// Whether the stanza of headers put on every response names the header.
bool every_response_sets(const char* name) {
    const kvlist_s_t& extra = kxcfg.rsp_header_names_stanza;
    for (uint32_t i = 0; i < extra.count; ++i) {
        if (extra.entries[i].name != nullptr && strcasecmp(extra.entries[i].name, name) == 0) return true;
    }
    return false;
}

// The proxy's own pages (logins, step-up, account management, errors) are
// never shown inside another site's frame, where a hidden login or button
// could be clicked for the user. The administrator's own headers for the
// page decide instead when they set either header.
void forbid_framing(HTTPResponse* response) {
    for (const char* name : {"x-frame-options", "content-security-policy"}) {
        if (response->headers.get(name) != nullptr || every_response_sets(name)) return;
    }
    response->headers.put("x-frame-options", "DENY");
    response->headers.put("content-security-policy", "frame-ancestors 'none'");
}

// The junction point whose page subdirectory is tried first ("" for none).
// A junction already known to answer the request is used as it is: every
// hold on a junction counts as a worker busy with it, so a second hold
// would make the junction look busier than it is.
std::string junction_point(h_s_t* h, HTTPRequest* request, Junction* known) {
    const char* point = nullptr;
    std::string found;
    if (h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr) {
        point = jct_get_jct_point(h->vhost_junction->junction);
        if (point != nullptr) found = point;
    } else if (known != nullptr) {
        point = jct_get_jct_point(known);
        if (point != nullptr) found = point;
    } else if (request != nullptr && !request->url.decodedPath().empty()) {
        Junction* junction = nullptr;
        unsigned long status = 0;
        jct_lookup(request->url.decodedPath().c_str(), &junction, &status);
        if (status == 0 && junction != nullptr) {
            point = jct_get_jct_point(junction);
            if (point != nullptr) found = point;
            jct_release(junction);
        }
    }
    while (!found.empty() && found.front() == '/') found.erase(0, 1);
    while (!found.empty() && found.back() == '/') found.pop_back();
    return found;
}

// The first candidate that reads: the junction's own page, its default
// (error pages), the page, the default (error pages).
char* find_template(h_s_t* h, HTTPRequest* request, const char* fileName, int kind,
                    const char* languages, Junction* known) {
    if (fileName == nullptr || *fileName == '\0') return nullptr;
    const std::string dir = get_client_locale_dir(languages, kind);
    if (dir.empty()) return nullptr;
    const std::string point = junction_point(h, request, known);
    std::string candidates[4];
    int count = 0;
    if (!point.empty()) {
        candidates[count++] = dir + point + "/" + fileName;
        if (kind == FILE_TEMPLATE_ERROR) candidates[count++] = dir + point + "/default.html";
    }
    candidates[count++] = dir + fileName;
    if (kind == FILE_TEMPLATE_ERROR) candidates[count++] = dir + "default.html";
    for (int i = 0; i < count; ++i) {
        unsigned long status = 0;
        char* text = read_in_file(candidates[i].c_str(), 0, nullptr, 0, &status);
        if (text != nullptr) {
            TMPL_TRACE(8, "Template %s", candidates[i].c_str());
            return text;
        }
    }
    return nullptr;
}

std::string built_in_page() {
    const char* title = kvw_i18n_msg(kBuiltInTitle);
    const char* text = kvw_i18n_msg(kNoFileData);
    if (title == nullptr) title = "";
    if (text == nullptr) text = "";
    std::string page = "<html><head><title>";
    page += title;
    page += "</title></head><body><h1>";
    page += title;
    page += "</h1><p>";
    page += text;
    page += "</body></html>";
    return page;
}

// The public HTTP and HTTPS ports of the interface that took the connection.
void interface_ports(h_s_t* h, unsigned& http, unsigned& https) {
    http = 0;
    https = 0;
    if (h->connector == nullptr || h->connector->listener() == nullptr) return;
    const KxInterface* itf = h->connector->listener()->interface();
    if (itf == nullptr) return;
    if (itf->webType() == H_TYPE_HTTPS) {
        https = itf->webPort();
        http = itf->otherWebPort();
    } else {
        http = itf->webPort();
        https = itf->otherWebPort();
    }
}

std::string base_url(const char* scheme, const std::string& host, unsigned port) {
    std::string url = scheme;
    url += host;
    if (port != 0) url += ":" + std::to_string(port);
    return url;
}

void host_defaults(h_s_t* h, HTTPRequest* request, MacroList& list, bool strict) {
    std::string host;
    unsigned http = 0;
    unsigned https = 0;
    if (h->vhost_junction != nullptr) {
        host = h->vhost_junction->hostName.getChars();
        http = h->vhost_junction->httpPort;
        https = h->vhost_junction->httpsPort;
        if (http == 80) http = 0;
        if (https == 443) https = 0;
    } else {
        const char* header = request != nullptr ? request->headers.get("host") : nullptr;
        if (header != nullptr) {
            if (strict) {
                const char* p = header;
                while (std::isalnum(static_cast<unsigned char>(*p)) != 0 || *p == '.' || *p == '-') ++p;
                host.assign(header, static_cast<std::size_t>(p - header));
            } else {
                host = quote_html_in_url(header, false);
                host = host.substr(0, host.find(':'));
            }
        } else if (kxcfg.fq_host_name != nullptr) {
            host = kxcfg.fq_host_name;
        }
        interface_ports(h, http, https);
    }
    list.set(MACRO_HOSTNAME, host.c_str());
    list.set(MACRO_HTTP_BASE, base_url("http://", host, http).c_str());
    list.set(MACRO_HTTPS_BASE, base_url("https://", host, https).c_str());
}

void referer_defaults(HTTPRequest* request, MacroList& list, bool strict, CatalogText& unknown,
                      CatalogText& back, CatalogText& home) {
    const char* referer = request != nullptr ? request->headers.get("referer") : nullptr;
    const bool callerSet = list.contains(MACRO_REFERER);
    if (referer == nullptr) {
        if (!callerSet) {
            list.set(MACRO_REFERER, unknown.get());
            list.set(MACRO_REFERER_ENCODED, unknown.get());
        }
        // With nowhere to go back to, the link leads to the server's home
        // page and says so.
        if (!list.contains(MACRO_BACK_URL)) list.set(MACRO_BACK_URL, "/");
        if (!list.contains(MACRO_BACK_NAME)) list.set(MACRO_BACK_NAME, home.get());
        return;
    }
    const std::string r = quote_html_in_url(referer, strict);
    std::size_t keep = 0;
    if (strncasecmp(r.c_str(), "https:/", 7) == 0) {
        keep = 7;
    } else if (strncasecmp(r.c_str(), "http:/", 6) == 0) {
        keep = 6;
    }
    char* rest = uri_encode_location(r.c_str() + keep);
    std::string encoded = r.substr(0, keep) + (rest != nullptr ? rest : "");
    std::free(rest);
    if (!callerSet) {
        list.set(MACRO_REFERER, r.c_str());
        list.set(MACRO_REFERER_ENCODED, encoded.c_str());
    }
    if (!list.contains(MACRO_BACK_URL)) list.set(MACRO_BACK_URL, r.c_str());
    if (!list.contains(MACRO_BACK_NAME)) list.set(MACRO_BACK_NAME, back.get());
}

void macro_defaults(h_s_t* h, HTTPRequest* request, MacroList& list, const char* languages,
                    unsigned long status) {
    const bool strict = kxcfg.content_strict_macro_filtering != 0;
    CatalogText unknown(languages, kUnknownText);
    CatalogText back(languages, kBackText);
    CatalogText home(languages, kHomeText);

    if (strict && list.contains(MACRO_LOCATION)) {
        list.set(MACRO_LOCATION, quote_html_in_url(list.value(MACRO_LOCATION), true).c_str());
    }
    if (!list.contains(MACRO_METHOD)) {
        const char* method = request != nullptr ? request->method.getChars() : "";
        list.set(MACRO_METHOD, *method != '\0' ? entity_encode_macro(method, strict).c_str() : unknown.get());
    }
    if (!list.contains(MACRO_URL)) {
        const char* url = h->return_url;
        if ((url == nullptr || *url == '\0') && request != nullptr && request->url.hasRawUrl()) {
            url = request->url.rawUrl().c_str();
        }
        if (url != nullptr && *url != '\0') {
            list.set(MACRO_URL, quote_html_in_url(url, strict).c_str());
            list.set(MACRO_URL_ENCODED, quote_url_macro(url, strict).c_str());
        } else {
            list.set(MACRO_URL, unknown.get());
            list.set(MACRO_URL_ENCODED, unknown.get());
        }
    }
    referer_defaults(request, list, strict, unknown, back, home);
    if (!list.contains(MACRO_PROTOCOL)) list.set(MACRO_PROTOCOL, client_uses_tls(h) ? "https" : "http");
    host_defaults(h, request, list, strict);
    if (status != 0 && !list.contains(MACRO_ERROR_CODE)) {
        const std::string text = message(languages, status);
        list.set(MACRO_ERROR_CODE, hex_status(status).c_str());
        list.set(MACRO_ERROR_TEXT, text.c_str());
        list.set(MACRO_ERROR, text.c_str());
    }
    const char* user = list.value(MACRO_USERNAME);
    if (user == nullptr) user = h->user_name;
    list.set(MACRO_USERNAME, user != nullptr ? entity_encode_macro(user, strict).c_str() : "unknown");
    if (!list.contains(MACRO_FAILREASON) && h->failure_reason != nullptr) {
        list.set(MACRO_FAILREASON, kxcfg.content_filter_failreason != 0
                                       ? entity_encode_macro(h->failure_reason, strict).c_str()
                                       : h->failure_reason);
    }
    if (h->old_session != 0) list.set(MACRO_OLDSESSION, "1");
}

}  // namespace

void create_template_file_no_header(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                    const char* fileName, int kind, MacroList* list,
                                    unsigned long status, unsigned long* errorStatus) {
    build_template_page(h, request, response, fileName, kind, list, status, errorStatus, nullptr);
}

void build_template_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, const char* fileName,
                         int kind, MacroList* list, unsigned long status, unsigned long* errorStatus,
                         Junction* junction) {
    *errorStatus = 0;
    MacroList empty;
    MacroList& macros = list != nullptr ? *list : empty;
    const char* header = request != nullptr ? request->headers.get("accept-language") : nullptr;
    const std::string languagesText = header != nullptr ? header : "";
    const char* languages = header != nullptr ? languagesText.c_str() : nullptr;

    put_configured_headers(h, response, macros, languages, status);
    forbid_framing(response);

    char* text = find_template(h, request, fileName, kind, languages, junction);
    std::string builtIn;
    if (text == nullptr) {
        builtIn = built_in_page();
        *errorStatus = kServerError;
    }

    const char* type = nullptr;
    const char* encoding = nullptr;
    if (text != nullptr) find_type_encoding(fileName, &type, &encoding);
    response->headers.put("content-type", type != nullptr ? type : "text/html");

    const bool hadLocation = macros.contains(MACRO_LOCATION);
    const std::string callerLocation = hadLocation ? macros.value(MACRO_LOCATION) : "";
    const std::string callerUser = macros.contains(MACRO_USERNAME) ? macros.value(MACRO_USERNAME) : "";
    macro_defaults(h, request, macros, languages, status);

    template_values_t values;
    values.macros = &macros;
    values.request = request;
    values.creds = h->client_ident.creds;
    values.strict = kxcfg.content_strict_macro_filtering != 0;
    values.checkLcp = kxcfg.content_check_lcp_template_macros != 0;
    values.utf8 = kxcfg.content_utf8_template_macros_enabled != 0;
    const char* source = text != nullptr ? text : builtIn.c_str();
    const std::size_t length = std::strlen(source);
    std::string page;
    page.reserve(length + length / 4 + 256);
    expand_template(source, length, values, page);
    if (text != nullptr) free_readin_file(text);

    char* body = static_cast<char*>(halloc(h, page.size() + 1));
    std::memcpy(body, page.data(), page.size());
    body[page.size()] = '\0';
    response->headers.put("content-length", static_cast<uint64_t>(page.size()));
    response->setMessageBody(new BufferInStream(body, page.size(), false), true);

    if (hadLocation) macros.set(MACRO_LOCATION, callerLocation.c_str());
    macros.set(MACRO_USERNAME, callerUser.c_str());
}
