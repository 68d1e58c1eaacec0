// The authentication mechanisms of a request, tried in one fixed order; the
// first that finds its evidence in the request claims it and obtains the
// credential. Mechanisms that the server does not offer yet (interoperable
// token, cross-domain and e-community single sign-on, external
// authentication) never claim: the start-up refuses their enabling keys.
#ifndef KX_AUTHN_AUTHN_MECHANISMS_H
#define KX_AUTHN_AUTHN_MECHANISMS_H

#include "azn.h"
#include "webcore/nvlist.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// What one mechanism step made of the request.
enum mechanism_claim_e : int {
    MECH_NO_CLAIM = 0,   // not its evidence: the next mechanism runs
    MECH_CLAIM = 1,      // its evidence: the search ends with its type
    MECH_END_SEARCH = 2  // the search ends without a claim
};

// Tries the mechanisms of validAuthTypes in order. Outputs: the credential
// (the caller owns it; 0 without one), the claiming type (0 when none
// claimed), the first-login type, the login user name (malloc'd, the
// caller frees), the session's creation time and lifetime when a mechanism
// supplies them, and the status of the claiming mechanism.
void doAuthentication(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                      ClientOutputInfo* info, KXCacheKey** key, KXCredsCacheEntry** entry,
                      unsigned validAuthTypes, azn_creds_h_t existing, long* createTime,
                      long** lifetime, nvlist_s_t* eaiList, azn_creds_h_t* creds,
                      unsigned* authTypeUsed, unsigned* firstAuthType, char** loginUsername,
                      unsigned long* status);

// The steps, each for tests and for the driver's own use.
mechanism_claim_e doCertAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, KXCredsCacheEntry* entry,
                             azn_creds_h_t existing, azn_creds_h_t* creds, unsigned long* status);
// The password-change form posted as a login; *authType is the type it
// claims with (forms, else basic authentication, else 0).
mechanism_claim_e doChpasswdAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t existing,
                                 azn_creds_h_t* creds, unsigned validAuthTypes, unsigned* authType,
                                 char** loginUsername, unsigned long* status);
// The login form; *formType is the form's kind (0x8 token card, 0x10 forms).
mechanism_claim_e doPostAuth(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry,
                             unsigned validAuthTypes, azn_creds_h_t existing, azn_creds_h_t* creds,
                             unsigned* formType, char** loginUsername, unsigned long* status);
mechanism_claim_e doBAAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                           char** loginUsername, unsigned long* status);
// A "Negotiate" Authorization header; a token that fails has its error page
// written already.
mechanism_claim_e doSPNEGOAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                               azn_creds_h_t* creds, char** loginUsername, unsigned long* status);
mechanism_claim_e doHTTPHeaderAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                                   unsigned long* status);
// Row 11, the EAI second pass: the credential of the list's user or PAC, or
// the distributed session it names; always claims. The EAI redirect URL of
// the handle follows the list.
mechanism_claim_e doEAIAuth(h_s_t* h, azn_creds_h_t existing, nvlist_s_t* eaiList, KXCacheKey** key,
                            KXCredsCacheEntry** entry, azn_creds_h_t* creds, unsigned long* status);
mechanism_claim_e doIPAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                           unsigned long* status);

#endif
