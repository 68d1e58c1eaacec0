// Error pages until the page templates exist: the status line of the code
// and a small HTML body naming it, built in request memory.
#include <cstdio>
#include <cstring>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_conn_rules.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kv/kv_msg.h"
#include "templates/error_pages.h"

namespace {

struct series_status_t {
    unsigned long code;
    int http;
};

// The reason series codes the proxy raises, with their HTTP status.
constexpr series_status_t kSeries[] = {
    {0x38cf041a, 200}, {0x38cf041e, 204}, {0x38cf0421, 302}, {0x38cf0424, 400},
    {0x38cf0425, 401}, {0x38cf0427, 403}, {0x38cf0428, 404}, {0x38cf042f, 500},
    {0x38cf0430, 501}, {0x38cf0432, 503}, {0x38cf0433, 504}, {0x38cf0467, 413},
    {0x38cf0435, 414}, {0x38cf0436, 431},
};
constexpr unsigned long kServerError = 0x38cf042f;

constexpr unsigned long kBadRequest = 0x38cf0424;
// Failures of a malformed request that carry their own code rather than
// one of the series: the client sent them, so they get "Bad Request".
constexpr unsigned long kClientFaults[] = {
    0x38cf043e,  // request line unreadable
    0x38cf045d,  // content length invalid
    0x38cf0460,  // chunked body malformed
    0x38cf07b4,  // the request (its body) could not be read to its end
    0x38cf043f,  // URL invalid
    0x38cf045b,  // URL holds an illegal byte sequence
};

constexpr unsigned long kNotFound = 0x38cf0428;
// No junction serves the URL (not even a root junction): nothing is there.
constexpr unsigned long kJunctionNotFound = 0x38cf04b1;

unsigned long series_code(unsigned long status) {
    for (const series_status_t& s : kSeries) {
        if (s.code == status) return status;
    }
    for (unsigned long fault : kClientFaults) {
        if (fault == status) return kBadRequest;
    }
    if (status == kJunctionNotFound) return kNotFound;
    return kServerError;
}

std::string html_escaped(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += *c;
        }
    }
    return out;
}

void fill_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned long status) {
    const unsigned long code = series_code(status);
    unsigned long st = 0;
    const char* reason = kv_msg_get_default_msg(code, &st);
    if (reason == nullptr || st != 0) reason = "Server Error";
    const int http = http_status_of(code);

    response->clear();
    response->statusCode = static_cast<uint32_t>(http);
    response->reasonPhrase = reason;
    response->headers.put("content-type", "text/html");
    if (http == 204) {
        response->clearMessageBody();
        return;
    }
    // The page names the status that failed the request (its message, with
    // the identifier, and its code), so the user can quote it.
    const char* detail = kv_msg_get_default_msg(status, &st);
    if (detail == nullptr || st != 0) detail = "";
    const std::string detailHtml = html_escaped(detail);
    const size_t room = std::strlen(reason) * 2 + detailHtml.size() + 160;
    char* page = static_cast<char*>(halloc(h, room));
    const int length = std::snprintf(page, room,
                                     "<html><head><title>%d %s</title></head>"
                                     "<body><h1>%s</h1><p>%s</p><p>0x%8.8lx</p></body></html>\n",
                                     http, reason, reason, detailHtml.c_str(), status);
    response->headers.put("content-length", static_cast<uint64_t>(length));
    if (request != nullptr) {
        // The page says whether the connection stays open, in the form the
        // client's version needs ("keep-alive" for an HTTP/1.0 client).
        unsigned char close = (h->flags & H_FLAG_KEEPALIVE) == 0 ? 1 : 0;
        HTTPProto::closeClientConnection(request, response, nullptr, &close);
        if (close != 0) h->flags &= ~H_FLAG_KEEPALIVE;
    }
    // A HEAD request learns the length but gets no body bytes, which the
    // client would otherwise read as the start of the next response.
    if (request != nullptr && !HTTPProto::responseCanHaveBody(request, response)) {
        response->clearMessageBody();
        return;
    }
    response->setMessageBody(new BufferInStream(page, static_cast<uint64_t>(length), false), true);
}

}  // namespace

int http_status_of(unsigned long status) {
    const unsigned long code = series_code(status);
    for (const series_status_t& s : kSeries) {
        if (s.code == code) return s.http;
    }
    return 500;
}

void http_error(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo*,
                unsigned long status) {
    if ((h->flags & H_FLAG_ERRPAGE_SENT) != 0) return;
    h->flags |= H_FLAG_ERRPAGE_SENT;
    fill_page(h, request, response, status);
}

void write_template_file(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo*, int,
                         unsigned long status, MacroList*) {
    fill_page(h, request, response, status);
}
