// The standard headers and the redirect of a directory URL to the same URL
// with its trailing slash, with the page of the redirect's error template.
#include "templates/redirect_response.h"

#include <ctime>
#include <string>

#include "http/http_date.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kv/kv_msg.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"

namespace {

constexpr unsigned long kMovedPermanently = 0x38cf0420;

// A relative target is a path on this server: a leading run of slashes and
// backslashes would make it a network-path reference to another host.
std::string relative_target(const char* path) {
    const char* p = path;
    while (*p == '/' || *p == '\\') ++p;
    if (p - path > 1) return std::string("/") + p;
    return path;
}

}  // namespace

unsigned long addStandardHeaders(HTTPResponse* response) {
    if (kxcfg.server_suppress_server_identity == 0) response->headers.put("server", KX_SERVER_IDENTITY);
    char date[64];
    size_t length = 0;
    if (gen_time_str(date, sizeof date, static_cast<int64_t>(std::time(nullptr)), &length) != nullptr) {
        response->headers.put("date", date);
    }
    return 0;
}

unsigned long buildRedirectResponse(h_s_t* h, unsigned char https, unsigned long status,
                                    const char* path, HTTPRequest* request,
                                    HTTPResponse* response) {
    if (path == nullptr) path = "/";
    std::string target;
    if (kxcfg.server_redirect_using_relative != 0 &&
        kxcfg.server_trailing_slash_redirect_using_relative != 0) {
        target = relative_target(path);
    } else {
        target = https != 0 ? "https://" : "http://";
        const char* host = request != nullptr ? request->headers.get("host") : nullptr;
        if (host == nullptr || *host == '\0') host = kxcfg.fq_host_name;
        if (host != nullptr) target += host;
        target += path;
    }
    if (kxcfg.server_trailing_slash_redirect_return_301 != 0) status = kMovedPermanently;

    response->clear();
    MacroList list;
    list.set(MACRO_LOCATION, target.c_str());
    unsigned long errorStatus = 0;
    create_template_file_no_header(h, request, response, get_error_file(status), FILE_TEMPLATE_ERROR,
                                   &list, status, &errorStatus);
    if (errorStatus != 0) {
        response->statusCode = 500;
        response->reasonPhrase = "Internal Server Error";
        response->headers.remove("location");
    } else {
        response->statusCode = static_cast<uint32_t>(map_status_to_code(status));
        response->headers.put("location", target.c_str());
        unsigned long st = 0;
        const char* reason = kv_msg_get_default_msg(status, &st);
        response->reasonPhrase = reason != nullptr && st == 0 && *reason != '\0' ? reason : "Moved";
    }
    return addStandardHeaders(response);
}
