// URI splitting and the percent-encoders the proxy uses where it writes
// URLs: headers, links in filtered pages, Location headers, redirect query
// strings, form arguments, cookie paths and names.
//
// Escapes are "%" and two upper-case hex digits. Every encoder returns new
// memory the caller frees with free(), or NULL when the text is NULL.
#ifndef HTTP_URI_ENCODE_H
#define HTTP_URI_ENCODE_H

#include <cstdint>

// True for NULL, or when a "/" or the end of the text comes before any ":"
// (a relative URI); false when a ":" comes first (the URI has a scheme).
bool uri_is_partial(const char* uri);

// Splits an absolute http or https URI into host, port and path (full,
// isHttp true for http). A URI without such a scheme is not full and its
// path is a copy of the whole text. host and path are new strings the
// caller frees. False (host and path NULL) for an empty URI, a missing "/"
// after the authority, a port outside 1..65535 or not ending at the "/", or
// an empty host.
bool uri_explode(const char* uri, bool* isFull, bool* isHttp, char** host, std::uint16_t* port,
                 char** path);

// A new string of the bytes from start up to, not including, end.
char* str_span_dup(const char* start, const char* end);
// A new buffer of 3 * strlen(text) + 1 bytes, room for any encoding of text.
char* uri_get_buf(const char* text);

// Bytes 0x21..0x7E except "%" stay.
char* uri_encode_header(const char* text);
// Bytes 0x21..0x7E stay, so existing escapes pass unchanged.
char* uri_encode_link_location(const char* text);
// Only blank and tab are escaped.
char* uri_encode_link_query(const char* text);
// Letters, digits, "*", "-", ".", "_" (and "@" unless uri-encode-all-fsso-args)
// stay; a blank becomes "+" when blankAsPlus, else %20.
char* uri_encode_query(const char* text, bool blankAsPlus);
char* uri_encode_redirect_query(const char* text);
char* uri_encode_form_arg(const char* text);
// The reserved and unsafe characters of HTTP/1.1 URLs are escaped.
char* uri_encode_RCF2068_location(const char* text);
// Bytes 0x21..0x7E except the double quote, "#", "%", "&", ":" to "@" and the
// backslash stay, as does `extra` when it is 0; a "%%" pair is copied as is.
char* uri_encode_string(const char* text, char extra);
char* uri_encode_location(const char* text);
// As uri_encode_location, and "/" is escaped too.
char* uri_encode_rdn(const char* text);

#endif
