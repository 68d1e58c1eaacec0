// An HTTP/1.x message: version, headers, cookies and body. The browser's
// request, the request sent to a back end, the back end's response and the
// response to the browser are all messages.
#ifndef HTTP_HTTP_MESSAGE_H
#define HTTP_HTTP_MESSAGE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "http/http_body.h"
#include "http/http_cookie_set.h"
#include "http/http_header_set.h"
#include "zfc/ZUTF8String.h"

class HTTPMessage {
public:
    // What copyFrom copies besides version and headers.
    enum CopyType : int32_t {
        copyAll = 1,                 // cookies copied, body shared with the source
        copyHeadersOnly = 2,         // cookies and body emptied
        copyHeadersKeepCookies = 3,  // cookies left alone, body emptied
        copyHeadersAndCookies = 4,   // cookies copied, body emptied
    };

    // requestFlag: 1 for a request; it decides the body length of a message
    // with neither chunked coding nor a content length.
    HTTPMessage(uint8_t requestFlag, uint8_t peekFlag);
    virtual ~HTTPMessage();
    HTTPMessage(const HTTPMessage&) = delete;
    HTTPMessage& operator=(const HTTPMessage&) = delete;

    // Removes headers, body and cookies; the version stays.
    virtual void clear();
    // "transfer-encoding" is exactly "chunked" (any case).
    bool isChunked();
    // The "content-length" header as a number (no number: 0), known 1;
    // without the header 0, known for a request only.
    uint64_t getContentLength(uint8_t* known);
    // Attaches a body stream; the body's end follows from the headers.
    void setMessageBody(InByteStream* stream, bool own);
    // An empty body of known length 0.
    void clearMessageBody();
    void copyFrom(HTTPMessage& other, CopyType copyType);
    // As copyFrom(other, copyAll), without copying the headers or the
    // cookies: this message's set shows the other's, its changes kept as
    // edits beside them (HTTPHeaderSet::showEditsOver), and its cookies
    // are the other's borrowed (CookieSet::borrowFrom). For a message made
    // from one that outlives it on the same thread, as a back end's
    // request is made from the client's.
    void copyAllShowingHeaders(HTTPMessage& other);
    // Version, headers and cookies.
    uint64_t getSize();

    uint8_t isRequest() const { return requestFlag_; }
    // Whether the version is exactly "HTTP/1.<minor>": asked several times
    // a request, so a compare of the text's length and bytes, no call.
    bool versionIs(char minor) const {
        const std::string& text = version.str();
        return text.size() == 8 && std::memcmp(text.data(), "HTTP/1.", 7) == 0 && text[7] == minor;
    }

    ZUTF8String_7_0_0 version;
    // A message read in place holds its head's copy here, through the
    // values that are slices of it, until it is emptied or destroyed.
    HTTPHeaderSet headers;
    HTTPMsgBody body;
    CookieSet cookies;

private:
    void copyRest(HTTPMessage& other, CopyType copyType);
    // The body shared with the other message's, its length known from
    // this message's headers where the other's body did not know it.
    void copyBody(HTTPMessage& other);

    uint8_t requestFlag_;
};

#endif
