// The end of a session bound to a TLS session: the TLS session may no
// longer be resumed.
#ifndef KX_AUTHN_MARK_SSL_ENTRY_H
#define KX_AUTHN_MARK_SSL_ENTRY_H

// tlsIdBase64: the TLS session id in standard base64, `length` characters.
void mark_ssl_entry_for_deletion(const char* tlsIdBase64, int length);


#endif
