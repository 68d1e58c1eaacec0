// Keep-alive and body rules for responses to the browser.
#include "http/http_conn_rules.h"

#include <cstring>
#include <strings.h>

#include "http/http_request.h"
#include "http/http_response.h"
#include "server/config/kx_config.h"

namespace {

constexpr uint64_t kTwoGigabytes = 2147483648ULL;

void markClose(HTTPResponse* response, unsigned char* closeConnection) {
    *closeConnection = 1;
    response->headers.put(HDR_CONNECTION, "close");
}

}  // namespace

bool HTTPProto::responseCanHaveBody(const HTTPRequest* request, const HTTPResponse* response) {
    const uint32_t code = response->statusCode;
    if ((code >= 100 && code <= 199) || code == 204 || code == 205 || code == 304) return false;
    return request->method.view() != "HEAD";
}

void HTTPProto::closeClientConnection(HTTPRequest* request, HTTPResponse* response,
                                      unsigned char* useChunked, unsigned char* closeConnection) {
    uint8_t lengthKnown = 0;
    const uint64_t length = response->getContentLength(&lengthKnown);
    const bool known = response->headers.get(HDR_CONTENT_LENGTH) != nullptr && lengthKnown;
    decide(request, response, known, length, useChunked, closeConnection);
}

void HTTPProto::closeClientConnection(HTTPRequest* request, HTTPResponse* response, uint64_t contentLength,
                                      unsigned char* closeConnection) {
    decide(request, response, true, contentLength, nullptr, closeConnection);
}

void HTTPProto::decide(HTTPRequest* request, HTTPResponse* response, bool known, uint64_t length,
                       unsigned char* useChunked, unsigned char* closeConnection) {
    if (useChunked != nullptr) *useChunked = 0;

    // Old browsers mishandle a kept-alive connection after a body this long.
    if (kxcfg.server_enable_ie6_2gb_downloads != 0 && known && length >= kTwoGigabytes) {
        const char* agent = request->headers.get(HDR_USER_AGENT);
        if (agent != nullptr && std::strstr(agent, "MSIE 6.") != nullptr) {
            markClose(response, closeConnection);
            return;
        }
    }
    const std::string_view version = request->version.view();
    // A body of unknown length goes to an HTTP/1.1 client in chunks even on
    // the connection's last answer: a body ended only by the close looks
    // to the client like a connection that broke.
    const bool chunkable = useChunked != nullptr && version == "HTTP/1.1" && !known &&
                           responseCanHaveBody(request, response);
    auto closeAfter = [&]() {
        if (chunkable) {
            *useChunked = 1;
            response->headers.put(HDR_TRANSFER_ENCODING, "chunked");
        }
        markClose(response, closeConnection);
    };
    if (*closeConnection) {
        closeAfter();
        return;
    }

    const char* connection = request->headers.get(HDR_CONNECTION);
    bool mayStayOpen = true;
    if (version == "HTTP/1.0") {
        mayStayOpen = connection != nullptr && strcasecmp(connection, "keep-alive") == 0;
    } else if (version == "HTTP/1.1") {
        mayStayOpen = connection == nullptr || strcasecmp(connection, "close") != 0;
    } else if (version == "HTTP/0.9") {
        mayStayOpen = false;
    }
    if (!mayStayOpen) {
        closeAfter();
        return;
    }

    if (responseCanHaveBody(request, response) && !known) {
        if (useChunked != nullptr && version == "HTTP/1.1") {
            *useChunked = 1;
            response->headers.put(HDR_TRANSFER_ENCODING, "chunked");
        } else {
            // Without a length or chunks only the connection's end can
            // tell the browser where the body stops.
            markClose(response, closeConnection);
            return;
        }
    }
    *closeConnection = 0;
    if (version == "HTTP/1.0") response->headers.put(HDR_CONNECTION, "keep-alive");
}
