/*
 * Shows an HTTP request as XML for a transformation and carries the resulting change document back
 * into the same request. import remembers the message and fills view_; applyChanges later edits
 * that remembered message, so it has to come after import. Request line, headers and cookies are
 * applied in that order, and the first failure stops the rest.
 */
#include "http/transformation/XMLHTTPRequest.h"

#include <cstring>

#include "dvweb/runtime_msg.h"
#include "http/http_request.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "wns_msgs.h"

unsigned long XMLHTTPRequest::import(HTTPMessage* message) {
    message_ = message;
    auto* request = static_cast<HTTPRequest*>(message);
    view_.clear();
    view_.append(xmlPrefix_);
    view_.append("<HTTPRequest><RequestLine><Method>");
    appendString(request->method.view());
    view_.append("</Method><URI>");
    appendString(request->url.rawUrl());
    view_.append("</URI><Version>");
    appendString(request->version.view());
    view_.append("</Version></RequestLine>");
    doHeaders(message);
    doCookies(message, true);
    view_.append("</HTTPRequest>");
    return 0;
}

unsigned long XMLHTTPRequest::processRequestLine(char* region, int64_t length) {
    auto* request = static_cast<HTTPRequest*>(message_);
    char* content = nullptr;
    int64_t end = 0;
    int64_t size = locateXMLElement(region, length, "Method", &content, &end);
    if (size > 0) {
        // The terminator set here makes the element's content a C string for the checks and the
        // assignment; the document gets its byte back at the end of the block.
        TemporaryEnd valueEnd(content + size);
        // A method goes between the blanks of the request line.
        if (!fitsMessage(content) || std::strpbrk(content, " \t") != nullptr) return refused();
        request->method = content;
    }
    size = locateXMLElement(region, length, "URI", &content, &end);
    if (size > 0) {
        TemporaryEnd valueEnd(content + size);
        if (!fitsMessage(content)) return refused();
        request->url.clear();
        if (request->url.buildUrl(content) != 0) return refused();
        uriChanged_ = 1;
    }
    size = locateXMLElement(region, length, "Version", &content, &end);
    if (size > 0) {
        TemporaryEnd valueEnd(content + size);
        if (!fitsMessage(content) || std::strpbrk(content, " \t") != nullptr) return refused();
        request->version = content;
    }
    return 0;
}

unsigned long XMLHTTPRequest::applyChanges(char* document) {
    // A document with the replace marker describes a response, so the request stays as it is and
    // the caller learns of it from the code.
    if (hasReplaceMarker(document)) return QNFAD0414I;
    char* region = nullptr;
    int64_t end = 0;
    const int64_t length = locateXMLElement(document, -1, "HTTPRequestChange", &region, &end);
    if (length == 0) {
        if (std::strstr(document, "<HTTPRequestChange/>") != nullptr) return 0;
        KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1206E, "HTTPRequestChange");
        return QNFNS1203E;
    }
    unsigned long status = processRequestLine(region, length);
    bool host = false;
    if (status == 0) status = processHeaders(region, length, true, &host);
    // Taken over whatever the status, so a host change made before a later element failed is still
    // marked.
    if (host) hostChanged_ = 1;
    if (status == 0) status = processCookies(region, length, true);
    return status;
}
