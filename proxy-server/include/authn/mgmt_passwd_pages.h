// The password-change management pages of a session: the form
// ("/qzrvpasswd") and its submission ("/qzrvpasswd.form"), which changes a
// password, or a token card's PIN, through the mechanism of the login.
#ifndef KX_AUTHN_MGMT_PASSWD_PAGES_H
#define KX_AUTHN_MGMT_PASSWD_PAGES_H

#include <string>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
class MacroList;
struct h_s_t;

void mgmt_passwd_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      KXCredsCacheEntry* entry, MacroList* macros, unsigned long* status);
// user: the session's login user name ("unknown" without one).
void mgmt_passwd_submit(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                        KXCacheKey* key, KXCredsCacheEntry** entry, const std::string& user, MacroList* macros,
                        unsigned long* status);

#endif
