// The redirect and standard headers until the page templates exist: the
// redirect carries its status line, "location" and a small HTML page built
// here instead of the status code's template.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_date.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "kv/kv_msg.h"
#include "server/config/kx_config.h"
#include "templates/redirect_response.h"

namespace {

constexpr unsigned long kMovedPermanently = 0x38cf0420;
constexpr unsigned long kMovedTemporarily = 0x38cf0421;
constexpr const char* kServerIdentity = "Vortane/7.0.0.0 (Build 121024)";

}  // namespace

unsigned long addStandardHeaders(HTTPResponse* response) {
    if (kxcfg.server_suppress_server_identity == 0) response->headers.put("server", kServerIdentity);
    char date[64];
    size_t length = 0;
    if (gen_time_str(date, sizeof date, static_cast<int64_t>(std::time(nullptr)), &length) != nullptr) {
        response->headers.put("date", date);
    }
    return 0;
}

unsigned long buildRedirectResponse(h_s_t*, unsigned char https, unsigned long status,
                                    const char* path, HTTPRequest* request,
                                    HTTPResponse* response) {
    std::string target;
    if (kxcfg.server_redirect_using_relative == 0 ||
        kxcfg.server_trailing_slash_redirect_using_relative == 0) {
        target = https != 0 ? "https://" : "http://";
        const char* host = request != nullptr ? request->headers.get("host") : nullptr;
        if (host == nullptr || *host == '\0') host = kxcfg.fq_host_name;
        if (host != nullptr) target += host;
    }
    target += path != nullptr ? path : "/";

    unsigned long code = status == kMovedTemporarily ? kMovedTemporarily : kMovedPermanently;
    if (kxcfg.server_trailing_slash_redirect_return_301 != 0) code = kMovedPermanently;
    unsigned long st = 0;
    const char* reason = kv_msg_get_default_msg(code, &st);
    if (reason == nullptr || st != 0 || *reason == '\0') reason = "Moved";

    response->clear();
    response->statusCode = code == kMovedTemporarily ? 302 : 301;
    response->reasonPhrase = reason;
    response->headers.put("location", target.c_str());
    response->headers.put("content-type", "text/html");

    // The target is escaped for the page: it echoes the request's Host.
    std::string escaped;
    for (char c : target) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    const std::string page = std::string("<html><head><title>") + reason +
                             "</title></head><body><a href=\"" + escaped + "\">" + escaped +
                             "</a></body></html>\n";
    char* copy = static_cast<char*>(std::malloc(page.size()));
    if (copy == nullptr) {
        response->clearMessageBody();
    } else {
        std::memcpy(copy, page.data(), page.size());
        response->headers.put("content-length", static_cast<uint64_t>(page.size()));
        response->setMessageBody(new BufferInStream(copy, page.size(), true), true);
    }
    return addStandardHeaders(response);
}
