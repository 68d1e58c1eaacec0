// The interoperable cookie token in the proxy. The token format (and the
// key file shared with the partners) belongs to the token library; here it
// is issued into a cookie after a login and taken as a login when another
// server made it.
#include "authn/authn_ruvo.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "authn/authn_creds.h"
#include "authn/authn_failover.h"
#include "authn/authn_flow_trace.h"
#include "authn/road_authn.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "ruvo/ruvo_token.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

ruvo_key_set* g_keys = nullptr;

constexpr unsigned long kConfigured = 0x132120dc;

bool mechanism_on() { return kxcfg.ruvo_auth.http != 0 || kxcfg.ruvo_auth.https != 0; }

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

const char* password() {
    return !empty(kxcfg.ruvo_keyfile_password_protected) ? kxcfg.ruvo_keyfile_password_protected
                                                         : kxcfg.ruvo_keyfile_password;
}

void missing(const char* key, unsigned long* status) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, "ruvo", key);
    *status = QNFWA0343E;
}

void unexpected(unsigned long* status) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
    *status = QNFYT0200E;
}

// The user the token names: the registry identity (the full DN) or the
// session's authorization user name. False when none can be had.
bool token_user(KXCredsCacheEntry* entry, std::string& user, unsigned long* status) {
    if (kxcfg.ruvo_use_full_dn) {
        azn_creds_h_t creds = entry->getCredsNoCopy();
        if (creds == 0) return false;
        azn_string_t dn = nullptr;
        if (azn_creds_get_attr_value_string(creds, 0, azn_cred_registry_id, &dn) != AZN_S_COMPLETE || dn == nullptr) {
            *status = QNFYT0202E;
            return false;
        }
        user = dn;
        azn_release_string(&dn);
        return !user.empty();
    }
    ZUTF8String_7_0_0 name;
    entry->getAznUserName(name);
    user = name.getChars();
    return !user.empty();
}

// The token cookie's attributes, for a new token and for the logout's
// clearing cookie alike.
void cookie_attributes(h_s_t* h, Cookie& cookie) {
    cookie.name = kxcfg.ruvo_cookie_name;
    authn_own_cookie_attributes(cookie, get_auth_cookie_type(h) != 4);
    if (!empty(kxcfg.ruvo_cookie_domain)) cookie.domain = kxcfg.ruvo_cookie_domain;
}

void issue(h_s_t* h, KXCredsCacheEntry* entry, bool carriesToken, unsigned long* status) {
    const long now = static_cast<long>(std::time(nullptr));
    std::string user;
    if (!token_user(entry, user, status)) return;
    char* token = nullptr;
    if (const int rc = ruvo_token_encode2(g_keys, user.c_str(), authn_ruvo_token_lifetime(entry, now), &token);
        rc != 0) {
        *status = map_ruvo_error("ruvo_token_encode2", static_cast<unsigned long>(rc));
        return;
    }
    Cookie cookie;
    cookie_attributes(h, cookie);
    cookie.value = token;
    ruvo_free(token);
    ZUTF8String_7_0_0 text;
    cookie.appendToString(&text);
    h->ruvo_cookie = hstrdup(h, text.getChars());
    if (kxcfg.ruvo_update_cookie >= 0) entry->setRuvoTimestamp(now);
    if (kxcfg.session_resend_vortane_cookies || kxcfg.ruvo_update_cookie == 0)
        entry->setCachedRuvoCookieId(text.getChars());
    if (!carriesToken) {
        KXCookieJar::Reference jar;
        if (entry->getCookieJar(jar) == 0 && jar.get() != nullptr) *status = jar.get()->manageCookie(nullptr, &cookie);
    }
}

}  // namespace

long authn_ruvo_token_lifetime(KXCredsCacheEntry* entry, long now) {
    bool custom = false;
    const long remaining = entry->getLifetimeTimeout(&custom) - now;
    // A session that never goes idle gets the session's remaining life: a
    // token of no lifetime would be born expired.
    const long idle = authn_failover_inactivity(entry);
    return idle > 0 ? idle : remaining;
}

void authn_ruvo_clear_cookie(h_s_t* h) {
    if (!mechanism_on() || h == nullptr || empty(kxcfg.ruvo_cookie_name)) return;
    Cookie cookie;
    cookie_attributes(h, cookie);
    cookie.makeClearCookie();
    ZUTF8String_7_0_0 text;
    cookie.appendToString(&text);
    h->ruvo_cookie = hstrdup(h, text.getChars());
}

unsigned long map_ruvo_error(const char* function, unsigned long code) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_ruvo, svc_c_sev_warning, QNFWA0308W, function, static_cast<long>(code));
    switch (code) {
        case RUVO_S_KEYFILE_OPEN: return QNFWA1998W;
        case RUVO_S_KEYFILE_VERSION: return QNFWA1999W;
        case RUVO_S_KEYFILE_PASSWORD: return QNFWA2001W;
        case RUVO_S_ENCODE: return QNFWA2005W;
        case RUVO_S_DECODE: return QNFWA2006W;
        case RUVO_S_EXPIRED: return QNFWA2002W;
        case RUVO_S_NO_MEMORY: return QNFWA0150E;
        case RUVO_S_CONVERSION: return QNFWA2004W;
        default: return QNFWA2000W;
    }
}

void authn_ruvo_init(unsigned long* status) {
    *status = 0;
    if (!mechanism_on()) return;
    const bool hasCookieName = !empty(kxcfg.ruvo_cookie_name);
    if (empty(kxcfg.ruvo_keyfile)) missing("keyfile", status);
    if (empty(password())) missing("keyfile-password", status);
    if (!hasCookieName) missing("cookie-name", status);
    if (*status != 0) return;
    if (empty(kxcfg.ruvo_keyfile_password_protected)) {
        // Kept for set-ups that rely on it; the value itself is never shown.
        KV_SVC_MSG(trv_svc_handle, wwa_s_ruvo, svc_c_sev_warning, QNFWA4000W, "ruvo", "keyfile-password");
    }
    DVWTRACE(authn_flow_trace(), 9, "authn_ruvo_init: keyfile=%s cookie-name=%s update-cookie=%d password=%s",
             kxcfg.ruvo_keyfile, kxcfg.ruvo_cookie_name, static_cast<int>(kxcfg.ruvo_update_cookie), "********");
    ruvo_delete_keys(g_keys);
    g_keys = nullptr;
    if (const int rc = ruvo_read_key_file(kxcfg.ruvo_keyfile, password(), &g_keys); rc != 0) {
        *status = map_ruvo_error("ruvo_read_key_file", static_cast<unsigned long>(rc));
        return;
    }
    // The module reads the same key file for the tokens presented to it.
    ytauthn_ruvo_info_t record{};
    record.key_file = kxcfg.ruvo_keyfile;
    record.key_file_password = password();
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    azn_creds_h_t creds = 0;
    unsigned long st = 0;
    kvweb_authenticate("ruvo", &info, &creds, nullptr, &st);
    if (creds != 0) azn_creds_delete(&creds);
    *status = st == kConfigured ? 0 : st;
}

void authn_ruvo_shutdown() {
    ruvo_delete_keys(g_keys);
    g_keys = nullptr;
}

RuvoCookieAction authn_ruvo_decide(bool carriesToken, unsigned authTypeUsed, long updateCookie, bool resend,
                                   long now, long stamp, bool cached) {
    if (!carriesToken || (authTypeUsed != 0 && authTypeUsed != 0x800)) return RuvoCookieAction::issue;
    // Re-sending with nothing cached makes a new token instead.
    const RuvoCookieAction again = cached ? RuvoCookieAction::resend : RuvoCookieAction::issue;
    if (updateCookie < 0) return resend ? again : RuvoCookieAction::none;
    if (updateCookie == 0) return stamp >= now ? again : RuvoCookieAction::issue;
    if (now < stamp + updateCookie) return resend ? again : RuvoCookieAction::none;
    return RuvoCookieAction::issue;
}

void authn_ruvo_create(h_s_t* h, KXCredsCacheEntry* entry, unsigned authTypeUsed, HTTPRequest* request,
                       HTTPResponse* response, unsigned long* status) {
    *status = 0;
    if (!mechanism_on() || entry == nullptr || !entry->hasAznUserName()) return;
    if (h == nullptr || request == nullptr || response == nullptr || g_keys == nullptr) return unexpected(status);
    const Cookie* sent = request->cookies.getByName(kxcfg.ruvo_cookie_name);
    const bool carriesToken = sent != nullptr;
    // Requests that share the session issue tokens side by side: each keeps
    // the text it read, whole.
    const std::shared_ptr<const std::string> cached = entry->getCachedRuvoCookieId();
    const RuvoCookieAction action =
        authn_ruvo_decide(carriesToken, authTypeUsed, kxcfg.ruvo_update_cookie, kxcfg.session_resend_vortane_cookies != 0,
                          static_cast<long>(std::time(nullptr)), entry->getRuvoTimestamp(), cached != nullptr);
    if (action == RuvoCookieAction::resend) {
        h->ruvo_cookie = hstrdup(h, cached->c_str());
    } else if (action == RuvoCookieAction::issue) {
        issue(h, entry, carriesToken, status);
    }
}

azn_creds_h_t get_ruvo_cred(h_s_t* h, azn_creds_h_t existing, const char* token, int32_t length, long** expiry,
                            unsigned long* status) {
    ytauthn_authn_info_t info{};
    get_standard_auth_info(h, &info);
    info.existing_cred = existing;
    ytauthn_ruvo_info_t record{};
    record.token = token;
    record.token_length = length;
    info.mech_info = &record;
    azn_creds_h_t creds = 0;
    *status = 0;
    kvweb_authenticate("ruvo", &info, &creds, nullptr, status);
    if (*status != 0 && creds != 0) azn_creds_delete(&creds);
    if (*status == 0) {
        if (static_cast<long>(std::time(nullptr)) > record.expiration) {
            if (creds != 0) azn_creds_delete(&creds);
            KV_SVC_MSG(trv_svc_handle, wwa_s_ruvo, svc_c_sev_warning, QNFWA1977W, kxcfg.ruvo_cookie_name,
                       record.user != nullptr ? record.user : "", record.realm != nullptr ? record.realm : "");
            *status = QNFWA2002W;
        } else if (expiry != nullptr) {
            if (*expiry == nullptr) *expiry = static_cast<long*>(std::malloc(sizeof(long)));
            if (*expiry != nullptr) **expiry = record.expiration;
        }
    }
    std::free(record.user);
    std::free(record.realm);
    return creds;
}

mechanism_claim_e doRUVOAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t existing, azn_creds_h_t* creds,
                             unsigned long* status) {
    if (empty(kxcfg.ruvo_cookie_name)) return MECH_NO_CLAIM;
    const Cookie* sent = request->cookies.getByName(kxcfg.ruvo_cookie_name);
    if (sent == nullptr || sent->value.length() == 0) return MECH_NO_CLAIM;
    long* expiry = nullptr;
    *creds = get_ruvo_cred(h, existing, sent->value.getChars(), static_cast<int32_t>(sent->value.length()), &expiry,
                           status);
    std::free(expiry);
    if (*status == 0 && *creds != 0) return MECH_CLAIM;
    // Toward the client every token failure is alike: no login by this row.
    DVWTRACE(authn_flow_trace(), 6, "doRUVOAuth: the token cookie logs nobody in (0x%lx)", *status);
    if (*creds != 0) azn_creds_delete(creds);
    return MECH_NO_CLAIM;
}
