// The URL map's conversions until response filtering lands: the map itself
// is the stand-in of jct_seams.h (it knows no back-end server), the
// relative and absolute forms are built here.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/http_request.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/Junction.h"
#include "junctions/jct_seams.h"
#include "server/config/kx_config.h"
#include "templates/URLMap.h"

namespace {

bool hasScheme(const char* url) {
    // A scheme is letters, digits, "+", "-" or "." before the first ":",
    // starting with a letter; a "/" or "?" first means a relative URL.
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (const char* p = url; *p != '\0'; ++p) {
        if (*p == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '.') {
            return false;
        }
    }
    return false;
}

bool keepsPathAlone(const Junction* junction) {
    return junction == nullptr || junction->isTransparentPath() || junction->point() == "/";
}

}  // namespace

bool URLMap::mapURL(Junction*, ZUTF8String_7_0_0* url) {
    char* prefix = nullptr;
    int length = 0;
    if (!url_map_map_url(url->getChars(), &prefix, &length)) return false;
    std::string mapped = prefix != nullptr ? prefix : "";
    std::free(prefix);
    const std::string& text = url->str();
    if (length < 0 || static_cast<size_t>(length) > text.size()) return false;
    mapped.append(text, static_cast<size_t>(length), std::string::npos);
    *url = mapped.c_str();
    return true;
}

bool URLMap::makeServerRelative(Junction* junction, const HTTPUrl& requestUrl,
                                ZUTF8String_7_0_0* url) {
    const std::string text = url->str();
    if (hasScheme(text.c_str())) return mapURL(junction, url);
    if (!text.empty() && text[0] == '/') {
        if (!keepsPathAlone(junction)) *url = (junction->point() + text).c_str();
        return true;
    }
    const std::string& base = requestUrl.origPath();
    if (junction != nullptr && junction->config().item(JunctionConfig::URI_GENERIC_SYNTAX) != 0 &&
        text.empty()) {
        *url = base.c_str();
        return true;
    }
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos) {
        *url = ("/" + text).c_str();
    } else {
        *url = (base.substr(0, slash + 1) + text).c_str();
    }
    return true;
}

bool URLMap::makeAbsolute(const tarv_client_ident_s_t* client, HTTPRequest* request,
                          Junction* junction, ZUTF8String_7_0_0* url) {
    ZUTF8String_7_0_0 relative = *url;
    if (!makeServerRelative(junction, request->url, &relative)) return false;
    const bool tls = client != nullptr && client->kind == TARV_CLIENT_SSL;
    std::string absolute = tls ? "https://" : "http://";
    const unsigned defaultPort = tls ? 443u : 80u;
    const char* host = request->headers.get("host");
    if (host != nullptr && *host != '\0') {
        absolute += host;
    } else {
        if (kxcfg.fq_host_name != nullptr) absolute += kxcfg.fq_host_name;
        if (client != nullptr && client->port != defaultPort) {
            char port[16];
            std::snprintf(port, sizeof port, ":%u", static_cast<unsigned>(client->port));
            absolute += port;
        }
    }
    absolute += relative.str();
    *url = absolute.c_str();
    return true;
}
