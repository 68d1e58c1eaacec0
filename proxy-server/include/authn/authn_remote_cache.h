// The session-server backed session cache, as the session set-up builds it.
#ifndef KX_AUTHN_AUTHN_REMOTE_CACHE_H
#define KX_AUTHN_AUTHN_REMOTE_CACHE_H

class KXCache;

// Class set-up of the remote cache; 0 or a status.
void remote_cache_setup(unsigned long* status);
// A new remote cache configured from the loaded configuration (its
// replica sets, replica name and time-outs), or null with a status.
KXCache* remote_cache_make(const char* configFile, unsigned long* status);

#endif
