// Readers of the login data a request carries, for the authentication
// mechanisms: the Authorization header, the configured authentication header
// or cookie, the login form and the delegation mark of a front-end proxy.
#ifndef KX_AUTHN_LOGIN_DATA_H
#define KX_AUTHN_LOGIN_DATA_H

#include <cstddef>

class HTTPRequest;
struct h_s_t;

// Schemes of an Authorization header.
enum authz_scheme_e : int { AUTHZ_SCHEME_NONE = 0, AUTHZ_SCHEME_BASIC = 1, AUTHZ_SCHEME_LDAPPWD = 2,
                            AUTHZ_SCHEME_NEGOTIATE = 3 };

// Form kinds of a login form (the forms and token-card authentication bits).
inline constexpr unsigned long LOGIN_FORM_TOKEN = 0x8;
inline constexpr unsigned long LOGIN_FORM_PASSWORD = 0x10;

// 1 when the request's Authorization header holds a credential of a known
// scheme (the first such one); *value points into the header text and ends
// *valueLength bytes later, before the next "," or at the end.
int getAuthorizationHeader(HTTPRequest* request, const char** value, size_t* valueLength, int* scheme,
                           unsigned long* status);

// 1 when the credential of a basic or ldappwd Authorization value decodes
// to a user name and a password; both are malloc'd and the caller frees them.
// A credential without a usable password gives status QNFWA1507E.
int decodeAuthorizationHeader(const char* value, size_t valueLength, int scheme, char** userName,
                              char** password, unsigned long* status);

// 1 when the request carries a configured authentication header (first in
// configuration order) or, failing that, a configured cookie with a
// non-empty value; name and value belong to the configuration and request.
int getHTTPAuthHeader(HTTPRequest* request, const char** name, const char** value);

// 1 when the login form holds a usable login of an allowed kind
// (LOGIN_FORM_* bits); *formKind tells the kind. The user name is malloc'd
// for the caller, the password points into the request's arguments.
int getLoginFormData(HTTPRequest* request, unsigned long allowedTypes, unsigned long* formKind,
                     char** userName, const char** password);

// Sets the handle's delegated-request flag when the request carries
// "yt-ssl-jct" and clears it otherwise; the header's value, or null.
const char* getDelegationHeaders(h_s_t* h, HTTPRequest* request);

#endif
