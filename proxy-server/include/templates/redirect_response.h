// Responses the proxy builds without a page operation of its own: the
// standard response headers, and the redirect of a directory URL without its
// trailing slash (junction points, local directories) to the URL with it.
#ifndef KX_TEMPLATES_REDIRECT_RESPONSE_H
#define KX_TEMPLATES_REDIRECT_RESPONSE_H

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// The "server" header value (unless [server] suppress-server-identity).
inline constexpr const char* KX_SERVER_IDENTITY = "Vortane/7.0.0.0 (Build 121024)";

// "server" (unless the server's identity is suppressed) and "date",
// replacing earlier values. 0.
unsigned long addStandardHeaders(HTTPResponse* response);

// A redirect to `path` on this server with the page of the status code's
// error template: absolute with the scheme (https when `https`), the
// request's Host (the server's own name without one) and the path, unless
// both relative-redirect settings are on. `status` is 0x38cf0420 (301) or
// 0x38cf0421 (302); [server] trailing-slash-redirect-return-301 forces 301.
// Without a readable template: 500 and no "location". Returns 0.
unsigned long buildRedirectResponse(h_s_t* h, unsigned char https, unsigned long status,
                                    const char* path, HTTPRequest* request,
                                    HTTPResponse* response);

#endif
