// What the remote junctions call in neighbouring subsystems, gathered in
// one place. Tag/value and portal headers, the junction mapping table and
// response-time measurement and the session cookie jar are the real ones.
#ifndef JUNCTIONS_REMOTE_REMOTE_JCT_SEAMS_H
#define JUNCTIONS_REMOTE_REMOTE_JCT_SEAMS_H

#include "azn.h"

class HTTPHeaderSet;
class HTTPRequest;
class HTTPResponse;
class Junction;
class KXCookieJarManager;
struct h_s_t;

// Tag/value headers of the user's credential attributes.
unsigned long tagvalue_add_headers(h_s_t* h, Junction* junction, HTTPRequest* backendRequest);
// Portal-map headers: the portal objects the user may reach.
unsigned long portalSvc_addHeaders(Junction* junction, azn_creds_h_t credential, const char* path,
                                   HTTPHeaderSet* headers);
// The session's stored back-end cookies added to the request (jar: the
// session's KXCookieJar, as the request handle holds it).
unsigned long cookie_jar_prepare_request(void* jar, HTTPRequest* backendRequest, const char* host,
                                         const char* residual, const char* point, bool https,
                                         bool allowDomainCookies, bool validateDomainCookies);
// The back end's response seen by the session's cookie jar before the
// junction rewrites its cookies: cookies the junction stores leave it.
void cookie_jar_process_response(void* jar, const KXCookieJarManager* manager,
                                 HTTPResponse* response, const char* point);
// The junction's stored back-end cookies forgotten, and taken out of the
// back-end request (a federated token was renewed).
unsigned long cookie_jar_clear_stored(void* jar, const KXCookieJarManager* manager, HTTPRequest* backendRequest,
                                      const char* point);
// Whether the junction mapping table maps requests without a junction
// prefix to this junction point.
bool jct_mapping_table_has(const char* point);
// Response-time measurement of one attempt to a back end: a transaction
// started for the junction request under the request's web request, its
// correlator put into the back-end request under [arm] correlator-header
// (null when nothing is measured); and its stop with the attempt's outcome
// (0 success, 2 failure). An attempt that succeeds stays measured until the
// response has reached the client: the request road stops it.
void* jct_response_timing_start(h_s_t* h, Junction* junction, bool tls, const char* host,
                                const char* residual, HTTPRequest* backendRequest);
void jct_response_timing_stop(void* transaction, int outcome);

#endif
