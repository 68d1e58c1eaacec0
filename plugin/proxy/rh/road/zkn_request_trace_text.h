/* A raw request or captured response as a trace shows it: the values of the headers
 * that carry credentials or session cookies are replaced by "<hidden>", the
 * line layout kept, so no trace level ever shows a secret. */
#ifndef ZKN_RH_REQUEST_TRACE_TEXT_H
#define ZKN_RH_REQUEST_TRACE_TEXT_H

#include <string>

/* Hides the values of Authorization, Proxy-Authorization, Cookie,
 * Set-Cookie, Set-Cookie2 and the Authentication-Info headers (and their
 * continuation lines) in the header block; the first line and
 * whatever follows the header block are copied unchanged. */
std::string zkn_request_trace_text(const unsigned char* data, int length);

#endif
