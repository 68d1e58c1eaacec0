// Credential refresh: the credentials of a user's running sessions rebuilt
// from the registry, keeping the attributes the configured rules preserve.
#ifndef KX_AUTHN_AUTHN_REFRESH_H
#define KX_AUTHN_AUTHN_REFRESH_H

class KXCredsCacheEntry;

// Start-up: the engine from [credential-refresh-attributes]; a rule with
// another disposition than "preserve" or "refresh" ends the process.
void authn_refresh_init();
// Every session of the user; the status is the last failure met, or 0.
void authn_refresh_user(const char* user, unsigned long* status);
// One entry held by the caller; its next request re-issues the failover
// cookie.
void authn_refresh_cache_entry(KXCredsCacheEntry* entry, unsigned long* status);
// Drops the engine (tests and shutdown).
void authn_refresh_shutdown();

#endif
