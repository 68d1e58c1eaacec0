// Authentication for the request road until the login is built: every
// request is unauthenticated and goes straight to junction processing.
#include <cstring>

#include "authn/road_authn.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_dispatch.h"
#include "templates/error_pages.h"
#include "webcore/nvlist.h"

namespace {
char kUnauthenticated[] = "unauthenticated";
// Slots for what EAI returns through the junction processing.
constexpr int kEaiListSize = 4;
}  // namespace

azn_creds_h_t get_unauth_cred(h_s_t* h, unsigned long* status) {
    *status = 0;
    azn_creds_h_t creds = 0;
    if (azn_creds_create(&creds) != AZN_S_COMPLETE) return 0;
    azn_authdefault2_t identity{};
    identity.user = kUnauthenticated;
    if (h != nullptr && h->client_ident.client_address != nullptr) {
        identity.ip_address = const_cast<char*>(h->client_ident.client_address);
    }
    // The browser's identity, as the agent log reports it.
    if (h != nullptr && h->user_agent != nullptr) identity.browser_info = h->user_agent;
    azn_buffer_desc buffer{sizeof identity, &identity};
    if (azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds) != AZN_S_COMPLETE) {
        azn_creds_delete(&creds);
        return 0;
    }
    return creds;
}

void authAndProcess(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                    ClientOutputInfo* info, int* again, unsigned long* status) {
    *again = 0;
    if (h->client_ident.creds == 0) {
        unsigned long st = 0;
        const azn_creds_h_t creds = get_unauth_cred(h, &st);
        if (creds != 0) {
            h->client_ident.creds = creds;
            h->client_ident.user_name = kUnauthenticated;
            h->user_name = kUnauthenticated;
        }
    }
    // EAI results would make this driver authenticate the user; without
    // EAI the list stays empty.
    nvlist_s_t* eaiResults = nvlist_malloc(kEaiListSize);
    process_junction(h, request, response, info, eaiResults, status);
    nvlist_free(eaiResults);
    if (*status != 0 && *status != JCT_RESPONSE_GENERATED) http_error(h, request, response, info, *status);
}
