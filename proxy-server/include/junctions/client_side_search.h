// The client-side junction search: which junction a request that arrived
// without its junction prefix belongs to (server-relative links built by
// back-end scripts that the URL rewriting cannot see). Three clues, first
// match wins: the junction mapping table, the junction cookie that a small
// script in each junctioned HTML page sets, and the Referer header.
#ifndef JUNCTIONS_CLIENT_SIDE_SEARCH_H
#define JUNCTIONS_CLIENT_SIDE_SEARCH_H

#include <string>

class HTTPRequest;
class Junction;
struct h_s_t;

// The junction found, with a shared hold the caller releases with
// jct_release; null when none. *status is 0 unless memory ran out.
Junction* client_side_junction_search(h_s_t* h, HTTPRequest* request, unsigned long* status);
// Puts the junction's point in front of the request's URL path; *status 0.
void client_side_filter_rewrite_request(h_s_t* h, HTTPRequest* request, Junction* junction,
                                        unsigned long* status);

// The junction cookie's name: "YT_JCT", followed by "_" and the server's
// host name when [script-filtering] hostname-junction-cookie is on.
std::string jct_cookie_name();
// Whether a response of this status may carry the junction cookie script
// (redirects, errors and "not modified" answers do not).
bool jct_cookie_insert_cookie(int status);
// The script that sets the junction cookie to the junction's point, in the
// form the junction's flags and [junction] jct-use-legacy-javascript ask
// for. *script is new malloc'd text the caller frees; 0 or a status.
unsigned long jct_cookie_get_script(Junction* junction, char** script);

#endif
