// The certificate-callback cache of client-certificate prompting: the
// authentication layer registers the TLS session id of a connection whose
// client it wants to ask for a certificate, and the TLS listener's
// session-type callback takes that registration up in the renegotiation.
#ifndef KX_AUTHN_CALLBACK_CACHE_H
#define KX_AUTHN_CALLBACK_CACHE_H

// Makes the cache (once; later calls do nothing).
void callback_cache_create();
// Registers an identifier; 0.
unsigned long callback_cache_entry_add_and_unlock(const char* id, unsigned length);
// True when the identifier was registered; the registration is removed.
bool callback_cache_entry_find_and_delete(const char* id, int length);

#endif
