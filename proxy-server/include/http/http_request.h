// An HTTP request: the message plus its URL, method, form arguments and
// the flags the request road sets.
#ifndef HTTP_HTTP_REQUEST_H
#define HTTP_HTTP_REQUEST_H

#include <cstdint>

#include "dvweb/session/session_blocks.h"
#include "http/http_message.h"
#include "http/post_args.h"
#include "http/url_object.h"

class HTTPRequest : public HTTPMessage {
public:
    // Which method table verifyMethod consults: 0 HTTP/1.0, else HTTP/1.1.
    enum http_version_e : int32_t { HTTP_1_0 = 0, HTTP_1_1 = 1 };

    HTTPRequest();
    ~HTTPRequest() override;

    void clear() override;
    // Also copies URL, method and the ranges flag (not the form arguments
    // nor the secure flag).
    void copyFrom(HTTPRequest& other, CopyType copyType);
    // As copyFrom(other, copyAll), the headers shown rather than copied
    // (HTTPMessage::copyAllShowingHeaders): the request to a back end,
    // made from the client's and edited. Without `withUrl` the URL is left
    // empty, for a caller that builds its own.
    void copyAllShowingHeaders(HTTPRequest& other, bool withUrl = true);
    // The message's size plus the URL's and the method's length.
    uint64_t getSize();
    void setStreaming(uint8_t flag) { body.setPeekStreaming(flag); }
    uint8_t isStreaming() const { return body.isPeekStreaming(); }

    // True when the method (case-sensitive) is known to the selected HTTP
    // version; *noBody then says whether it must not carry a body.
    static bool verifyMethod(const char* method, http_version_e version, uint32_t* noBody);

    HTTPUrl url;
    ZUTF8String_7_0_0 method;
    // Set by the request road: junction processing then drops the back
    // end's "accept-ranges".
    uint8_t ranges = 0;
    // Set by a back-end exchange that failed after the request may have
    // reached the back end (and may be at work there): such a request is
    // never sent again on its own, to that server or another.
    uint8_t deliveryUncertain = 0;
    // Set by a back-end exchange that failed because the back end closed or
    // reset the connection before a byte of an answer (not by a time-out):
    // the server is as good as down. On a pooled connection the others in
    // the pool are no better.
    enum dropped_e : uint8_t { DROPPED_NONE = 0, DROPPED_NEW = 1, DROPPED_POOLED = 2 };
    uint8_t connectionDropped = DROPPED_NONE;
    // Set by a back-end exchange that failed because the back end let its
    // time-out run out (taking the request, or before its answer's head was
    // in): a server that hangs is as good as down.
    uint8_t backendTimedOut = 0;
    // Set once the request was sent again because a pooled connection had
    // taken none of it: from then on it goes out on new connections only,
    // to this server or another, so it is never sent again for that reason
    // a second time (under load the pool fills again at once with other
    // requests' connections, as old as the one that failed).
    uint8_t staleRetried = 0;
    HTTPPostArgsSet postArgs{0, 0};
    // 1 when the request arrived over TLS.
    int32_t secure = 0;

private:
    void copyRequestLine(HTTPRequest& other);
    // Method and ranges flag.
    void copyMethod(HTTPRequest& other);
};

// A request kept in a session for after its login: it lives as long as the
// session, so it is allocated with the session's own state.
class KeptHTTPRequest final : public HTTPRequest, public session_blocks::Allocated {};

#endif
