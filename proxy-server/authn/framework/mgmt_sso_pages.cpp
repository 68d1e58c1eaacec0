// The single sign-on management pages ("/qzrvcdsso" and the vouch-for
// URL) and the responses that carry single sign-on: the vouch-for reply
// and the e-community cookie.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_levels.h"
#include "authn/authn_sess.h"
#include "authn/authn_sso.h"
#include "authn/last_url.h"
#include "authn/request_caching.h"
#include "authn/session_login.h"
#include "authn/login_responses.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

bool usable(KXCredsCacheEntry* entry) { return entry != nullptr && entry->hasCreds() && entry->canUseCred(); }

std::string login_user(KXCredsCacheEntry* entry) {
    if (entry == nullptr || !entry->hasLoginUserName()) return "";
    ZUTF8String_7_0_0 name;
    entry->getLoginUserName(name);
    return name.getChars();
}

// A name that is present but empty counts as no user, so the pages refuse it just like a missing
// one.
bool has_azn_user(KXCredsCacheEntry* entry) {
    if (entry == nullptr || !entry->hasAznUserName()) return false;
    ZUTF8String_7_0_0 name;
    entry->getAznUserName(name);
    return *name.getChars() != '\0';
}

// Takes the values it needs from the entry before the call, since handle_auth_errors receives the
// entry's address and can change it.
void failed(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, KXCacheKey** key,
            KXCredsCacheEntry** entry, unsigned long* status) {
    const unsigned used = (*entry)->getAuthTypeUsed();
    *status = (*entry)->getLastStatus();
    const std::string user = login_user(*entry);
    handle_auth_errors(h, request, response, info, key, entry, used, used, user.c_str(), *status);
}

// Does not touch *status. The client sees QNFWA1064E while the caller can still report its own
// code, such as QNFWA2052E from mgmt_cdsso_page.
void not_found(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info) {
    http_error(h, request, response, info, QNFWA1064E);
}

}  // namespace

// Prepares the e-community cookie by leaving its value in h->ecsso_cookie; the response itself is
// written to only on an error. When the cookie is not wanted, it returns with status 0 and h
// unchanged.
void send_ec_cookie(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    unsigned long* status) {
    *status = 0;
    if (!client_uses_ecsso(h) || kxcfg.e_community_sso_disable_ec_cookie ||
        (h->vouch_for_flags[0] & kNoEcCookie) != 0)
        return;
    char* contents = generate_ec_cookie_contents(h, status);
    if (contents == nullptr) {
        // Null contents are an error even if the generator gave no code, so the error page always
        // has a non-zero one.
        if (*status == 0) *status = QNFWA0150E;
        http_error(h, request, response, info, *status);
        return;
    }
    // Keeps the bare value: "KV-ECC=abc" becomes "abc", and text without the name is taken whole.
    const char* value = std::strncmp(contents, "KV-ECC=", 7) == 0 ? contents + 7 : contents;
    // Has to precede the free, because value points into contents.
    h->ecsso_cookie = hstrdup(h, value);
    std::free(contents);
}

// Builds the vouch-for reply and sends it as a redirect. A return of 0 means the redirect went
// out; after any other value the caller still has to answer the client.
unsigned long send_vf_reply(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                            KXCredsCacheEntry* entry, unsigned long failure, const char* requester) {
    // Borrowed from the entry and not released here, so the entry has to stay alive until the
    // reply is generated.
    azn_creds_h_t creds = entry != nullptr && entry->hasCreds() ? entry->getCredsNoCopy() : 0;
    char* redirect = nullptr;
    unsigned long status = 0;
    // Without a usable credential the reply says why nobody was vouched for.
    if (failure == 0 && entry != nullptr) failure = entry->getLastStatus();
    // Keeps a reply without a credential from carrying 0, the value passed for success. With
    // failure 0, last status 0 and no credential, 0x132120c8 is sent; with a credential the
    // failure is ignored.
    if (failure == 0) failure = 0x132120c8;
    generate_vf_reply(h, static_cast<int>(creds != 0 ? 0 : failure), requester, creds, &redirect, &status);
    if (status == 0 && redirect != nullptr) send_redirect(h, request, response, info, redirect);
    // A generator that succeeds without producing a URL is turned into an error, so 0 is not
    // returned for a reply that was never sent.
    if (status == 0 && redirect == nullptr) status = 0x38cf07ed;
    std::free(redirect);
    return status;
}

// Finds who asked for a vouch-for reply, or returns null when no such URL is configured or the
// request is not for it. The caller owns the result and releases it with free.
char* get_vf_requester(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry, unsigned challengeTypes) {
    const char* vfUrl = kxcfg.e_community_sso_vf_url;
    if (vfUrl == nullptr) return nullptr;
    std::string path = request->url.origUrl();
    // During a forms login the current request can be the login post, so the URL saved in the
    // entry is examined instead.
    if (client_uses_forms(h, challengeTypes) != 0 && entry != nullptr && entry->hasOrigUrl()) {
        ZUTF8String_7_0_0 last;
        entry->getOrigUrl(last);
        path = last.getChars();
        // The last URL is kept whole, with scheme and host.
        const size_t scheme = path.find("://");
        if (scheme != std::string::npos) {
            const size_t slash = path.find('/', scheme + 3);
            path = slash != std::string::npos ? path.substr(slash) : "/";
        }
    }
    // Matches by prefix and without regard to case, so a query after the configured URL does not
    // prevent a match.
    if (strncasecmp(path.c_str(), vfUrl, std::strlen(vfUrl)) != 0) return nullptr;
    unsigned long status = 0;
    return parse_vf_request(path.c_str(), &status);
}

// Redirects the user to another domain with a generated sign-on token in the URL. The checks run
// from session to configuration to user, and the first to fail decides the answer.
void mgmt_cdsso_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                     KXCacheKey** key, KXCredsCacheEntry** entry, unsigned long* status) {
    *status = 0;
    if (!usable(*entry)) return failed(h, request, response, info, key, entry, status);
    if (!client_uses_cdsso_creation(h)) {
        *status = QNFWA2052E;
        return not_found(h, request, response, info);
    }
    const std::string& uri = request->url.origUrl();
    // The page name "/qzrvcdsso" has 10 characters, so the length test keeps the offset below
    // inside the text. At exactly 10 an empty string is passed on; "/qzrvcdsso?x" passes "?x".
    if (!has_azn_user(*entry) || uri.size() < 10) return not_found(h, request, response, info);
    char* redirect = nullptr;
    generate_cdsso_redirect(h, uri.c_str() + 10, (*entry)->getCredsNoCopy(), &redirect, status);
    if (*status != 0 || redirect == nullptr) {
        std::free(redirect);
        return not_found(h, request, response, info);
    }
    send_redirect(h, request, response, info, redirect);
    std::free(redirect);
}

// Answers a vouch-for request for a logged-in user. The requester text is parsed from the URL,
// lent to send_vf_reply and freed here whatever the outcome.
void mgmt_vouch_for_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         KXCacheKey** key, KXCredsCacheEntry** entry, unsigned long* status) {
    *status = 0;
    if (!usable(*entry)) return failed(h, request, response, info, key, entry, status);
    if (!client_uses_ecsso(h)) {
        *status = 0x38cf07cc;
        return not_found(h, request, response, info);
    }
    if (!has_azn_user(*entry)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1985W);
        return not_found(h, request, response, info);
    }
    char* requester = parse_vf_request(request->url.origUrl().c_str(), status);
    if (requester == nullptr) return not_found(h, request, response, info);
    // The 0 says that there is no earlier failure to report; the credential checked above makes
    // this a positive reply.
    const unsigned long replied = send_vf_reply(h, request, response, info, *entry, 0, requester);
    std::free(requester);
    if (replied != 0) not_found(h, request, response, info);
}

// Returns true once a response has been sent, be it the redirect or an error page. False means no
// vouch-for URL is set; nothing has been sent and *status is unchanged.
bool send_vouch_for_redirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                             unsigned validSessTypes, KXCacheKey** key, KXCredsCacheEntry** entry,
                             unsigned long* status) {
    if (h->vouch_for_url == nullptr) return false;
    if (kxcfg.e_community_sso_cache_requests_for_ecsso) {
        // The URL and the request are stored in a session entry, so a client without one gets it
        // first. If that fails, no redirect is sent.
        if (*entry == nullptr) {
            const unsigned long made = create_sess_and_cache_entry(h, validSessTypes, key, entry);
            if (made != 0) {
                *status = made;
                http_error(h, request, response, info, made);
                return true;
            }
        }
        // The URL and the request data are replaced together, so a later replay does not pair one
        // request's URL with another's body.
        if (replaces_last_url(request, *entry)) {
            set_last_url(h, request, *entry, request->url.origUrl().c_str(), 0);
            set_req_data(h, *entry, request, 0);
        }
    }
    send_redirect(h, request, response, info, h->vouch_for_url);
    h->mgmt_url = 1;
    *status = QNFWA1057E;  // "Moved Temporarily"
    return true;
}
