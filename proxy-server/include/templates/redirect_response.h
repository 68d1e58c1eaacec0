// Responses the proxy builds without a page operation of its own: the
// standard response headers, and the redirect of a directory URL without its
// trailing slash (junction points, local directories) to the URL with it.
#ifndef KX_TEMPLATES_REDIRECT_RESPONSE_H
#define KX_TEMPLATES_REDIRECT_RESPONSE_H

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// "server" (unless the server's identity is suppressed) and "date",
// replacing earlier values. 0.
unsigned long addStandardHeaders(HTTPResponse* response);

// A 301 or 302 redirect to `path` on this server: absolute with the scheme
// (https when `https`), the request's Host (the server's own name without
// one) and the path, unless relative redirects are configured. `status` is
// 0x38cf0420 (301) or 0x38cf0421 (302); [server]
// trailing-slash-redirect-return-301 forces 301. The response is replaced
// by the redirect, with a small page naming the target. Returns the result
// of addStandardHeaders.
unsigned long buildRedirectResponse(h_s_t* h, unsigned char https, unsigned long status,
                                    const char* path, HTTPRequest* request,
                                    HTTPResponse* response);

#endif
