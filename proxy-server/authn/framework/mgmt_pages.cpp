#include "authn/mgmt_pages.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "authn/authn_failover.h"
#include "authn/authn_ruvo.h"
#include "authn/authn_redirect.h"
#include "authn/authn_sess.h"
#include "authn/authn_sso.h"
#include "authn/login_responses.h"
#include "authn/authn_cache.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_type.h"
#include "authn/mgmt_passwd_pages.h"
#include "authn/own_url_path.h"
#include "authn/mgmt_session_pages.h"
#include "authn/switch_user.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "kvfmt/cache_control.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "wad_msgs.h"
#include "webcore/login_origin_rule.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

struct PagePrefix {
    const char* prefix;
    mgmt_page_type_e_t page;
};

// In the order they are tried: "/qzrvlogout-nomas" before "/qzrvlogout",
// "/qzrvpasswd.form" before "/qzrvpasswd".
constexpr PagePrefix kFixedPages[] = {
    {"/qzrvlogout-nomas", MGMT_PAGE_LOGOUT_NOMAS},
    {"/qzrvlogout", MGMT_PAGE_LOGOUT},
    {"/qzrvpasswd.form", MGMT_PAGE_PASSWD_FORM},
    {"/qzrvpasswd", MGMT_PAGE_PASSWD},
    {"/qzrvcdsso", MGMT_PAGE_CDSSO},
    {"/qzrvlogin.form", MGMT_PAGE_LOGIN_FORM},
};
constexpr PagePrefix kLaterPages[] = {
    {"/qzrvsu.form", MGMT_PAGE_SWITCH_USER_FORM},
    {"/qzrvcertpromptstage1", MGMT_PAGE_CERT_PROMPT},
    {"/qzrvcertpromptstage2", MGMT_PAGE_CERT_PROMPT},
    {"/qzrvcertpromptstagen", MGMT_PAGE_CERT_PROMPT},
    {"/qzrvdisplace", MGMT_PAGE_DISPLACE},
    {"/qzrvskip", MGMT_PAGE_SKIP},
    {"/qzrvtempsession", MGMT_PAGE_TEMP_SESSION},
};

// Pages that need no secret token: 0, 4, 5, 6, 7, 9, 13.
constexpr unsigned kTokenExempt = 0x22f1;
// Pages whose Referer is not tested: 0, 1, 4, 7, 9, 13.
constexpr unsigned kRefererExempt = 0x2293;
// Mechanisms of a login the user took part in; sessions of the others
// (certificate, header, address, SPNEGO) reach few pages.
constexpr unsigned kInteractiveMechanisms = 0xd3b;
// Pages those sessions may use: 5 to 10 and 13.
constexpr unsigned kPagesForNonInteractive = 0x27e0;
// Logout pages: 2 and 11.
constexpr unsigned kLogoutPages = 0x804;
// Session deletion reason of a logout.
constexpr creds_cache_destroy_reason_t kReasonLogout = 4;
// Referer and host parts are compared up to this length.
constexpr int kMaxHostLength = 511;

bool starts_with_nocase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return n > 0 && text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

unsigned bit(int page) {
    return 1u << page;
}

void send_help(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
               MacroList* macros, unsigned long* status) {
    *status = QNFIA0121E;
    write_template_file(h, request, response, info, RSP_OP_HELP, QNFIA0121E, macros);
}

std::atomic<bool> referersTraced{false};

void trace_referer_patterns() {
    if (referersTraced.exchange(true)) return;
    for (char** p = kxcfg.acnt_mgt_allowed_referers; p != nullptr && *p != nullptr; ++p) {
        DVWTRACE(authn_flow_trace(), 2, "allowed referer: %s", *p);
    }
}

int session_key_kind(KXCacheKey* key) {
    int type = 0;
    key->getInternalId(&type, nullptr, nullptr);
    return type;
}

}  // namespace

mgmt_page_type_e_t get_mgmt_page_type(HTTPRequest* request) {
    std::string scratch;
    const std::string& path = own_url_path(request, &scratch);
    for (const PagePrefix& p : kFixedPages) {
        if (starts_with_nocase(path, p.prefix)) return p.page;
    }
    if (kxcfg.e_community_sso_vf_url != nullptr &&
        starts_with_nocase(path, kxcfg.e_community_sso_vf_url)) {
        return MGMT_PAGE_VOUCH_FOR;
    }
    // The switch-user page is named without its leading "/".
    const char* su = kxcfg.acnt_mgt_switch_user;
    if (su != nullptr && *su != '\0' && !path.empty()) {
        const char* bare = *su == '/' ? su + 1 : su;
        if (*bare != '\0' && strncasecmp(path.c_str() + 1, bare, std::strlen(bare)) == 0)
            return MGMT_PAGE_SWITCH_USER;
    }
    for (const PagePrefix& p : kLaterPages) {
        if (starts_with_nocase(path, p.prefix)) return p.page;
    }
    return MGMT_PAGE_NONE;
}

void validateSecretToken(int page, h_s_t*, HTTPRequest* request, KXCredsCacheEntry* entry,
                         unsigned long* status) {
    if (!kxcfg.acnt_mgt_enable_secret_token_validation || (kTokenExempt & bit(page)) != 0) return;
    std::string token;
    const bool found = request->url.getEncodedQueryArg("token", token);
    bool good = false;
    if (found && !token.empty() && entry != nullptr) {
        ZUTF8String_7_0_0 index;
        entry->getSessIndex(index);
        good = token == index.getChars();
    }
    if (good) return;
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1059E);
    *status = QNFAD1059E;
}

int isGoodReferer(const char* host, int hostLength, const char* refererHost, int refererLength) {
    const std::string ownHost(host, static_cast<size_t>(std::clamp(hostLength, 0, kMaxHostLength)));
    const std::string referer(refererHost,
                              static_cast<size_t>(std::clamp(refererLength, 0, kMaxHostLength)));
    trace_referer_patterns();
    for (char** p = kxcfg.acnt_mgt_allowed_referers; p != nullptr && *p != nullptr; ++p) {
        if (kvlogin::matchesHostPattern(*p, referer, ownHost)) return 1;
    }
    return 0;
}

void validateReferer(int page, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    if (kxcfg.acnt_mgt_allowed_referers == nullptr || (kRefererExempt & bit(page)) != 0) return;
    const char* hostHeader = request->headers.get(HDR_HOST);
    const char* referer = request->headers.get(HDR_REFERER);
    *status = QNFWA1063E;
    if (hostHeader == nullptr || referer == nullptr) return;
    const char* rest = nullptr;
    if (strncasecmp(referer, "http://", 7) == 0) {
        rest = referer + 7;
    } else if (strncasecmp(referer, "https://", 8) == 0) {
        rest = referer + 8;
    } else {
        return;
    }
    int hostLength = 0;
    int refererLength = 0;
    parse_host(&hostHeader, &hostLength);
    parse_host(&rest, &refererLength);
    if (isGoodReferer(hostHeader, hostLength, rest, refererLength) == 1) *status = 0;
}

void send_logout_response(h_s_t* h, KXCacheKey* key, HTTPRequest* request, int noMasterLogout,
                          HTTPResponse* response, ClientOutputInfo* info, MacroList* macros) {
    authn_failover_clear_cookie(h);
    authn_ruvo_clear_cookie(h);
    const bool ecsso = client_uses_ecsso(h);
    // An empty value: the response writer sends a clearing "KV-ECC".
    if (ecsso && !kxcfg.e_community_sso_disable_ec_cookie) h->ecsso_cookie = hstrdup(h, "");
    if (kxcfg.session_logout_remove_cookie && key != nullptr) {
        const int kind = session_key_kind(key);
        if (kind == 2 || kind == 4) h->session_key_text = hstrdup(h, "");
    }
    // Logging out of one server of the community logs out of its master.
    std::string master;
    if (ecsso && noMasterLogout == 0 && h->master_authn_server == 0) get_mas_logout_page(h, request, &master);
    if (!master.empty()) {
        send_redirect(h, request, response, info, master.c_str());
    } else {
        write_template_file(h, request, response, info, RSP_OP_LOGOUT, 0, macros);
    }
    // Whatever the browser stored of the site while the user was logged in
    // goes with the session (set last: a redirect starts its answer afresh).
    response->headers.put(kv_cache_control::kClearSiteData, kv_cache_control::kClearCache);
}

void checkMgmtPages(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    KXCacheKey** key, KXCredsCacheEntry** entry, int* credsChanged,
                    unsigned authTypeUsed, unsigned, unsigned long* status) {
    *status = 0;
    *credsChanged = 0;
    h->mgmt_page_state = 1;
    if ((h->flags & H_FLAG_DELEGATED) != 0) {
        http_error(h, request, response, info, QNFWA1064E);
        return;
    }
    const mgmt_page_type_e_t page = get_mgmt_page_type(request);
    const bool logout = (kLogoutPages & bit(page)) != 0;
    if ((*entry == nullptr || *key == nullptr) && !logout) {
        // Without a session the request is an ordinary one.
        h->mgmt_page_state = 0;
        return;
    }
    MacroList macros;

    validateSecretToken(page, h, request, *entry, status);
    if (*status == 0) validateReferer(page, request, status);
    if (*status != 0) {
        http_error(h, request, response, info, *status);
        return;
    }
    if (*entry != nullptr) {
        const bool interactive = (authTypeUsed & kInteractiveMechanisms) != 0;
        const bool allowed = (kPagesForNonInteractive & bit(page)) != 0 ||
                             (logout && (authTypeUsed & AUTH_TYPE_CERT) != 0);
        const bool failoverOfSpnego = kxcfg.server_disallow_failover_spnego_mgmt &&
                                      (authTypeUsed & AUTH_TYPE_FAILOVER) != 0 &&
                                      ((*entry)->getOrigAuthType() & AUTH_TYPE_SPNEGO) != 0;
        if ((!interactive && !allowed) || failoverOfSpnego) {
            send_help(h, request, response, info, &macros, status);
            return;
        }
    }
    if (*key != nullptr) {
        const int kind = session_key_kind(*key);
        if (kind == 0 || kind > 4) {
            *status = QNFIA0121E;
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, QNFWM1454E);
            return;
        }
    }

    std::string user = "unknown";
    if (*entry != nullptr && (*entry)->hasLoginUserName()) {
        ZUTF8String_7_0_0 name;
        (*entry)->getLoginUserName(name);
        if (*name.getChars() != '\0') user = name.getChars();
    }
    macros.set(MACRO_USERNAME, user.c_str());
    DVWTRACE(authn_flow_trace(), 4, "management page %d for %s", static_cast<int>(page),
             user.c_str());

    switch (page) {
        case MGMT_PAGE_LOGOUT:
        case MGMT_PAGE_LOGOUT_NOMAS: {
            unsigned long deleted = 0;
            if (*entry != nullptr && (*entry)->getIsImpersonated() != 0) {
                // A switched user's logout brings the administrator's own
                // session back.
                su_logout(h, request, response, info, entry, status);
                if (*status == 0) {
                    *status = QNFIA0201E;
                    *credsChanged = 1;
                }
                return;
            }
            if (*entry != nullptr) {
                // A basic-authentication browser would only send its header
                // again: the user is told how to end the session instead.
                if (((*entry)->getAuthTypeUsed() & AUTH_TYPE_BASIC) != 0) {
                    send_help(h, request, response, info, &macros, status);
                    return;
                }
                if (KXCookieJar* jar = (*entry)->getCookieJar()) jar->resetManagedCookies(response);
                cache_entry_delete_total(*entry, kReasonLogout, &deleted);
                *entry = nullptr;
            }
            if (deleted != 0) {
                http_error(h, request, response, info, deleted);
                *status = deleted;
                return;
            }
            send_logout_response(h, *key, request, page == MGMT_PAGE_LOGOUT_NOMAS ? 1 : 0, response,
                                 info, &macros);
            *status = QNFIA0201E;
            return;
        }
        case MGMT_PAGE_NONE:
        case MGMT_PAGE_LOGIN_FORM:
            send_help(h, request, response, info, &macros, status);
            return;
        case MGMT_PAGE_PASSWD:
            mgmt_passwd_form(h, request, response, info, *entry, &macros, status);
            return;
        case MGMT_PAGE_PASSWD_FORM:
            mgmt_passwd_submit(h, request, response, info, *key, entry, user, &macros, status);
            return;
        case MGMT_PAGE_CERT_PROMPT:
            // A prompt stage that reached the pages (the prompt itself
            // answers them earlier): on a listener that asks for
            // certificates as needed the prompt has failed; elsewhere
            // there is no such page.
            if (KxSslInterface::isCertPromptAsNeeded(h->connector) != 0) {
                *status = QNFWA1124W;
                write_template_file(h, request, response, info, RSP_OP_FAILED_CERT, QNFWA1124W, &macros);
            } else {
                *status = QNFWA1064E;
                http_error(h, request, response, info, QNFWA1064E);
            }
            return;
        case MGMT_PAGE_SWITCH_USER:
            mgmt_switch_user_page(h, request, response, info, key, entry, &macros, status);
            return;
        case MGMT_PAGE_SWITCH_USER_FORM:
            mgmt_switch_user_form(h, request, response, info, key, entry, credsChanged, &macros, status);
            return;
        case MGMT_PAGE_DISPLACE:
            mgmt_displace(h, request, response, info, *key, entry, &macros, status);
            return;
        case MGMT_PAGE_SKIP:
            mgmt_skip(h, request, response, info, *key, *entry, &macros, status);
            return;
        case MGMT_PAGE_TEMP_SESSION:
            mgmt_temp_session(h, request, response, info, &macros, status);
            return;
        case MGMT_PAGE_CDSSO:
            mgmt_cdsso_page(h, request, response, info, key, entry, status);
            return;
        case MGMT_PAGE_VOUCH_FOR:
            // Without e-community cookies only the master vouches.
            if (kxcfg.e_community_sso_disable_ec_cookie && h->master_authn_server == 0) {
                send_help(h, request, response, info, &macros, status);
                return;
            }
            mgmt_vouch_for_page(h, request, response, info, key, entry, status);
            return;
        default:
            *status = QNFWA1072E;
            http_error(h, request, response, info, QNFWA1072E);
            return;
    }
}
