/*
 * Stores the outcome of a login in a cached session and hands the request a credential of its own.
 * set_creds creates the cache entry when there is none, gives it the credential and the login's
 * details, and then checks the session policy. create_sess_and_cache_entry supplies a session
 * before there is a login, and the SSL identifier helpers keep the entry's noted identifier in
 * step with the connection.
 */
#include "authn/session_login.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_groups.h"
#include "authn/authn_sess.h"
#include "authn/authn_type.h"
#include "authn/session_id.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/user_session_id.h"
#include "dvweb/runtime_msg.h"
#include "webcore/webmsg.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "http/server/tarv_client_ident.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

constexpr const char kLifetimeAttr[] = "dv_eai_xattr_session_lifetime";
constexpr const char kInactivityAttr[] = "dv_eai_xattr_session_inactive_timeout";
constexpr const char kLoginUserNameAttr[] = "tagvalue_login_user_name";

bool all_digits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Seconds as a number that fits a long; false for anything else.
bool seconds_of(const std::string& text, long* out) {
    // At most nine digits pass, so the largest value, 999999999, is below the 2147483647 that
    // every long can hold and std::stol cannot overflow. Characters are counted, so "0000000060"
    // is refused although its value is 60.
    if (!all_digits(text) || text.size() > 9) return false;
    *out = text.empty() ? 0 : std::stol(text);
    return true;
}

std::string cred_attr(azn_creds_h_t creds, const char* name, bool* present) {
    azn_string_t value = nullptr;
    *present = azn_creds_get_attr_value_string(creds, 0, name, &value) == AZN_S_COMPLETE;
    if (!*present) return {};
    std::string out = value != nullptr ? value : "";
    // The text was copied first, because the library's buffer is gone after this call.
    azn_release_string(&value);
    return out;
}

int key_kind(KXCacheKey* key) {
    int kind = 0;
    if (key != nullptr) key->getInternalId(&kind, nullptr, nullptr);
    return kind;
}

void manage_session_cookies(HTTPRequest* request, KXCredsCacheEntry* entry) {
    KXCookieJar* jar = entry->getCookieJar();
    if (jar == nullptr || request == nullptr) return;
    for (const char* name : {kxcfg.session_tcp_session_cookie_name, kxcfg.session_ssl_session_cookie_name}) {
        if (name == nullptr) continue;
        if (const Cookie* cookie = request->cookies.getByName(name)) jar->manageCookie(nullptr, cookie);
    }
}

// The session lifetime and inactivity time an external authentication
// server asked for.
void apply_eai_times(azn_creds_h_t creds, KXCredsCacheEntry* entry, long** lifetime) {
    bool present = false;
    const std::string life = cred_attr(creds, kLifetimeAttr, &present);
    if (present) {
        long seconds = 0;
        if (seconds_of(life, &seconds)) {
            // The attribute holds a duration but the entry takes a point in time: "3600" received
            // at 1000000 gives 1003600. An empty attribute counts as 0 seconds, so the expiry is
            // then the present time.
            const long expiry = static_cast<long>(std::time(nullptr)) + seconds;
            entry->setLifetimeTimeout(expiry, true);
            // The caller's lifetime follows the entry's; one allocated here is for the owner of
            // the pointer to delete.
            if (*lifetime == nullptr) *lifetime = new long(0);
            **lifetime = expiry;
        } else {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2092E, life.c_str());
        }
    }
    const std::string idle = cred_attr(creds, kInactivityAttr, &present);
    if (present) {
        long seconds = 0;
        // Unlike the lifetime, an empty inactivity time is refused, because seconds_of would turn
        // it into 0.
        if (!idle.empty() && seconds_of(idle, &seconds)) {
            entry->setInactivityTimeout(static_cast<int>(seconds), true);
            unsigned long st = 0;
            cache_entry_set_inactivity_timeout(entry, &st);
        } else {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0410I, kInactivityAttr,
                       idle.c_str());
        }
    }
}

// The result is the caller's to delete. A delegated request gets the delegate's credential or 0,
// never the entry's own.
azn_creds_h_t creds_for_request(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry) {
    if (!entry->hasCreds()) return 0;
    if ((h->flags & H_FLAG_DELEGATED) != 0)
        return client_can_delegate(entry) != 0 ? get_delegate_cred(h, request) : 0;
    return entry->getCreds();
}

}  // namespace

// Takes over creds on every path: it ends in the entry or is deleted. The returned credential is a
// separate one for this request and can be 0 although the login was stored. *entry may be set
// here, so callers must read it again afterwards.
azn_creds_h_t set_creds(h_s_t* h, HTTPRequest* request, KXCacheKey* key, KXCredsCacheEntry** entry,
                        azn_creds_h_t creds, const char* loginUsername, unsigned authTypeUsed,
                        unsigned firstAuthType, long createTime, long** lifetime,
                        unsigned long lastStatus, unsigned long* status) {
    *status = 0;
    // The named cache of the session: its users' logins and the others
    // are kept apart.
    if (*entry == nullptr) {
        if (key != nullptr) key->setCacheIndex(authTypeUsed != 0 ? kAuthenticatedCache : kUnauthenticatedCache);
        *entry = cache_entry_create_and_add(key, createTime,
                                            lifetime != nullptr ? *lifetime : nullptr, status);
        if (*entry == nullptr) {
            if (creds != 0) azn_creds_delete(&creds);
            if (*status == 0) *status = QNFNS1201E;
            return 0;
        }
    }
    KXCredsCacheEntry* e = *entry;
    const int kind = key_kind(key);
    // An original key the entry already holds is kept, so a later login through the same entry
    // does not replace it.
    if (kxcfg.session_send_constant_sess && (kind == SESS_KEY_HTTPS_COOKIE || kind == SESS_KEY_HTTP_COOKIE) &&
        e->getOrigSessionKey() == nullptr) {
        ZUTF8String_7_0_0 text;
        key->getCookieFromKey(&text);
        e->setOrigSessionKey(text.getChars());
    }
    if (kxcfg.acnt_mgt_single_signoff_uri != nullptr && kxcfg.acnt_mgt_single_signoff_uri[0] != nullptr)
        manage_session_cookies(request, e);

    // Reactivation comes before the credential is stored: if it fails, creds can still be deleted
    // here and the entry keeps the credential it had.
    cache_entry_reactivate(e, status);
    if (*status != 0) {
        if (creds != 0) azn_creds_delete(&creds);
        return 0;
    }
    if (creds != 0) {
        // The attributes are added while the credential is still in this function's hands;
        // setCredsNoCopy below gives this very handle to the entry.
        if (kxcfg.session_user_session_ids) add_user_ses_id_to_creds(creds, false, key);
        azn_creds_set_attr_value_string(creds, 0, kLoginUserNameAttr,
                                        loginUsername != nullptr ? loginUsername : "");
    }
    e->setCredsNoCopy(creds);
    e->setLastStatus(lastStatus);
    if (loginUsername != nullptr) e->setLastUserName(loginUsername);
    e->setAuthTypeUsed(authTypeUsed);
    e->setOrigAuthType(firstAuthType);
    if (creds != 0 && authTypeUsed == AUTH_TYPE_EAI) {
        // A caller that passes no lifetime still gets the times applied to the entry; the value
        // allocated on the way is held in none and deleted here.
        long* none = nullptr;
        apply_eai_times(creds, e, lifetime != nullptr ? lifetime : &none);
        if (lifetime == nullptr) delete none;
    }

    // Taken before the policy check, which gets the address of the entry pointer and may leave it
    // null.
    azn_creds_h_t forRequest = creds_for_request(h, request, e);

    if (!kxcfg.session_prompt_for_displacement) e->setAutoDisplaceSessions(1);
    unsigned long policy = 0;
    cache_entry_check_policy(entry, &policy);
    // Too many sessions is not reported as a failure: status stays 0 and the mark on the entry
    // tells the caller. Any other policy code goes to status.
    if (policy == QNFNS1055E && *entry != nullptr) {
        // The user chooses on the displacement page; until then the
        // session's credential is not used.
        (*entry)->setTooManySessions(1);
        if (forRequest != 0) azn_creds_delete(&forRequest);
    } else if (policy != 0) {
        *status = policy;
    }
    return forRequest;
}

unsigned long create_sess_and_cache_entry(h_s_t* h, unsigned validSessTypes, KXCacheKey** key,
                                          KXCredsCacheEntry** entry) {
    unsigned long status = 0;
    if (*key == nullptr) {
        create_cookie_session(h, key, &status);
        if (status != 0) return status;
        // The browser is to learn the new session's cookie.
        ZUTF8String_7_0_0 text;
        (*key)->getCookieFromKey(&text);
        h->session_key_text = hstrdup(h, text.getChars());
        h->session_created = 1;
    }
    // A negative index means that no named cache was chosen yet; a key that has one keeps it.
    if ((*key)->getCacheIndex() < 0) (*key)->setCacheIndex(kUnauthenticatedCache);
    if (*entry != nullptr) return 0;
    *entry = cache_entry_create_and_add(*key, 0, nullptr, &status);
    if (*entry != nullptr) track_ssl_id(h, validSessTypes, *entry);
    return status;
}

void track_ssl_id(h_s_t* h, unsigned validSessTypes, KXCredsCacheEntry* entry) {
    if (ssl_id_tracked(h, validSessTypes, entry)) return;
    // The identifier is bytes with a length, not text, so a zero byte inside it does not end it.
    const std::string id(reinterpret_cast<const char*>(h->ssl_session_id),
                         static_cast<size_t>(h->ssl_session_id_length));
    entry->setSslId(&id);
}

// True means that there is nothing to note: no entry, no SSL client, no identifier, an identifier
// already held, or session types that allow the SSL identifier itself as the key. hold_session
// also depends on this answer, since noting an identifier changes the entry.
bool ssl_id_tracked(h_s_t* h, unsigned validSessTypes, KXCredsCacheEntry* entry) {
    if (entry == nullptr || h->client_ident.kind != TARV_CLIENT_SSL || h->ssl_session_id == nullptr ||
        h->ssl_session_id_length <= 0 || (validSessTypes & SESS_TYPE_SSL_ID) != 0)
        return true;
    const std::string_view id(reinterpret_cast<const char*>(h->ssl_session_id),
                              static_cast<size_t>(h->ssl_session_id_length));
    const std::string* held = entry->getSslIdNoCopy();
    return held != nullptr && *held == id;
}
