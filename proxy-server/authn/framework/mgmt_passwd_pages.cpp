// The password-change management pages: "/qzrvpasswd" shows the form and
// "/qzrvpasswd.form" changes the password, or a token card's PIN, through
// the login's mechanism. A changed PIN that the token card wants proved
// with a next code sends the user back to log in.
#include "authn/mgmt_passwd_pages.h"

#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_failover.h"
#include "authn/authn_redirect.h"
#include "authn/authn_sess.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_origin.h"
#include "authn/login_responses.h"
#include "credscache/KXCredsCacheEntry.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// Sessions of an external-authentication login (and of a vouch-for login
// when configured so) change no password here.
bool mechanism_refused(KXCredsCacheEntry* entry) {
    const unsigned used = entry->getAuthTypeUsed();
    return (used & AUTH_TYPE_EAI) != 0 ||
           ((used & AUTH_TYPE_ECSSO) != 0 && kxcfg.e_community_sso_disable_qzrvpasswd_for_ecsso != 0);
}

void help(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, MacroList* macros,
          unsigned long* status) {
    *status = QNFIA0121E;
    write_template_file(h, request, response, info, RSP_OP_HELP, QNFIA0121E, macros);
}


}  // namespace

void mgmt_passwd_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      KXCredsCacheEntry* entry, MacroList* macros, unsigned long* status) {
    *status = 0;
    if (mechanism_refused(entry)) return help(h, request, response, info, macros, status);
    if (!kxcfg.acnt_mgt_login_redirect_after_chpass)
        set_last_url(h, request, entry, request->url.decodedPath().c_str(), 1);
    write_template_file(h, request, response, info, RSP_OP_PASSWD, 0, macros);
}

void mgmt_passwd_submit(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                        KXCacheKey* key, KXCredsCacheEntry** entryRef, const std::string& user, MacroList* macros,
                        unsigned long* status) {
    KXCredsCacheEntry* entry = *entryRef;
    *status = 0;
    if (mechanism_refused(entry)) return help(h, request, response, info, macros, status);
    if (user.empty() || user == "unknown") {
        *status = QNFIA0202E;
        return;
    }
    if (request->postArgs.getValueCount() <= 2) {
        *status = QNFWA2027E;
        return;
    }
    HTTPPostArgsSet& args = request->postArgs;
    const char* old = args.get("old", 0);
    const char* fresh = args.get("new1", 0);
    if (fresh == nullptr) fresh = args.get("new", 0);
    const char* again = args.get("new2", 0);
    const bool warn = args.get("warn", 0) != nullptr;
    unsigned long st = 0;
    // A change posted from another site's page is refused untried.
    if (const unsigned long refused = login_request_origin_check(h, request))
        st = refused;
    else
        chpass_request(h, user.c_str(), old, fresh, again, entry, &st);

    std::string last;
    const bool hasLast = get_last_url(entry, 0, &last) != 0;
    if (st == QNFIA0209E) {
        // A new PIN to be proved with a next code: the user logs in again
        // and comes back to where the change began.
        entry->setCredsNoCopy(0);
        entry->setIsReprocessing(1);
        entry->setLastStatus(0);
        redirect_to_last_URL(h, request, response, info, key, entry, hasLast ? last.c_str() : "/", 0, status);
        *status = st;
        return;
    }
    if (st != 0) {
        *status = st;
        if (warn && entry->canUseCred()) checkPwdWarning(h, entry->getCredsNoCopy());
        if (kxcfg.acnt_mgt_enable_passwd_warn && h->password_expire_secs >= 1) {
            macros->set(MACRO_EXPIRE_SECS, std::to_string(h->password_expire_secs).c_str());
            write_template_file(h, request, response, info, RSP_OP_PASSWD_WARN_FAILURE, st, macros);
        } else {
            write_template_file(h, request, response, info, RSP_OP_PASSWD_REP_FAILURE, st, macros);
        }
        return;
    }
    const unsigned long lastStatus = entry->getLastStatus();
    entry->setLastStatus(0);
    if (h->reauth_in_progress != 0) {
        unsigned long reactivated = 0;
        cache_entry_reactivate(entry, &reactivated);
        if (reactivated != 0) {
            *status = reactivated;
            http_error(h, request, response, info, reactivated);
            return;
        }
    }
    if (entry->getTooManySessions() != 0) {
        KXCacheKey* k = key;
        handle_auth_errors(h, request, response, info, &k, entryRef, entry->getAuthTypeUsed(), entry->getAuthTypeUsed(),
                           nullptr, QNFNS1055E);
        *status = QNFNS1055E;
        return;
    }
    // The e-community cookie comes with that mechanism, which the start-up
    // refuses today.
    if (hasLast && last.find("/qzrvpasswd") == std::string::npos) {
        if (client_uses_failover(h)) {
            unsigned long made = 0;
            authn_failover_create(h, entry, request, &made);
            if (made != 0) {
                *status = made;
                http_error(h, request, response, info, made);
                return;
            }
        }
        const unsigned used = entry->getAuthTypeUsed();
        if (h->reauth_in_progress != 0 || redirect_enabled(used) == 0 || kxcfg.acnt_mgt_login_redirect_page == nullptr) {
            entry->setIsReprocessing(1);
            redirect_to_last_URL(h, request, response, info, key, entry, last.c_str(), 0, status);
        } else {
            redirect_to_last_URL(h, request, response, info, key, entry, kxcfg.acnt_mgt_login_redirect_page, 1, status);
        }
        *status = QNFWA1510I;
        return;
    }
    if (hasLast) h->return_url = hstrdup(h, last.c_str());
    if (kxcfg.failover_send_cookies_on_cold_passwd && client_uses_failover(h) &&
        lastStatus == KXCredsCacheEntry::kPasswordExpired) {
        unsigned long made = 0;
        authn_failover_create(h, entry, request, &made);
    }
    write_template_file(h, request, response, info, RSP_OP_PASSWD_REP_SUCCESS, QNFWA1510I, macros);
    *status = QNFWA1510I;
}
