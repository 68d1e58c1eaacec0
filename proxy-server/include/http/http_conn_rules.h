// The two rules that decide how a response travels back to the browser:
// whether it may carry a body, and whether the client connection stays open
// after it (and if so whether the body must be chunked).
#ifndef HTTP_HTTP_CONN_RULES_H
#define HTTP_HTTP_CONN_RULES_H

#include <cstdint>

class HTTPRequest;
class HTTPResponse;

class HTTPProto {
public:
    // False for 1xx, 204, 205 and 304 responses and for HEAD requests.
    static bool responseCanHaveBody(const HTTPRequest* request, const HTTPResponse* response);
    // Decides keep-alive and records it in the response's "connection" and
    // "transfer-encoding" headers. *closeConnection true on entry forces a
    // close; on return it says whether to close after this response.
    // useChunked may be null (the caller cannot chunk); otherwise it is set
    // when the body must be sent chunked.
    static void closeClientConnection(HTTPRequest* request, HTTPResponse* response,
                                      unsigned char* useChunked, unsigned char* closeConnection);
    // As that, for a response whose "content-length" the caller has read
    // as `contentLength` (the connection stage, which checked it): the
    // header is not read again.
    static void closeClientConnection(HTTPRequest* request, HTTPResponse* response, uint64_t contentLength,
                                      unsigned char* closeConnection);

private:
    // `known`: the response has a "content-length", of value `length`.
    static void decide(HTTPRequest* request, HTTPResponse* response, bool known, uint64_t length,
                       unsigned char* useChunked, unsigned char* closeConnection);
};

#endif
