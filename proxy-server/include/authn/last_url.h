// The URL a client asked for before its login (the session's last URL):
// kept in the session entry, given back after the login.
#ifndef KX_AUTHN_LAST_URL_H
#define KX_AUTHN_LAST_URL_H

#include <string>

class HTTPRequest;
class KXCredsCacheEntry;
struct h_s_t;

// Appends to *out the full URL (scheme, Host header, path) of a path that
// starts with "/" when cached host headers are on: 1; otherwise the path
// alone (or nothing): 0.
int buildFullUrl(h_s_t* h, HTTPRequest* request, const char* path, std::string* out);
// Stores url unless it is a management page ("/qzrv...") and the entry has
// one already (force stores anyway); 1 when stored.
int set_last_url(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry, const char* url,
                 int force);
// The entry's last URL (cleared in the entry when asked): 1, or 0 and empty.
int get_last_url(KXCredsCacheEntry* entry, int clear, std::string* url);
// Takes the entry's last URL and tells whether it is the request's URL.
int cached_request_matches_uri(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry);

#endif
