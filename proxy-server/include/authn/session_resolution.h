// Which session and which credential a request runs with: the session is
// found (or made for a login), the mechanisms run when the client must
// (re)authenticate, and a login's outcome is answered (redirect, page, or
// nothing and the request goes on).
#ifndef KX_AUTHN_SESSION_RESOLUTION_H
#define KX_AUTHN_SESSION_RESOLUTION_H

#include "azn.h"
#include "webcore/nvlist.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// The authentication state of one request, from the driver's start to its
// clean-up.
struct AuthState {
    unsigned validSessTypes = 0;
    unsigned validAuthTypes = 0;
    KXCacheKey* key = nullptr;            // owned
    KXCredsCacheEntry* entry = nullptr;   // held
    bool sharedHold = false;              // entry held shared: only read it
    azn_creds_h_t creds = 0;              // owned: the request's credential
    unsigned authTypeUsed = 0;            // the mechanism that logged in during this request
    unsigned extendLifetime = 1;
    unsigned proceed = 1;                 // 0: an answer was written, stop
    int replay = 0;                       // this pass runs a request kept across a login
    int replayNext = 0;                   // the kept request was restored: run it now
    nvlist_s_t* eaiList = nullptr;
    // owned: a copy of the unauthenticated credential the client identity
    // was given while the session was looked for, for a request that stays
    // unauthenticated (made once per request, not again)
    azn_creds_h_t unauthenticated = 0;

    AuthState() = default;
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;
    ~AuthState() {
        if (unauthenticated != 0) azn_creds_delete(&unauthenticated);
    }
};

void getSessionAndCreds2(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         AuthState* state, unsigned long* status);

// Releases the held entry; a new key the cache hands back becomes the
// session cookie.
void release_held_entry(h_s_t* h, AuthState* state, unsigned long* status);

// The session a login is stored in: renewed identifier after a login on a
// cookie session, or a new cookie session. False after an error page.
bool createNeededSession(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         AuthState* state, unsigned long* status);

// The reply to a successful login: password warning, a redirect to where
// the user wanted to go, the login-success page, or nothing.
void sendAuthResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      AuthState* state, const char* userName, unsigned long* status);

// The request's user name: the login name, the session's names, or the
// credential's principal.
void setupHUserName(h_s_t* h, const char* loginName, KXCredsCacheEntry* entry, const char* aznName,
                    azn_creds_h_t creds);

#endif
