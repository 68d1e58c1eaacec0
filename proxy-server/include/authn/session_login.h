// Storing a login in the session: the credential goes into the session
// entry (made when the request has none), the per-user session limit is
// applied, and the TLS session that carried the login is remembered so that
// the session's end also ends it.
#ifndef KX_AUTHN_SESSION_LOGIN_H
#define KX_AUTHN_SESSION_LOGIN_H

#include "azn.h"

class HTTPRequest;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// The named caches of sessions, as a key's cache index: before and after
// a login.
inline constexpr int kUnauthenticatedCache = 0;
inline constexpr int kAuthenticatedCache = 1;

// Stores creds (owned from now on) in *entry, creating the entry under key
// when there is none. Returns the credential the request runs with (the
// caller owns it): a copy of the stored one, a delegated credential for a
// delegated request of a server that may delegate, or 0. A session over its
// user's limit keeps status 0 but its entry is marked too-many-sessions and
// 0 is returned. *lifetime gets a lifetime an EAI credential asks for
// (allocated with new when null).
azn_creds_h_t set_creds(h_s_t* h, HTTPRequest* request, KXCacheKey* key, KXCredsCacheEntry** entry,
                        azn_creds_h_t creds, const char* loginUsername, unsigned authTypeUsed,
                        unsigned firstAuthType, long createTime, long** lifetime,
                        unsigned long lastStatus, unsigned long* status);

// A session for the request: a new cookie key when there is none, and an
// entry under it unless *entry is already held (both stay the caller's).
unsigned long create_sess_and_cache_entry(h_s_t* h, unsigned validSessTypes, KXCacheKey** key,
                                          KXCredsCacheEntry** entry);

// Records the connection's TLS session id in the entry, unless the session
// is keyed by it.
void track_ssl_id(h_s_t* h, unsigned validSessTypes, KXCredsCacheEntry* entry);
// True when track_ssl_id has nothing to change in the entry.
bool ssl_id_tracked(h_s_t* h, unsigned validSessTypes, KXCredsCacheEntry* entry);

#endif
