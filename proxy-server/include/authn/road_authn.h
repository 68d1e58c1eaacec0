// What the request road asks of authentication, sessions and authorization
// for one request.
#ifndef KX_AUTHN_ROAD_AUTHN_H
#define KX_AUTHN_ROAD_AUTHN_H

#include "azn.h"

class ClientOutputInfo;
class Cookie;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// Authentication, authorization and junction processing of one request:
// fills the response or leaves an error status (with its own error page);
// sets *again when the request must be processed once more.
void authAndProcess(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                    ClientOutputInfo* info, int* again, unsigned long* status);
// The unauthenticated credential of the request, or 0 when none can be
// made. It may be shared with the thread's other requests: the caller
// deletes its hold and never changes it (a change needs a copy).
azn_creds_h_t get_unauth_cred(h_s_t* h, unsigned long* status);
// The session cookie to send with this response, or null.
Cookie* authn_sess_get_cookie(h_s_t* h);
// The session replica set of the request's server.
const char* authn_sess_get_replica_set(h_s_t* h);
// Records a failed login of a user in the session cache.
void authn_cache_register_auth_failure(const char* replicaSet, const char* user,
                                       const char* reason, unsigned long* status);
// The kind of session cookie the request uses (4: sent without the secure flag).
int get_auth_cookie_type(h_s_t* h);
// The attributes every cookie of a session or a login that the proxy writes
// carries (the session cookies, the temporary session, failover and
// e-community cookies, the token cookie): Path "/", HttpOnly where the
// configuration allows, Secure when asked, and SameSite=Lax.
void authn_own_cookie_attributes(Cookie& cookie, bool secure);

#endif
