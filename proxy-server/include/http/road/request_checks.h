// The checks every browser request passes before authentication: a
// well-formed Host header, an allowed User-Agent, a supported HTTP version
// and method with a consistent content length; and the reading of form
// arguments of POSTs to management pages. Each sets *status (0: passed).
#ifndef KX_HTTP_ROAD_REQUEST_CHECKS_H
#define KX_HTTP_ROAD_REQUEST_CHECKS_H

#include <cstdint>

class HTTPRequest;
struct h_s_t;

// A Host header that is not a host name or bracketed IPv6 literal with an
// optional port is removed and fails the request with "Bad Request".
void verifyHostHeader(HTTPRequest* request, unsigned long* status);
// A User-Agent matching a "restricted-user-agent" pattern: "Not Implemented".
void verifyUserAgent(h_s_t* h, HTTPRequest* request, unsigned long* status);
// HTTP/1.0 and HTTP/1.1 only; decides persistence from "connection".
void verifyVersion(h_s_t* h, HTTPRequest* request, unsigned long* status);
// A known method for the version; *noBody tells whether it carries no body.
// POST and PUT mark the body for draining.
void verifyMethod(h_s_t* h, HTTPRequest* request, uint32_t* noBody, unsigned long* status);
// Reads the request's form arguments (bounded by "request-body-max-read").
void parseArgs(h_s_t* h, HTTPRequest* request, unsigned long* status);

#endif
