// The client-side junction search: which junction a browser last used, so
// that a request that reached the root junction by a server-relative link of
// a junctioned page can be moved back under that junction.
#ifndef JUNCTIONS_CLIENT_SIDE_SEARCH_H
#define JUNCTIONS_CLIENT_SIDE_SEARCH_H

class HTTPRequest;
class Junction;
struct h_s_t;

// The junction the browser last used, with a shared hold the caller releases
// with jct_release; null when none. *status is 0 unless memory ran out.
Junction* client_side_junction_search(h_s_t* h, HTTPRequest* request, unsigned long* status);
// Puts the junction's point in front of the request's URL path; *status 0.
void client_side_filter_rewrite_request(h_s_t* h, HTTPRequest* request, Junction* junction,
                                        unsigned long* status);

// Until the junction cookie script exists the search finds nothing. Tests
// make it find the junction at `point` (null: nothing again).
void client_side_search_standin_set(const char* point);

#endif
