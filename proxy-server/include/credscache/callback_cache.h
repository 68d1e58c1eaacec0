// The certificate callback cache: TLS session ids for which the next
// handshake is to ask the browser for a client certificate. The
// certificate prompt registers the connection's id before it makes the
// browser renegotiate; the TLS layer's question consumes the registration.
// Registrations end after [certificate] cert-cache-timeout seconds; a full
// cache ([certificate] cert-cache-max-entries) drops the least recently
// used one.
#ifndef KX_CREDSCACHE_CALLBACK_CACHE_H
#define KX_CREDSCACHE_CALLBACK_CACHE_H

// When the HTTPS interface is made; only the first call builds the cache.
void callback_cache_create();
// When that interface is gone; the last call for the creations removes the
// cache and its registrations, so that a later start builds it afresh with
// its own settings.
void callback_cache_destroy();
// 0, or QNFWA0150E when the id cannot be stored. A null id does nothing.
unsigned long callback_cache_entry_add_and_unlock(const char* id, unsigned length);
// True once for a registered id, which is then forgotten.
bool callback_cache_entry_find_and_delete(const char* id, int length);

#endif
