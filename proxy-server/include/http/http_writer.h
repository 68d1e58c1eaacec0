// Writes the message model as HTTP/1.x bytes on an output stream: requests
// to back ends and responses. The writer keeps no state; every operation
// returns 0 or the first error, at which it stops. A head (and each part of
// one written alone) is put together whole first and reaches the stream in
// one write.
//
// Nothing that could split a message is ever written: a header name or
// value, a cookie field, a reason phrase, a method or a version holding CR,
// LF or NUL, or a URL holding a control byte, is refused with
// QNFWA1060E (0x38cf0424, "Bad Request") and nothing of it is written. A
// raw blank in the URL is sent encoded ("%20", "%09").
#ifndef HTTP_HTTP_WRITER_H
#define HTTP_HTTP_WRITER_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class ClientOutputStream;
class Cookie;
class HTTPHeaderSetIterator;
class HTTPMessage;
class HTTPRequest;
class HTTPResponse;
class HTTPUrl;
class WriterHead;

class HTTPWriter {
public:
    HTTPWriter() = default;
    virtual ~HTTPWriter() = default;

    // The whole back-end request, body included, then a flush. The body
    // goes with the proxy's own framing, never the client's: its length
    // when it is known or the whole body is in hand, else the chunked
    // coding with the proxy's own chunks (the headers are set to match). A
    // chunked body read ahead that already failed is sent nowhere.
    //
    // When reading the body fails (its sender's fault, not the stream's),
    // *bodyStatus receives that status, which is also returned; the
    // request was then left unfinished on the stream.
    unsigned long writeRequest(HTTPRequest* request, OutByteStream* stream,
                               unsigned long* bodyStatus = nullptr);
    // Request line, header lines, cookie line and the empty line.
    unsigned long writeRequestNoBody(HTTPRequest* request, OutByteStream* stream);
    // "Cookie: ..." and its line end; nothing without cookies.
    unsigned long writeRequestCookies(HTTPRequest* request, OutByteStream* stream);
    // The URL's wire form.
    unsigned long writeUrl(const HTTPUrl* url, OutByteStream* stream);
    // Every header line of a message; a derived writer may change this.
    virtual unsigned long writeHeaders(HTTPMessage* message, OutByteStream* stream);
    // The line (or, for "www-authenticate", lines) of the current header.
    unsigned long writeHeader(HTTPHeaderSetIterator* iterator, OutByteStream* stream);
    // One cookie: request form ("first" begins the line) or Set-Cookie form.
    unsigned long writeCookieToStream(bool first, bool setCookie, const Cookie* cookie,
                                      OutByteStream* stream);

    // "HTTP/1.1 NNN reason" and its line end.
    unsigned long writeResponseStatus(HTTPResponse* response, OutByteStream* stream);
    // One "Set-Cookie" line per cookie.
    unsigned long writeResponseCookies(HTTPResponse* response, OutByteStream* stream);
    unsigned long writeResponseNoBody(HTTPResponse* response, OutByteStream* stream);
    // Copies the body (a flush after every piece when `flush`), then flushes.
    unsigned long writeResponseBody(HTTPResponse* response, OutByteStream* stream, bool flush);
    // A whole response; the junction timer is stopped on every way out.
    unsigned long writeResponse(HTTPResponse* response, OutByteStream* stream);
    // A response to the browser through the client filter pipe: the head
    // goes through the pipe's header filters, then the body is copied with
    // the stream's streaming flag; the junction timer is stopped on every
    // way out.
    unsigned long writeResponse(HTTPResponse* response, ClientOutputStream* clientStream);
    // Stops the response's junction timer once.
    static void resp_stopTimer(HTTPResponse* response);

private:
    // One cookie's text, already checked, in the form writeCookieToStream
    // names.
    static void appendCookie(bool first, bool setCookie, const Cookie* cookie, WriterHead& text);
    // The "Set-Cookie" lines of the response's cookies; a cookie that would
    // break its line stops them there.
    static unsigned long appendSetCookies(HTTPResponse* response, WriterHead& head);
};

#endif
