/*
 * Writes an HTTP response as XML for a transformation and applies the change document that comes
 * back. A message is bound either by import, which also builds the view, or by setMessage, which
 * builds none; applyChanges works on the bound message and needs one of the two first. It applies
 * status line, headers, body and cookies in that order, and the body step relies on the headers
 * being done.
 */
#include "http/transformation/XMLHTTPResponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/BufferStream.h"
#include "dvweb/runtime_msg.h"
#include "http/http_header_table.h"
#include "http/http_response.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "http/url_decode.h"
#include "http/url_settings.h"
#include "kv/kv_svc.h"
#include "wns_msgs.h"

unsigned long XMLHTTPResponse::setMessage(HTTPMessage* message) {
    message_ = message;
    return 0;
}

unsigned long XMLHTTPResponse::import(HTTPMessage* message) {
    message_ = message;
    auto* response = static_cast<HTTPResponse*>(message);
    view_.clear();
    view_.append(xmlPrefix_);
    view_.append("<HTTPResponse><ResponseLine><Version>");
    appendString(response->version.view());
    view_.append("</Version><StatusCode>");
    // Three digits and the terminator; snprintf writes no more than that.
    char code[4];
    std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(response->statusCode));
    view_.append(code);
    view_.append("</StatusCode><Reason>");
    appendString(response->reasonPhrase.view());
    view_.append("</Reason></ResponseLine>");
    doHeaders(message);
    doCookies(message, false);
    view_.append("</HTTPResponse>");
    return 0;
}

unsigned long XMLHTTPResponse::processResponseLine(char* region, int64_t length) {
    auto* response = static_cast<HTTPResponse*>(message_);
    char* content = nullptr;
    int64_t end = 0;
    int64_t size = locateXMLElement(region, length, "Version", &content, &end);
    if (size > 0) {
        TemporaryEnd valueEnd(content + size);
        if (!fitsMessage(content)) return refused();
        response->version = content;
    }
    size = locateXMLElement(region, length, "StatusCode", &content, &end);
    if (size > 0) {
        TemporaryEnd valueEnd(content + size);
        // Text without a leading number gives 0 and 1200 stays 1200, so the range check refuses
        // both; 404 passes.
        const long code = std::strtol(content, nullptr, 10);
        // Only a real status goes on the status line.
        if (code < 100 || code > 599) return refused();
        response->statusCode = static_cast<uint32_t>(code);
    }
    size = locateXMLElement(region, length, "Reason", &content, &end);
    if (size > 0) {
        TemporaryEnd valueEnd(content + size);
        if (!fitsMessage(content)) return refused();
        response->reasonPhrase = content;
    }
    return 0;
}

void XMLHTTPResponse::processBody(char* region, int64_t length) {
    char* content = nullptr;
    int64_t end = 0;
    const int64_t size = locateXMLElement(region, length, "Body", &content, &end);
    if (size > 0) {
        std::string body;
        {
            TemporaryEnd bodyEnd(content + size);
            size_t decodedLength = 0;
            // The body text is percent-encoded. The decoded length is kept apart, as the result
            // may hold zero bytes; when decoding gives nothing, the text is taken as written.
            char* decoded = uridecode_full(content, URL_UTF8_YES, 0, 0, &decodedLength);
            if (decoded != nullptr) {
                body.assign(decoded, decodedLength);
                std::free(decoded);
            } else {
                body.assign(content, static_cast<size_t>(size));
            }
        }
        auto* stream = new BufferStream();
        if (!body.empty()) stream->OutByteStream::doWrite(body.data(), body.size());
        // Values that the same document gave these headers are overridden here. The length counts
        // decoded bytes, so %3Cp%3E makes 3 and not 7, and a content coding would not fit the
        // plain text.
        message_->headers.put(HDR_CONTENT_LENGTH, static_cast<uint64_t>(body.size()));
        message_->headers.put(HDR_CONTENT_TYPE, "text/html;charset=UTF-8");
        message_->headers.remove(HDR_CONTENT_ENCODING);
        message_->setMessageBody(stream, true);
        HTTPTRANS_TRACE(trace_, 9, "New body of %zu bytes.", body.size());
        return;
    }
    const char* contentLength = message_->headers.get(HDR_CONTENT_LENGTH);
    if (contentLength == nullptr) return;
    const char* p = contentLength;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return;
    // Without a new body only a length of zero, such as 0 or 000, drops the old one. The first
    // digit other than 0 ends the check, so value cannot overflow.
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value != 0) return;
    }
    message_->clearMessageBody();
}

unsigned long XMLHTTPResponse::applyChanges(char* document) {
    // Emptied first, so that the document's values fill a blank response instead of joining the
    // old ones.
    if (hasReplaceMarker(document)) message_->clear();
    char* region = nullptr;
    int64_t end = 0;
    const int64_t length = locateXMLElement(document, -1, "HTTPResponseChange", &region, &end);
    if (length == 0) {
        if (std::strstr(document, "<HTTPResponseChange/>") != nullptr) return 0;
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1207E, "HTTPResponseChange");
        return QNFNS1203E;
    }
    unsigned long status = processResponseLine(region, length);
    bool host = false;
    if (status == 0) status = processHeaders(region, length, false, &host);
    if (status == 0) processBody(region, length);
    if (status == 0) status = processCookies(region, length, false);
    return status;
}
