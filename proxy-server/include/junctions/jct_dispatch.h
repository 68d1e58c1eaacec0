// The road of an authenticated request into a junction and back: choosing
// the junction, the fixed order of work around it (redirect, resource,
// authorization, ICAP, transformation, document cache, worker limit, the
// junction kind's handler) and turning the junction's failures into the
// statuses the client's error page shows.
#ifndef JUNCTIONS_JCT_DISPATCH_H
#define JUNCTIONS_JCT_DISPATCH_H

#include <cstdint>

#include "webcore/nvlist.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class Junction;
class ResourceInfo;
struct h_s_t;

// "An HTTP response has been generated": the response is complete, no error
// page is built for it.
inline constexpr unsigned long JCT_RESPONSE_GENERATED = 0x3898319e;
// An ICAP resource named by a policy has no server.
inline constexpr unsigned long JCT_ICAP_SERVER_NOT_FOUND = 0x389831a0;

// Serves one request through its junction (at most two passes). On a
// failure other than JCT_RESPONSE_GENERATED the response is cleared and the
// caller builds the error page from *status. nvlist receives what the
// external authentication interface returns for the authentication driver.
void process_junction(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                      ClientOutputInfo* outputInfo, nvlist_s_t* nvlist, unsigned long* status);

// Runs one junction; the caller holds it.
void requestDispatch(h_s_t* h, Junction* junction, HTTPRequest* request,
                     ClientOutputInfo& outputInfo, HTTPResponse& response, unsigned long* status);

// Runs the ICAP servers of the null-terminated list (null or empty: none) on
// the request side (REQMOD) or the response side (RESPMOD). *handled becomes
// true when a server answered the request itself.
unsigned long icapDispatch(h_s_t* h, bool isRequest, const char* const* names,
                           HTTPRequest* request, HTTPResponse* response, bool* handled);

// Deletes a resource record; null is allowed.
void delete_ResourceInfo(ResourceInfo* info);

// Moves a request that reached the root junction to the junction the
// browser last used: *remapped becomes 1 when the request was rewritten.
void attempt_jct_remap(h_s_t* h, HTTPRequest* request, ClientOutputInfo* outputInfo, uint32_t* remapped,
                       unsigned long* status);

#endif
