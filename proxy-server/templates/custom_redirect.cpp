// Management redirects to an outside application.
#include "templates/custom_redirect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_page_local.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxSockInfo.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "template_trace.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "templates/template_expand.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kMovedTemporarily = 0x38cf0421;
constexpr const char* kDefaultOperationArg = "ZEL_OP";
constexpr const char* kStanza = "local-response-macros";

// A request header or credential attribute passed as an argument.
struct NVPairMacro {
    std::string name;      // header or attribute name
    std::string argument;  // query argument name
};

// Written at configuration load, read without locks afterwards.
std::string g_arguments[MacroList::kMacroCount];
std::vector<NVPairMacro> g_headerMacros;
std::vector<NVPairMacro> g_credentialMacros;
bool g_haveMacros = false;
std::string g_errorMarker = "?ZEL_OP=error";

void config_error(const std::string& insert) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0306E, insert.c_str());
}

// "HTTPHDR{name}[:argument]" (prefix "HTTPHDR"): false when the value has no
// '{' (the stanza is then abandoned).
bool braced_entry(const std::string& value, const char* prefix, std::vector<NVPairMacro>& into) {
    const std::size_t open = value.find('{');
    if (open == std::string::npos) return false;
    const std::size_t close = value.find('}', open);
    NVPairMacro pair;
    pair.name = value.substr(open + 1, close - open - 1);
    const std::size_t colon = value.find(':', close);
    if (colon != std::string::npos && colon + 1 < value.size()) pair.argument = value.substr(colon + 1);
    if (pair.argument.empty()) pair.argument = std::string(prefix) + "_" + pair.name;
    into.push_back(std::move(pair));
    return true;
}

// A named macro "NAME[:argument]"; the first macro whose name begins with
// NAME. False when none does.
bool macro_entry(const std::string& value) {
    const std::size_t colon = value.find(':');
    const std::string prefix = value.substr(0, colon);
    for (int id = 1; id < MacroList::kMacroCount; ++id) {
        const char* name = MacroList::IdToName(id);
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        std::string argument =
            colon != std::string::npos && colon + 1 < value.size() ? value.substr(colon + 1) : "";
        g_arguments[id] = argument.empty() ? name : argument;
        return true;
    }
    return false;
}

std::string encoded(const char* text) {
    if (text == nullptr) return "";
    char* e = uri_encode_redirect_query(text);
    std::string out = e != nullptr ? e : "";
    std::free(e);
    return out;
}

unsigned local_port(h_s_t* h) {
    if (h->client_ident.port != 0) return h->client_ident.port;
    if (h->connector != nullptr) {
        if (const KxSockInfo* local = h->connector->getLocalSockInfo()) return local->port();
    }
    return 0;
}

std::string macro_argument(h_s_t* h, HTTPRequest* request, const MacroList& list, int id,
                           unsigned long status, const char* languages) {
    switch (id) {
        case MACRO_USERNAME:
            if (kxcfg.server_use_existing_username_macro_in_custom_redirects != 0 &&
                list.contains(MACRO_USERNAME)) {
                // URL-encoded like every value: a name holding '&' or '='
                // must not add arguments for the outside application.
                return encoded(list.value(MACRO_USERNAME));
            }
            return encoded(h->user_name);
        case MACRO_ERROR_CODE: {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%08lx", status);
            return hex;
        }
        case MACRO_ERROR_TEXT:
            return encoded(webmsg_get_msg(languages, status));
        case MACRO_METHOD:
            return request != nullptr ? encoded(request->method.getChars()) : "";
        case MACRO_URL: {
            const char* url = h->return_url;
            if ((url == nullptr || *url == '\0') && request != nullptr && !request->url.rawUrl().empty()) {
                url = request->url.rawUrl().c_str();
            }
            return encoded(url);
        }
        case MACRO_REFERER:
            return request != nullptr ? encoded(request->headers.get("referer")) : "";
        case MACRO_HOSTNAME: {
            const char* host = request != nullptr ? request->headers.get("host") : nullptr;
            if (host != nullptr) {
                const std::string cut = std::string(host).substr(0, std::string(host).find(':'));
                return encoded(cut.c_str());
            }
            return encoded(kxcfg.fq_host_name);
        }
        case MACRO_AUTHNLEVEL:
            return list.value(MACRO_AUTHNLEVEL) != nullptr ? list.value(MACRO_AUTHNLEVEL) : "";
        case MACRO_FAILREASON:
            return encoded(h->failure_reason);
        case MACRO_PROTOCOL:
            return client_uses_tls(h) ? "https" : "http";
        case MACRO_OLDSESSION:
            return h->old_session != 0 ? "1" : "";
        case MACRO_EXPIRE_SECS:
            return std::to_string(h->password_expire_secs);
        default:
            return "";
    }
}

}  // namespace

void custom_redirect_reset() {
    for (std::string& a : g_arguments) a.clear();
    g_headerMacros.clear();
    g_credentialMacros.clear();
    g_haveMacros = false;
    g_errorMarker = "?ZEL_OP=error";
}

void custom_redirect_init(response_redirect_info_s_t record) {
    custom_redirect_reset();
    const kvlist_s_t& stanza = record.macros;
    if (stanza.count == 0) {
        TMPL_TRACE(8, "No local-response-redirect-macros specified.");
        g_arguments[MACRO_ZEL_OP] = kDefaultOperationArg;
        return;
    }
    bool complete = true;
    for (uint32_t i = 0; i < stanza.count && complete; ++i) {
        const std::string value = stanza.entries[i].value != nullptr ? stanza.entries[i].value : "";
        const bool header = value.rfind("HTTPHDR", 0) == 0;
        const bool credential = !header && value.rfind("CREDATTR", 0) == 0;
        if ((header || credential) && value.find('{') == std::string::npos) {
            // The rest of the stanza is ignored, and no macro arguments are
            // sent; the operation argument and its error marker are still
            // settled below, so the marker matches what redirects carry.
            config_error(kStanza);
            complete = false;
            break;
        }
        if ((header || credential) && value.find('}') != std::string::npos) {
            braced_entry(value, header ? "HTTPHDR" : "CREDATTR", header ? g_headerMacros : g_credentialMacros);
            continue;
        }
        if (!macro_entry(value)) config_error(std::string("[") + kStanza + "] " + value);
    }
    if (g_arguments[MACRO_ZEL_OP].empty()) {
        g_arguments[MACRO_ZEL_OP] = kDefaultOperationArg;
    } else {
        g_errorMarker = "?" + g_arguments[MACRO_ZEL_OP] + "=error";
    }
    g_haveMacros = complete;
}

bool custom_redirect_jct_error(HTTPRequest* request) {
    return request != nullptr && request->url.rawUrl().find(g_errorMarker) != std::string::npos;
}

void custom_redirect_send(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                          ClientOutputInfo* info, const char* uri, int op, unsigned long status,
                          MacroList* list) {
    MacroList empty;
    MacroList& macros = list != nullptr ? *list : empty;
    const char* operation = custom_redirect_operation_map(op);
    macros.set(MACRO_ZEL_OP, operation);
    const char* header = request != nullptr ? request->headers.get("accept-language") : nullptr;
    const std::string languages = header != nullptr ? header : "";
    const char* langs = header != nullptr ? languages.c_str() : nullptr;

    std::string arguments;
    if (g_haveMacros) {
        for (int id = 1; id < MACRO_ZEL_OP; ++id) {
            if (g_arguments[id].empty()) continue;
            arguments += "&" + g_arguments[id] + "=" + macro_argument(h, request, macros, id, status, langs);
        }
        for (const NVPairMacro& m : g_headerMacros) {
            const char* value = request != nullptr ? request->headers.get(m.name.c_str()) : nullptr;
            arguments += "&" + m.argument + "=" + (value != nullptr ? encoded(value) : std::string("Unknown"));
        }
        for (const NVPairMacro& m : g_credentialMacros) {
            std::string value;
            const bool got = credential_attribute(h->client_ident.creds, m.name.c_str(), value);
            arguments += "&" + m.argument + "=" + (got ? encoded(value.c_str()) : std::string("Unknown"));
        }
    }
    const std::string url = std::string(uri != nullptr ? uri : "") + "?" + g_arguments[MACRO_ZEL_OP] + "=" +
                            (operation != nullptr ? operation : "") + arguments;
    TMPL_TRACE(8, "Sending custom redirect to:  %s", url.c_str());

    if (custom_redirect_jct_error(request)) {
        // The outside page failed itself: the local page ends the loop.
        http_error_plus_local(h, request, response, info, status, &macros);
        return;
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%08lx", status);
    macros.set(MACRO_ERROR_CODE, hex);
    const char* text = webmsg_get_msg(langs, status);
    macros.set(MACRO_ERROR_TEXT, text != nullptr ? text : "");
    send_redirect_plus(h, request, response, info, url.c_str(), &macros);
}

void send_redirect_plus(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, const char* target, MacroList* list) {
    if (target == nullptr) return;
    MacroList empty;
    MacroList& macros = list != nullptr ? *list : empty;
    const char* host = request != nullptr ? request->headers.get("host") : nullptr;
    bool showPort = false;
    std::string hostText;
    bool hostKnown = false;
    if (host != nullptr) {
        hostText = host;
        hostKnown = true;
    } else if (kxcfg.server_fix_location_header_for_http10 != 0 && kxcfg.fq_host_name != nullptr) {
        hostText = kxcfg.fq_host_name;
        hostKnown = true;
        showPort = true;
    }
    std::string location = target;
    if (hostKnown && target[0] == '/' && kxcfg.server_redirect_using_relative == 0) {
        const bool tls = client_uses_tls(h);
        location = tls ? "https://" : "http://";
        location += hostText;
        const unsigned port = local_port(h);
        if (showPort && port != 0 && port != (tls ? 443u : 80u)) location += ":" + std::to_string(port);
        location += target;
    }
    // A fresh answer: no header or body of what the response held belongs
    // to it (cookies the caller set, such as a logout's, stay).
    response->headers.removeAll();
    response->clearMessageBody();
    response->headers.put("location", location.c_str());
    macros.set(MACRO_LOCATION, location.c_str());
    if (kxcfg.acnt_mgt_enable_html_redirect != 0) {
        write_template_file_local(h, request, response, info, kxcfg.acnt_mgt_html_redirect, 0, &macros);
    } else {
        error_page_local(h, request, response, info, kMovedTemporarily, &macros, false);
    }
}
