// What authentication asks of a request's TLS connection, and the pages of
// the client-certificate prompt.
#ifndef KX_AUTHN_AUTHN_SSL_H
#define KX_AUTHN_AUTHN_SSL_H

#include "tlk/tlk.h"

struct h_s_t;

// Copies the connection's TLS session id into the handle (request
// memory); both empty on a toolkit error or a connection without TLS.
void get_SSLID(h_s_t* h);
// Asks the toolkit to forget the TLS session of a TLS connection.
void reset_ssl_session(h_s_t* h);
// 1 with the client certificate's elements when the connection carries
// one and its listener accepts client certificates; else 0 and none.
int has_connection_cert(h_s_t* h, const tlk_cert_element** elements, int* count);

// 1 when the path begins with the stage page; 0 for null.
int is_cert_prompt_stage1_request(const char* path);
int is_cert_prompt_stage2_request(const char* path);
int is_cert_prompt_stagen_request(const char* path);

#endif
