// What authorization would answer an unauthenticated user for the request:
// the login page shows the authentication level the resource needs.
#include <string>

#include "authn/authn_levels.h"
#include "authn/road_authn.h"
#include "azn/request_authorize.h"
#include "http/http_request.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/Junction.h"
#include "junctions/client_ident.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_interface.h"
#include "wwa_msgs.h"

namespace {

char kUnauthenticated[] = "unauthenticated";

// The junction of the request, held until the end of the call.
struct HeldJunction {
    Junction* junction = nullptr;
    bool looked_up = false;
    ~HeldJunction() {
        if (looked_up && junction != nullptr) jct_release(junction);
    }
};

struct HeldResource {
    ResourceInfo* info = nullptr;
    ~HeldResource() {
        if (info != nullptr) delete_ResourceInfo(info);
    }
};

}  // namespace

unsigned long unauthAccessDecision(h_s_t* h, HTTPRequest* request, int* decision,
                                   unsigned* requiredLevel) {
    *decision = 0;
    *requiredLevel = 0;
    unsigned long status = 0;
    HeldJunction held;
    if (h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr) {
        held.junction = h->vhost_junction->junction;
    } else {
        jct_lookup(request->url.decodedPath().c_str(), &held.junction, &status);
        held.looked_up = true;
        if (status != 0) return status;
        if (held.junction == nullptr) return QNFWA1201E;
    }
    HeldResource resource;
    status = held.junction->findResource(request, &resource.info);
    if (status != 0) return status;
    std::string object;
    uint32_t permission = 0;
    status = held.junction->getAuthznInfo(resource.info, request, &object, &permission);
    if (status != 0) return status;

    azn_creds_h_t creds = get_unauth_cred(h, &status);
    if (status != 0 || creds == 0) {
        if (creds != 0) azn_creds_delete(&creds);
        return status != 0 ? status : QNFWA0150E;
    }
    tarv_client_ident_s_t ident = h->client_ident;
    ident.creds = 0;
    ident.retained_creds = 0;
    client_ident_insert_auth_data(&ident, creds, kUnauthenticated, &status);
    if (status != 0) {
        if (ident.creds != 0) azn_creds_delete(&ident.creds);
        return status;
    }

    // The decision is asked for its answer only: what it leaves in the
    // handle belongs to the request's own decision.
    char* const userName = h->user_name;
    const uint16_t stepupLevel = h->stepup_level;
    char* const failureReason = h->failure_reason;
    char* const ruleRedirect = h->rule_redirect_url;
    h->user_name = kUnauthenticated;
    uint32_t level = 0;
    uint32_t aclFlags = 0;
    unsigned long refusal = 0;
    const bool allowed = requestAuthorize(h, &ident, held.junction, request, nullptr, resource.info,
                                          object.c_str(), permission, &level, &aclFlags, &refusal);
    h->user_name = userName;
    h->stepup_level = stepupLevel;
    h->failure_reason = failureReason;
    h->rule_redirect_url = ruleRedirect;
    if (ident.creds != 0) azn_creds_delete(&ident.creds);

    *decision = allowed ? 1 : 0;
    *requiredLevel = level;
    return 0;
}
