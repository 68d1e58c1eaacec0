// Failover cookies on the proxy side: issuing one after a login, renewing
// its activity stamp while the session is used, carrying the session
// identifier inside the token, and logging a user in from a presented
// cookie. The token itself is the failover cookie cutter's.
#ifndef KX_AUTHN_AUTHN_FAILOVER_H
#define KX_AUTHN_AUTHN_FAILOVER_H

#include "azn.h"
#include "authn/authn_mechanisms.h"

class HTTPRequest;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// The attribute that carries the session identifier in its cookie form.
inline constexpr char kFailoverSessionIdAttr[] = "tagvalue_failover_dvweb_session_id";

// A new failover cookie for the session, set as the request's outgoing one.
void authn_failover_create(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, unsigned long* status);
// A renewed cookie when the one the browser sent is due for it.
void authn_failover_update(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, unsigned long* status);
void authn_failover_save_session_id(KXCacheKey* key, azn_creds_h_t creds, unsigned long* status);
// *key: the session key carried in the token when it agrees with the
// request's session cookie (the caller owns it), else null.
void authn_failover_extract_session_id(h_s_t* h, azn_creds_h_t creds, HTTPRequest* request, KXCacheKey** key,
                                       unsigned long* status);

// The failover cookie as a login: claims when the cookie authenticates; a
// bad cookie never fails the request (no claim, status 0).
mechanism_claim_e doFailoverCookieAuth(h_s_t* h, HTTPRequest* request, unsigned validAuthTypes,
                                       unsigned* firstAuthType, long* createTime, long** lifetime,
                                       azn_creds_h_t* creds, unsigned long* status);

// The inactivity time-out that governs the entry: its own, else the
// configured one (0: none).
long authn_failover_inactivity(KXCredsCacheEntry* entry);

// Logout: the response carries an expired, empty failover cookie (an empty
// outgoing value is written that way) in place of any other.
void authn_failover_clear_cookie(h_s_t* h);

#endif
