// The management pages that act on the session itself: displace the
// user's other sessions ("/qzrvdisplace"), continue after a password
// warning ("/qzrvskip"), hand the session to another browser with a
// temporary session cookie ("/qzrvtempsession") and switch user (the
// [acnt-mgt] switch-user page and "/qzrvsu.form").
#ifndef KX_AUTHN_MGMT_SESSION_PAGES_H
#define KX_AUTHN_MGMT_SESSION_PAGES_H

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
class MacroList;
struct h_s_t;

void mgmt_displace(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   KXCacheKey* key, KXCredsCacheEntry** entry, MacroList* macros, unsigned long* status);
void mgmt_skip(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
               KXCacheKey* key, KXCredsCacheEntry* entry, MacroList* macros, unsigned long* status);
void mgmt_temp_session(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                       MacroList* macros, unsigned long* status);
void mgmt_switch_user_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                           KXCacheKey** key, KXCredsCacheEntry** entry, MacroList* macros, unsigned long* status);
void mgmt_switch_user_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                           KXCacheKey** key, KXCredsCacheEntry** entry, int* credsChanged, MacroList* macros,
                           unsigned long* status);

#endif
