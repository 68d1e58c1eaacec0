// Redirects around a login, the e-community master logout URL and the
// values of the single sign-on cookies.
#ifndef KX_AUTHN_AUTHN_REDIRECT_H
#define KX_AUTHN_AUTHN_REDIRECT_H

#include <string>

class HTTPRequest;
class KXCacheKey;
struct h_s_t;

// 1 when the mechanism of that type bit redirects after its login.
int redirect_enabled(unsigned int authTypeBit);
// The path of an absolute URL (from its third "/") when cached host
// headers are on; otherwise, or for a relative URL, the URL itself.
const char* getPartialUrl(const char* url);
// 0 when the URL names a management form that must not be a redirect target.
int isValidRedirectPage(const char* url);
// The e-community master's logout URL for the request's listener, or empty.
void get_mas_logout_page(h_s_t* h, HTTPRequest* request, std::string* url);
// Removes the cross-domain arguments from the request URL.
void cleanCDSSOURLs(h_s_t* h, HTTPRequest* request, unsigned long* status);
// The cookie's value without a leading "KV-ECC=" / "<failover name>=", in
// request memory; null for null.
char* get_ec_cookie_value(h_s_t* h, const char* cookie);
char* get_failover_cookie_value(h_s_t* h, const char* cookie);
// Sets the key from a session cookie's value: 1, or 0 after logging the
// cookie (by name only) as corrupted.
int get_session_cookie_value(const char* cookieName, const char* value, KXCacheKey* key);

#endif
