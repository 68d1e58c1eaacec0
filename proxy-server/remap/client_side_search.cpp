// The client-side junction search and the request rewrite that follows it.
#include "junctions/client_side_search.h"

#include <cstdlib>
#include <new>
#include <string>

#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/url_decode.h"
#include "http/url_settings.h"
#include "junctions/Junction.h"
#include "junctions/jct_interface.h"
#include "remap/JuncMapTable.h"
#include "wwa_msgs.h"

namespace {

Junction* lookup(const char* point) {
    Junction* junction = nullptr;
    unsigned long st = 0;
    jct_lookup(point, &junction, &st);
    return st == 0 ? junction : nullptr;
}

Junction* byMappingTable(HTTPRequest* request) {
    const std::string& path = !request->url.decodedPath().empty() ? request->url.decodedPath()
                                                                  : request->url.origPath();
    char* point = nullptr;
    if (!jmt_request_resolve(path.c_str(), &point) || point == nullptr) return nullptr;
    Junction* junction = lookup(point);
    std::free(point);
    return junction;
}

// A junction cookie that leads nowhere is removed, so that the back end
// never sees it and a later search does not trip over it again.
Junction* byJunctionCookie(HTTPRequest* request) {
    if (request->cookies.count() == 0) return nullptr;
    const std::string name = jct_cookie_name();
    Cookie* cookie = request->cookies.getByNameToChange(name.c_str());
    if (cookie == nullptr) return nullptr;
    Junction* junction = nullptr;
    char* decoded = uridecode(cookie->value.getChars(), url_coding_settings().utf8UrlSupport);
    if (decoded != nullptr && decoded[0] == '/') junction = lookup(decoded);
    std::free(decoded);
    if (junction == nullptr) {
        request->cookies.removeSpecificCookie(cookie);  // unlinks only
        delete cookie;
    }
    return junction;
}

// The path of a Referer: from the "/" that follows the scheme, the two
// slashes and the host of an absolute URL. Empty when it has no "/".
std::string refererPath(const char* referer) {
    std::string text;
    for (const char* p = referer; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=' || c == '>') break;
        text += c == '\\' ? '/' : c;
    }
    std::string::size_type start = std::string::npos;
    bool movedOnce = false;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        if (start == std::string::npos || i == start + 1) {
            start = i;
        } else if (!movedOnce) {
            start = i;
            movedOnce = true;
        }
    }
    return start == std::string::npos ? std::string() : text.substr(start);
}

Junction* byReferer(HTTPRequest* request) {
    const char* referer = request->headers.get("referer");
    if (referer == nullptr) return nullptr;
    const std::string path = refererPath(referer);
    if (path.empty()) return nullptr;
    return lookup(path.c_str());
}

}  // namespace

Junction* client_side_junction_search(h_s_t*, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    if (request == nullptr) return nullptr;
    try {
        if (Junction* junction = byMappingTable(request)) return junction;
        if (Junction* junction = byJunctionCookie(request)) return junction;
        return byReferer(request);
    } catch (const std::bad_alloc&) {
        *status = QNFWA0150E;
        return nullptr;
    }
}

void client_side_filter_rewrite_request(h_s_t*, HTTPRequest* request, Junction* junction,
                                        unsigned long* status) {
    *status = 0;
    if (request == nullptr || junction == nullptr) return;
    request->url.prependPath(junction->encodedLocation().c_str(), junction->point().c_str());
}
