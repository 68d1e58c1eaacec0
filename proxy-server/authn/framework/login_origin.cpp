#include "authn/login_origin.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "authn/authn_flow_trace.h"
#include "authn/mgmt_pages.h"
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

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "scheme://host[:port]" split; false for anything else ("null" included:
// an opaque origin is nobody's page).
bool split_origin(std::string_view origin, bool* https, std::string_view* host, unsigned* port) {
    while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t')) origin.remove_suffix(1);
    while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t')) origin.remove_prefix(1);
    std::string_view rest;
    if (origin.size() > 7 && iequals(origin.substr(0, 7), "http://")) {
        *https = false;
        rest = origin.substr(7);
    } else if (origin.size() > 8 && iequals(origin.substr(0, 8), "https://")) {
        *https = true;
        rest = origin.substr(8);
    } else {
        return false;
    }
    if (rest.find('/') != std::string_view::npos) return false;
    // A bracketed IPv6 literal keeps its colons.
    const size_t close = rest.find(']');
    const size_t colon = rest.find(':', close == std::string_view::npos ? 0 : close);
    *host = rest.substr(0, colon);
    *port = *https ? 443 : 80;
    if (colon != std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        *port = static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
    }
    return !host->empty();
}

bool origin_allowed(h_s_t* h, HTTPRequest* request, std::string_view origin) {
    bool https = false;
    std::string_view host;
    unsigned port = 0;
    if (!split_origin(origin, &https, &host, &port)) return false;

    // The ports of this server a browser may have come from: the one the
    // request was sent to and those of the interface that took it.
    const KxInterface* itf = h->connector != nullptr && h->connector->listener() != nullptr
                                 ? h->connector->listener()->interface()
                                 : nullptr;
    bool ownPort = itf != nullptr && (port == itf->webPort() || port == itf->otherWebPort());

    if (const char* hostHeader = request->headers.get(HDR_HOST)) {
        const char* cursor = hostHeader;
        int length = 0;
        parse_host(&cursor, &length);
        const std::string_view own(cursor, static_cast<size_t>(length));
        const char* after = cursor + length;
        const bool clientTls = h->connector != nullptr && h->connector->getWebType() == 2;
        unsigned sentTo = clientTls ? 443 : 80;
        if (*after == ':' && after[1] != '\0') sentTo = static_cast<unsigned>(std::strtoul(after + 1, nullptr, 10));
        ownPort = ownPort || port == sentTo;
        if (ownPort && iequals(host, own)) return true;
        // A host the administrator allows as a referer of management pages.
        if (isGoodReferer(cursor, length, host.data(), static_cast<int>(host.size())) == 1) return true;
    }
    if (!ownPort) return false;
    for (const char* name : {kxcfg.server_web_host_name, kxcfg.fq_host_name}) {
        if (name != nullptr && *name != '\0' && iequals(host, name)) return true;
    }
    return false;
}

bool form_content_type(HTTPRequest* request) {
    const char* type = request->headers.get(HDR_CONTENT_TYPE);
    if (type == nullptr) return false;
    while (*type == ' ' || *type == '\t') ++type;
    size_t length = std::strcspn(type, "; \t");
    const std::string_view media(type, length);
    return iequals(media, "application/x-www-form-urlencoded") || iequals(media, "multipart/form-data");
}

}  // namespace

unsigned long login_request_origin_check(h_s_t* h, HTTPRequest* request) {
    const char* reason = nullptr;
    const char* origin = request->headers.get("origin");
    if (origin != nullptr && !origin_allowed(h, request, origin)) {
        reason = "its Origin is another site's";
    } else if (request->method.view() == "POST" && !form_content_type(request)) {
        reason = "its body is not a form";
    }
    if (reason == nullptr) return 0;
    DVWTRACE(authn_flow_trace(), 2, "login refused: %s (origin %s)", reason, origin != nullptr ? origin : "none");
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_notice_verbose, QNFAD1060E);
    return QNFAD1060E;
}
