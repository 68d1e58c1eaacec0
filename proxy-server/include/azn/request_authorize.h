// Request authorization: whether the client's credential may perform the
// request on the protected object the junction named for it, with dynamic
// URLs, decision information, rule data and what the decision hands back.
#ifndef KX_AZN_REQUEST_AUTHORIZE_H
#define KX_AZN_REQUEST_AUTHORIZE_H

#include <cstdint>

#include "azn.h"

class HTTPRequest;
class HTTPResponse;
class Junction;
class ResourceInfo;
struct h_s_t;
struct tarv_client_ident_s_t;

// Policy flag bits of *aclFlags.
enum : uint32_t {
    ACL_FLAG_CACHE_NO_CACHE = 0x1,
    ACL_FLAG_CACHE_PUBLIC = 0x2,
    ACL_FLAG_REAUTH = 0x4,
    ACL_FLAG_NO_COMPRESSION = 0x8,
    ACL_FLAG_RESPONSE_STREAMING = 0x10,
    ACL_FLAG_NO_AUDIT = 0x20,
    ACL_FLAG_PRESERVE_INACTIVITY = 0x40,
    ACL_FLAG_REQUEST_STREAMING = 0x80,
};

// Permission bits of `permission` (exactly one per call).
enum : uint32_t {
    ACL_PERM_READ = 0x1,      // "r"
    ACL_PERM_MODIFY = 0x2,    // "m"
    ACL_PERM_EXECUTE = 0x4,   // "x"
    ACL_PERM_LIST = 0x8,      // "l"
    ACL_PERM_DELETE = 0x10,   // "d"
    ACL_PERM_CONTROL = 0x20,  // "c"
    ACL_PERM_SERVER = 0x40,   // "s"
};

// The junction flag that has rule-failure reasons forwarded to the back end
// (header "DV_AZN_FAILURE") instead of refusing the request.
inline constexpr uint32_t JCT_FLAG_FORWARD_RULE_REASON = 0x00020000u;

// True when the request is allowed. objectName is the junction's object
// path, without "/Vortane" and the server name. *stepupLevel is written only
// when step-up is asked for; *aclFlags gets the policy flags. *status: on
// refusal the reason (0x38cf0427 Forbidden, 0x38cf0434 privacy required,
// 0x1005b427 step-up, 0x1005b426 bad level, 0x38cf044f reauthenticate,
// 0x38cf0452 provider redirect, 0x38cf08cc time of day, 0x3898319e response
// already built, ...); when allowed 0, 0x38cf0455 (reason forwarded) or
// 0x38cf07a0 (a bad "HTTP_REQUEST_HEADERS" value). With a null response no
// response is prepared from the decision.
bool requestAuthorize(h_s_t* h, tarv_client_ident_s_t* ident, Junction* junction, HTTPRequest* request,
                      HTTPResponse* response, ResourceInfo* resource, const char* objectName, uint32_t permission,
                      uint32_t* stepupLevel, uint32_t* aclFlags, unsigned long* status);

// Sets "DV_AZN_FAILURE" to the reason.
void insertRuleFailureHdr(HTTPRequest* request, const char* reason);
// Sets each "name: value" of "HTTP_REQUEST_HEADERS" on the request; 0 or
// 0x38cf07a0 for a value without ":" (headers set before stay).
unsigned long updateHTTPRequest(azn_attrlist_h_t permInfo, HTTPRequest* request);
// Builds the response a decision carries ("HTTP_RESPONSE_CODE", "_HEADERS",
// "_BODY"): 0 when it carries none, else 0x3898319e or a failure status.
unsigned long prepareHTTPResponse(azn_attrlist_h_t permInfo, h_s_t* h, HTTPRequest* request,
                                  HTTPResponse* response);
void reqauthz_attrlist_cleanup(azn_attrlist_h_t* list);

#endif
