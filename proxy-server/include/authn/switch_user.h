// Switch user: an administrator (a member of "su-admins") takes on another
// user's identity without that user's password. The target's credential
// lives in a second session entry pushed in front of the administrator's;
// logging out of it (or deleting it) brings the administrator's back.
#ifndef KX_AUTHN_SWITCH_USER_H
#define KX_AUTHN_SWITCH_USER_H

#include "authn/su_undo.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

bool is_su_admin(KXCredsCacheEntry* entry);

// The switch-user page is about to be shown: the page the administrator
// came from is remembered for the way back. Not an administrator:
// 0x38cf0428.
void handle_su_form_request(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                            KXCredsCacheEntry* entry, unsigned long* status);

// The form's POST ("username", "dest_url", "auth_method"). On success
// *entry names the switched entry and the redirect to "dest_url" was sent
// (*responded 1). Every attempt is audited.
void handle_su_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    KXCacheKey* key, KXCredsCacheEntry** entry, unsigned* responded, unsigned long* status);

// Logout of a switched identity: the administrator's session is back and
// the browser goes to the page the administrator came from.
void su_logout(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
               KXCredsCacheEntry** entry, unsigned long* status);

// The mechanism and the authentication type bit of a form's method; false
// for an unknown method.
bool su_method(const char* method, const char** mechanism, unsigned* typeBit);

#endif
