// The interoperable cookie token in the proxy: the key file read at start,
// a fresh token cookie (or the one made before) after a login and on the
// session's later requests, and the login of a user whose token another
// server (a partner application server, another proxy with the same key
// file) made.
#ifndef KX_AUTHN_AUTHN_RUVO_H
#define KX_AUTHN_AUTHN_RUVO_H

#include <cstdint>

#include "authn/authn_mechanisms.h"
#include "azn.h"

class HTTPRequest;
class HTTPResponse;
class KXCredsCacheEntry;
struct h_s_t;

// Start-up, after the session cache exists: checks [ruvo], reads the key
// file and has the "ruvo" module read it too. Nothing unless the mechanism
// is on for a protocol.
void authn_ruvo_init(unsigned long* status);
void authn_ruvo_shutdown();

// After the request's authentication: issues a new token cookie or re-sends
// the last one as "update-cookie" and "resend-vortane-cookies" say.
// authTypeUsed is the type of this request's login, 0 when the request
// only used its session.
void authn_ruvo_create(h_s_t* h, KXCredsCacheEntry* entry, unsigned authTypeUsed, HTTPRequest* request,
                       HTTPResponse* response, unsigned long* status);

// At logout: the response clears the browser's token cookie (an empty
// value that expires at once), so that the token logs nobody in again from
// that browser. Nothing unless the mechanism is on.
void authn_ruvo_clear_cookie(h_s_t* h);

// The lifetime of a token made for a session: its inactivity time-out
// (the session's own, else [session] inactive-timeout), so that a token
// never outlives the session going idle; the session's remaining lifetime
// when it has no inactivity time-out.
long authn_ruvo_token_lifetime(KXCredsCacheEntry* entry, long now);

// What a request of a session that presented a token cookie gets.
enum class RuvoCookieAction { none, resend, issue };
// The update rule: the request carried the token cookie, this request's
// login type, [ruvo] update-cookie, [session] resend-vortane-cookies, the
// time, the session's last token time and whether a cookie text is cached.
RuvoCookieAction authn_ruvo_decide(bool carriesToken, unsigned authTypeUsed, long updateCookie, bool resend,
                                   long now, long stamp, bool cached);

// Logs the token library's code (QNFWA0308W with the function) and
// returns the status for it.
unsigned long map_ruvo_error(const char* function, unsigned long code);

// The credential of the user the token names, through the "ruvo" module;
// an expired token is refused with 0x38cf07d2. *expiry gets the token's
// expiry (allocated with malloc when the caller gave no cell).
azn_creds_h_t get_ruvo_cred(h_s_t* h, azn_creds_h_t existing, const char* token, int32_t length, long** expiry,
                            unsigned long* status);

// Row 2 of the mechanism order: claims when the token cookie is present and
// logs its user in. A token that does not log in claims nothing and leaves
// no page behind.
mechanism_claim_e doRUVOAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t existing, azn_creds_h_t* creds,
                             unsigned long* status);

#endif
