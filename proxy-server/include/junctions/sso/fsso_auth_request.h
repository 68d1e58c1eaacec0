// Building blocks of the authentication request that a forms sign-on
// exchange sends in place of the user: the encoded form data, which
// login-page cookies go with it, and the split of an absolute form action.
#ifndef JUNCTIONS_SSO_FSSO_AUTH_REQUEST_H
#define JUNCTIONS_SSO_FSSO_AUTH_REQUEST_H

#include <cstdint>
#include <string>

class FssoFormInputList;
class HTTPRequest;
class HTTPResponse;

// "name=value" pairs joined by "&", in list order, in transport form
// (`transport`) and in UTF-8 (`utf8`); either output may be null. An input
// whose name or value does not convert is left out.
void zfsso_encode_fields(const FssoFormInputList* list, std::string* transport, std::string* utf8,
                         unsigned long* status);

// The path a login-page cookie without a path attribute counts as set for:
// the request path up to and including its last "/" or "\", else "/".
std::string zfsso_default_cookie_path(const std::string& requestPath);
// Whether a cookie of path `cookiePath` goes with a request for `requestPath`.
bool zfsso_cookie_applies(const std::string& cookiePath, const std::string& requestPath);

// Adds to the authentication request, by name and value only, every cookie
// the login page set whose path covers the request's path.
void zfsso_add_login_resp_cookies(HTTPResponse* loginResponse, HTTPRequest* newRequest);
// Gives the browser the login page's cookies that the final answer does not
// set itself.
void zfsso_combine_cookies(HTTPResponse* loginResponse, HTTPResponse* response);

// Splits an absolute http or https action: host, port (the scheme's default
// when absent or 0) and path ("/" when there is none). Status 0 or the
// "action URI was invalid" status for another scheme.
void zfsso_parse_absolute_url(const char* url, bool* https, std::string* host, uint16_t* port,
                              std::string* path, unsigned long* status);

#endif
