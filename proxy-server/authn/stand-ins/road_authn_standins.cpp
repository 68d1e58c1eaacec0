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
