// What the remote junctions call in subsystems that are not here yet. Each
// stand-in behaves as that subsystem does with its feature switched off:
// no tag/value headers, no portal headers, no session cookie jar, no
// response-time measurement, an empty junction mapping table.
#ifndef JUNCTIONS_REMOTE_REMOTE_JCT_SEAMS_H
#define JUNCTIONS_REMOTE_REMOTE_JCT_SEAMS_H

#include "azn.h"

class HTTPHeaderSet;
class HTTPRequest;
class HTTPResponse;
class Junction;
struct h_s_t;

// Tag/value headers of the user's credential attributes: none.
unsigned long tagvalue_add_headers(h_s_t* h, Junction* junction, HTTPRequest* backendRequest);
// Portal-map headers for the request path: none.
unsigned long portalSvc_addHeaders(Junction* junction, azn_creds_h_t credential, const char* path,
                                   HTTPHeaderSet* headers);
// The session's stored back-end cookies added to the request (the cookie
// jar of the session layer): the stand-in stores none.
unsigned long cookie_jar_prepare_request(void* jar, HTTPRequest* backendRequest, const char* host,
                                         const char* residual, const char* point, bool https,
                                         bool allowDomainCookies, bool validateDomainCookies);
// The back end's response seen by the session's cookie jar before the
// junction rewrites its cookies: the stand-in stores nothing.
void cookie_jar_process_response(void* jar, HTTPResponse* response, const char* point);
// Whether the junction mapping table maps requests without a junction
// prefix to this junction point: the stand-in table is empty.
bool jct_mapping_table_has(const char* point);
// Response-time measurement of one attempt to a back end: a transaction
// started for the junction request (null when measurement is off, which
// the stand-in always is), and its stop with the attempt's outcome
// (0 success, 2 failure).
void* jct_response_timing_start(h_s_t* h, Junction* junction, bool tls, const char* host,
                                const char* residual, HTTPRequest* backendRequest);
void jct_response_timing_stop(void* transaction, int outcome);

#endif
