// The masks of allowed authentication types and their narrowing for
// multiplexing proxy agents and step-up, and the small decisions around
// authentication levels.
#ifndef KX_AUTHN_AUTHN_LEVELS_H
#define KX_AUTHN_AUTHN_LEVELS_H

#include "azn.h"

class HTTPRequest;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// The authentication types that may authenticate the request.
unsigned int get_valid_auth_types(h_s_t* h);
// After an agent logged in on the connection: its users may use neither
// the agent's session kind nor its mechanism.
void set_mpa_flags(h_s_t* h, KXCacheKey* key, KXCredsCacheEntry* entry, unsigned int* sessTypes,
                   unsigned int* authTypes);
// Narrows the mask to the mechanisms of the pending step-up levels.
void get_stepup_authtype(h_s_t* h, HTTPRequest* request, const char* loginFormType,
                         KXCredsCacheEntry* entry, unsigned int* authTypes);
// 1 when both credentials carry the same authentication level.
int compare_auth_level(azn_creds_h_t a, azn_creds_h_t b);
// 1 when a login must give the session a new identifier.
int sessionHijackPossibility(h_s_t* h, KXCredsCacheEntry* entry, KXCacheKey* key);
// 1 when forms-like logins are possible on the request.
int client_uses_forms(h_s_t* h, unsigned int authTypes);
// 1 when the request's credential is not the unauthenticated one.
int is_authenticated(h_s_t* h);
// What authorization would answer an unauthenticated user for the request:
// *decision 1 allowed, 0 refused, and the authentication level it asks for
// (0 when none). 0, or the status of the junction or resource look-up or of
// the credential. Leaves the handle's own authorization results alone.
unsigned long unauthAccessDecision(h_s_t* h, HTTPRequest* request, int* decision, unsigned* requiredLevel);

#endif
