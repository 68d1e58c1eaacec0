// Session cookies and the per-connection session features. The cookie
// itself (authn_sess_get_cookie), its kind and the replica set of a
// request are declared with the request road's questions (road_authn.h).
#ifndef KX_AUTHN_AUTHN_SESS_H
#define KX_AUTHN_AUTHN_SESS_H

class KXCacheKey;
struct h_s_t;

// Builds the set of session cookie domains from [session-cookie-domains]
// (each with a leading "."); main thread, once.
void authn_sess_setup();
// Forgets the domains (shut-down, tests).
void authn_sess_cleanup();
// The cookie domain for a host name: the first of its suffixes, from its
// first "." on, that is a configured domain; null for none.
const char* authn_sess_cookie_domain(const char* hostName);

// A new key with a fresh random identifier for a cookie session.
void create_cookie_session(h_s_t* h, KXCacheKey** key, unsigned long* status);
// The session cookie name of the request's listener.
const char* get_auth_cookie_name(h_s_t* h);

// Whether each feature is on for the request's listener kind.
bool client_uses_failover(h_s_t* h);
bool client_uses_eai(h_s_t* h);
bool client_uses_cdsso_creation(h_s_t* h);
bool client_uses_ecsso(h_s_t* h);
// True when a mask of allowed mechanisms holds one that can reauthenticate
// (token card, forms, external authentication interface).
bool client_can_reauthenticate(unsigned long allowedMechanisms);

#endif
