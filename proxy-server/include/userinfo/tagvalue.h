// Tag/value headers: the extended attributes "HTTP-Tag-Value" of a
// junction's protected object ("attribute=header") name credential
// attributes that are copied into headers of the request to the back end.
#ifndef USERINFO_TAGVALUE_H
#define USERINFO_TAGVALUE_H

class HTTPRequest;
class Junction;
struct h_s_t;

// Sets the junction's tag/value headers on the back-end request. 0, or
// QNFYT0202E (logged as QNFYT0201E) when the authorization API fails.
unsigned long tagvalue_add_headers(h_s_t* h, Junction* junction, HTTPRequest* backendRequest);

#endif
