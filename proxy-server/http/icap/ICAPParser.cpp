#include "http/icap/ICAPParser.h"

#include <cstring>
#include <string>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/runtime_msg.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/icap/ICAPWriter.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"

namespace {

constexpr const char* kHopHeaders[] = {"connection", "keep-alive", "transfer-encoding",
                                       "public",     "proxy-authenticate", "upgrade"};
constexpr size_t kHopCount = sizeof kHopHeaders / sizeof kHopHeaders[0];

bool isVersionChar(unsigned char c) {
    if (c == '.' || c == '/' || (c >= '0' && c <= '9')) return true;
    return std::strchr("ACHIPT", c) != nullptr && c != '\0';
}

// The proxy's own connection headers of a message: the ICAP server's
// adapted head never decides how the proxy's connections are framed or
// kept.
struct HopHeaders {
    std::string values[kHopCount];
    bool present[kHopCount] = {};

    void take(HTTPMessage* message) {
        for (size_t i = 0; i < kHopCount; ++i) {
            const char* value = message->headers.get(kHopHeaders[i]);
            present[i] = value != nullptr && *value != '\0';
            if (present[i]) values[i] = value;
        }
    }
    void restore(HTTPMessage* message) const {
        for (size_t i = 0; i < kHopCount; ++i) {
            message->headers.remove(kHopHeaders[i]);
            if (present[i]) message->headers.put(kHopHeaders[i], values[i].c_str());
        }
    }
};

unsigned long badReply() {
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0417E);
    return QNFAD0417E;
}

}  // namespace

ICAPParser::ICAPParser() : HTTPParser(kMaxMessageSize) {}

bool ICAPParser::readHTTPVersion() {
    token = "";
    hasToken = 0;
    std::string text;
    for (;;) {
        if (!nextChar()) {
            if (!atEnd) return false;
            break;
        }
        const unsigned char c = static_cast<unsigned char>(*cur);
        if (!isVersionChar(c)) {
            putBack();
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    hasToken = text.empty() ? 0 : 1;
    const bool known = text.starts_with("HTTP/") || text.starts_with("ICAP/");
    token = ZUTF8String_7_0_0(std::move(text));
    return known;
}

unsigned long ICAPParser::parseICAPResponse(BufferedDuplexStream*& stream, HTTPRequest* request,
                                            HTTPResponse* response, bool* answered) {
    *answered = false;
    unchanged_ = false;
    HTTPResponse icap(0);
    unsigned long status = parseStatusLine(stream, &icap);
    if (status == 0) status = parseHeaderSet(stream, &icap, 0);
    if (status != 0) return status;

    // 204: the server has nothing to change (it is never offered, but a
    // server that sends it means "as it was"). Any status but 200 is a
    // failure, found before the message is touched.
    if (icap.statusCode == 204) {
        unchanged_ = true;
        return 0;
    }
    if (icap.statusCode != 200) return badReply();
    const char* encapsulated = icap.headers.get("encapsulated");
    if (encapsulated == nullptr) return badReply();
    const bool carriesResponse = std::strstr(encapsulated, "res-") != nullptr;
    const bool nullBody = std::strstr(encapsulated, "null-body") != nullptr;

    HTTPMessage* target = carriesResponse ? static_cast<HTTPMessage*>(response) : request;
    HopHeaders hop;
    hop.take(target);
    if (carriesResponse) {
        *answered = true;
        response->clear();
        response->statusCode = 0;
        response->reasonPhrase = "";
        status = parseEncapsulatedResponse(stream, response);
    } else {
        // What the proxy knows of the client's request beyond its text stays.
        const int32_t secure = request->secure;
        const uint8_t ranges = request->ranges;
        const uint8_t streaming = request->isStreaming();
        request->clear();
        request->secure = secure;
        request->ranges = ranges;
        request->setStreaming(streaming);
        status = parseEncapsulatedRequest(stream, request);
    }
    if (status != 0) return status;

    // The adapted head's own framing is not the body that follows: that
    // always comes chunked from the ICAP connection (or not at all).
    hop.restore(target);
    target->headers.remove(HDR_TRANSFER_ENCODING);
    target->headers.remove(HDR_CONTENT_LENGTH);
    if (nullBody) {
        target->clearMessageBody();
        return 0;
    }
    unsigned char on = 1;
    if (carriesResponse) {
        // The connection decodes the chunks; the response's body ends with
        // the last chunk.
        status = stream->IOCtlInput(IOCtlChunkedInput, &on);
        if (status != 0) return status;
        response->setMessageBody(stream, true);
    } else {
        // As for a chunked request from a client: the body checks and
        // decodes the chunks, the writer frames it anew for the back end.
        request->headers.put(HDR_TRANSFER_ENCODING, "chunked");
        request->setMessageBody(stream, true);
        request->body.IOCtlInput(IOCtlChunkedInput, &on);
    }
    stream = nullptr;
    return 0;
}

unsigned long ICAPParser::parseEncapsulatedResponse(BufferedDuplexStream* stream, HTTPResponse* response) {
    unsigned long status = parseStatusLine(stream, response);
    if (status == 0) status = parseHeaderSet(stream, response, 0);
    return status;
}

unsigned long ICAPParser::parseEncapsulatedRequest(BufferedDuplexStream* stream, HTTPRequest* request) {
    unsigned long status = parseRequestLine(stream, request);
    if (status == 0) status = parseHeaderSet(stream, request, 1);
    return status;
}
