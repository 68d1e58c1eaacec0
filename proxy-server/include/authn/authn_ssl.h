// What authentication asks of a request's TLS connection, and the pages of
// the client-certificate prompt.
#ifndef KX_AUTHN_AUTHN_SSL_H
#define KX_AUTHN_AUTHN_SSL_H

#include "tlk/tlk.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// Copies the connection's TLS session id into the handle (request
// memory); both empty on a toolkit error or a connection without TLS.
void get_SSLID(h_s_t* h);
// Asks the toolkit to reset the TLS session of a TLS connection: a new
// handshake on the connection, in which a session registered in the
// certificate callback cache is asked for a certificate. 0 when it was
// done; -1 without TLS, else the toolkit's status.
int reset_ssl_session(h_s_t* h);
// 1 with the client certificate's elements when the connection carries
// one and its listener accepts client certificates; else 0 and none.
int has_connection_cert(h_s_t* h, const tlk_cert_element** elements, int* count);

// 1 when the path begins with the stage page; 0 for null.
int is_cert_prompt_stage1_request(const char* path);
int is_cert_prompt_stage2_request(const char* path);
int is_cert_prompt_stagen_request(const char* path);

// The certificate prompt of a listener that asks for certificates only as
// needed. A login form posted with type "cert" (or, with the certificate
// login page off, "/qzrvcertpromptinit") starts it, in a session made when
// there is none; the stage pages redirect to the next stage after the
// connection's TLS session was registered for a certificate request. A
// prompt that cannot go on sets QNFWA1124W and *responseKind to the
// certificate type (the failure page); other paths change nothing.
void handle_cert_prompt_requests(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                                 unsigned validSessTypes, const char* loginFormType, KXCredsCacheEntry** entry,
                                 KXCacheKey** key, unsigned* responseKind, unsigned long* status);

#endif
