// The settings of the proxy's configuration table that the HTTP message
// model reads. One narrow seam, so the model does not depend on the shape
// of the whole table.
#ifndef HTTP_HTTP_MESSAGE_OPTIONS_H
#define HTTP_HTTP_MESSAGE_OPTIONS_H

#include <cstdint>

// [server] strip-www-authenticate-headers: drop back-end Negotiate and NTLM
// challenges.
bool http_opt_strip_www_authenticate_headers();
// [content] http-delete-allow-body: DELETE over HTTP/1.1 may carry a body.
bool http_opt_http_delete_allow_body();
// [server] request-body-max-read: the most of a body that is peeked.
int32_t http_opt_request_body_max_read();
// [junction] pass-http-only-cookie-attr: "HttpOnly" is a cookie attribute.
bool http_opt_pass_http_only_cookie_attr();
// [server] pre-410-cookie-handling: parsed cookies replace earlier ones of
// the same name and path instead of being appended.
bool http_opt_pre_410_cookie_handling();

#endif
