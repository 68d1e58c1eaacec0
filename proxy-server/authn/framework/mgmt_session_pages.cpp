// Management pages that act on the session: see authn/mgmt_session_pages.h.
#include "authn/mgmt_session_pages.h"

#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_failover.h"
#include "authn/authn_redirect.h"
#include "authn/authn_sess.h"
#include "authn/last_url.h"
#include "authn/road_authn.h"
#include "authn/login_responses.h"
#include "authn/switch_user.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// Shared answer of these pages when the session is not in a state they serve. It leaves QNFIA0121E
// in *status, so the callers return straight after it.
void help(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, MacroList* macros,
          unsigned long* status) {
    *status = QNFIA0121E;
    write_template_file(h, request, response, info, RSP_OP_HELP, QNFIA0121E, macros);
}

// Returns a copy because the characters belong to the local name, which ends with the call. A null
// entry leaves that name as constructed.
std::string login_user(KXCredsCacheEntry* entry) {
    ZUTF8String_7_0_0 name;
    if (entry != nullptr) entry->getLoginUserName(name);
    return name.getChars();
}

// Replaces the 0 that the callers stored at entry with QNFWA1511I, so a finished login is reported
// through a non-zero status.
void login_success(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   KXCredsCacheEntry* entry, unsigned long* status) {
    send_login_success(h, request, response, info, login_user(entry).c_str());
    *status = QNFWA1511I;
}

// The failed-authentication responses for a session whose credential can
// no longer be used.
void failed(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, KXCacheKey** key,
            KXCredsCacheEntry** entry, unsigned long* status) {
    // Type, status and user name are read out first: handle_auth_errors gets key and entry by
    // address and can change what they point to.
    const unsigned used = (*entry)->getAuthTypeUsed();
    *status = (*entry)->getLastStatus();
    const std::string user = login_user(*entry);
    handle_auth_errors(h, request, response, info, key, entry, used, used, user.c_str(), *status);
}

}  // namespace

// Records the agreement to displace other sessions, runs the session policy check again and then
// sends the browser on. *entryRef must not be null on entry, but it can be null after the check.
void mgmt_displace(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   KXCacheKey* key, KXCredsCacheEntry** entryRef, MacroList* macros, unsigned long* status) {
    *status = 0;
    KXCredsCacheEntry* entry = *entryRef;
    if (entry->getPromptedToDisplace() == 0) return help(h, request, response, info, macros, status);
    // Clearing the flag makes the agreement good for one request: a repeat finds 0 and gets the
    // help page, unless the prompt has been set again.
    entry->setPromptedToDisplace(0);
    entry->setAutoDisplaceSessions(1);
    unsigned long st = 0;
    // The check receives the caller's pointer by address, so the local copy is stale afterwards
    // and has to be read again before any use.
    cache_entry_check_policy(entryRef, &st);
    entry = *entryRef;
    if (st == 0 && entry != nullptr) {
        entry->setTooManySessions(0);
        // Just the too-many-sessions code is wiped here; a different last status stays in the
        // entry for later steps to see.
        if (entry->getLastStatus() == QNFNS1055E) entry->setLastStatus(0);
        // The e-community cookie comes with that mechanism, which the
        // start-up refuses today.
        if (client_uses_failover(h)) authn_failover_create(h, entry, request, &st);
    }
    // st can come from the policy check or from creating the failover data, and both end in the
    // error page. A null entry with st still 0 is reported as QNFNS1201E.
    if (st != 0 || entry == nullptr) {
        *status = st != 0 ? st : QNFNS1201E;
        http_error(h, request, response, info, *status);
        return;
    }
    // The configured login page applies when no reauthentication is running, the type used has
    // redirects enabled and a page is set. With reauth_in_progress at 1, for instance, the browser
    // returns to its saved URL even though a page is configured.
    if (h->reauth_in_progress != 0 || redirect_enabled(entry->getAuthTypeUsed()) == 0 ||
        kxcfg.acnt_mgt_login_redirect_page == nullptr) {
        ZUTF8String_7_0_0 first;
        entry->getOrigUrl(first);
        // Without a saved URL there is nowhere to return to, so the plain login success page ends
        // the request.
        if (first.isEmpty()) return login_success(h, request, response, info, entry, status);
        entry->setIsReprocessing(1);
        redirect_to_last_URL(h, request, response, info, key, entry, first.getChars(), 0, status);
    } else {
        redirect_to_last_URL(h, request, response, info, key, entry, kxcfg.acnt_mgt_login_redirect_page, 1, status);
    }
}

// Moves on past the password warning. It needs a usable credential and the warning option switched
// on; otherwise the help page answers. The entry comes by value, so the caller's pointer cannot
// change here.
void mgmt_skip(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, KXCacheKey* key,
               KXCredsCacheEntry* entry, MacroList* macros, unsigned long* status) {
    *status = 0;
    if (!entry->hasCreds() || !entry->canUseCred() || !kxcfg.acnt_mgt_enable_passwd_warn)
        return help(h, request, response, info, macros, status);
    if (h->reauth_in_progress == 0 && redirect_enabled(entry->getAuthTypeUsed()) != 0 &&
        kxcfg.acnt_mgt_login_redirect_page != nullptr) {
        redirect_to_last_URL(h, request, response, info, key, entry, kxcfg.acnt_mgt_login_redirect_page, 1, status);
        return;
    }
    std::string last;
    const bool hasLast = get_last_url(entry, 0, &last) != 0 && !last.empty();
    // A last URL that begins with this prefix, such as "/qzrvskip?a=1", is not followed, since it
    // would lead back to a skip request. It goes into return_url and the success page is sent
    // instead.
    if (hasLast && last.rfind("/qzrvskip", 0) != 0) {
        entry->setIsReprocessing(1);
        redirect_to_last_URL(h, request, response, info, key, entry, last.c_str(), 0, status);
        return;
    }
    // The text is duplicated through h because last is gone when this method returns.
    if (hasLast) h->return_url = hstrdup(h, last.c_str());
    login_success(h, request, response, info, entry, status);
}

// Stores the value of the session cookie in the temporary cache and gives the client a cookie
// holding just the key. find_temp_cookie in session_id.cpp later turns that key back into the
// stored value.
void mgmt_temp_session(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                       MacroList* macros, unsigned long* status) {
    *status = 0;
    const char* name = get_auth_cookie_name(h);
    // An unset or empty cookie name is treated like a missing cookie, so both cases reach the
    // warning and the help page.
    const Cookie* session = name != nullptr && *name != '\0' ? request->cookies.getByName(name) : nullptr;
    if (session == nullptr || session->value.isEmpty()) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1122W, name != nullptr ? name : "");
        return help(h, request, response, info, macros, status);
    }
    ZUTF8String_7_0_0 key;
    const unsigned long st = authn_temp_session_cache().setCacheEntry(session->value.getChars(), &key);
    // An empty key counts as a failure even when the cache returned 0, because the client would
    // otherwise get a cookie that finds nothing.
    if (st != 0 || key.isEmpty()) {
        *status = st != 0 ? st : QNFWA0150E;
        http_error(h, request, response, info, *status);
        return;
    }
    const char* tempName = kxcfg.session_temp_session_cookie_name;
    // Not deleted here: the pointer is handed to the response's cookie table below.
    auto* cookie = new Cookie();
    cookie->name = tempName != nullptr ? tempName : "";
    cookie->value = key;
    authn_own_cookie_attributes(*cookie, get_auth_cookie_type(h) != 4);
    cookie->maxAge = std::to_string(kxcfg.session_temp_session_max_lifetime).c_str();
    cookie->makeMaxExpiry();
    // The cookie is added before the target is examined, so the redirect and the page both carry
    // it.
    response->cookies.put(cookie, byNameAndPath);

    // "url=" names where the browser goes next: a page of this server only;
    // any other target gets the page instead.
    const std::string& query = request->url.decodedQuery();
    // Finds where the target starts, with or without a leading question mark: "?url=/a" gives 5
    // and "url=/a" gives 4, both leaving "/a". In "x=1&url=/a" the name is not first, so the
    // result is npos and the page is written. Everything after the prefix belongs to the target,
    // further "&" parts included.
    const size_t at = query.rfind("?url=", 0) == 0 ? 5 : (query.rfind("url=", 0) == 0 ? 4 : std::string::npos);
    if (at != std::string::npos) {
        const std::string target = query.substr(at);
        if (redirect_target_is_local(h, request, target.c_str())) {
            send_redirect(h, request, response, info, target.c_str());
            return;
        }
    }
    write_template_file(h, request, response, info, RSP_OP_TEMP_CACHE_RESPONSE, 0, macros);
}

// Shows the switch-user form once handle_su_form_request has left status 0. QNFWA1064E becomes an
// error page.
void mgmt_switch_user_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                           KXCacheKey** key, KXCredsCacheEntry** entry, MacroList* macros, unsigned long* status) {
    *status = 0;
    if (!(*entry)->hasCreds() || !(*entry)->canUseCred()) return failed(h, request, response, info, key, entry, status);
    handle_su_form_request(h, request, response, info, *entry, status);
    if (*status == QNFWA1064E) {
        http_error(h, request, response, info, *status);
        return;
    }
    // Other codes go back to the caller with no further response written here.
    if (*status != 0) return;
    write_template_file(h, request, response, info, RSP_OP_SWITCH_USER, 0, macros);
}

// Processes the submitted form. *credsChanged is raised to 1 but never lowered, so the caller has
// to set it to 0 beforehand.
void mgmt_switch_user_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                           KXCacheKey** key, KXCredsCacheEntry** entry, int* credsChanged, MacroList* macros,
                           unsigned long* status) {
    *status = 0;
    if (!(*entry)->hasCreds() || !(*entry)->canUseCred()) return failed(h, request, response, info, key, entry, status);
    unsigned responded = 0;
    // Kept for the pointer comparison alone. Once the form is handled the old entry may have been
    // replaced, so it must not be dereferenced through this variable.
    KXCredsCacheEntry* before = *entry;
    handle_su_form(h, request, response, info, *key, entry, &responded, status);
    if (*entry != before) *credsChanged = 1;
    if (*status == QNFWA1064E) {
        http_error(h, request, response, info, *status);
        return;
    }
    // Here 0 means the switch is done and nothing more is written. Another code shows the form
    // again with that code as its message, the reverse of mgmt_switch_user_page.
    if (*status == 0) return;
    write_template_file(h, request, response, info, RSP_OP_SWITCH_USER, *status, macros);
}
