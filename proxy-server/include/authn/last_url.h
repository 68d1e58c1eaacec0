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
// Whether the request is a page the user went to (a top-level navigation)
// rather than something a browser fetches on its own for the page it shows:
// its icon, an image, a style sheet, a script's fetch. Told by the browser's
// fetch metadata ("sec-fetch-dest", else "sec-fetch-mode"); without it, an
// icon path is no page, and a request whose Accept names neither HTML nor
// only "*/*" is none either. A request without an Accept header is a page.
bool is_page_request(HTTPRequest* request);
// Whether the request may become the URL to return to after the login (and
// the request kept for replay): always when the entry keeps none, otherwise
// only a page request, so that the icon a browser asks for beside the login
// page does not take the place of the page the user asked for.
bool replaces_last_url(HTTPRequest* request, KXCredsCacheEntry* entry);
// The entry's last URL (cleared in the entry when asked): 1, or 0 and empty.
int get_last_url(KXCredsCacheEntry* entry, int clear, std::string* url);
// Takes the entry's last URL and tells whether it is the request's URL.
int cached_request_matches_uri(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry);

#endif
