#include "authn/authn_failover.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "authn/authn_cache.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_redirect.h"
#include "authn/authn_sess.h"
#include "authn/authn_type.h"
#include "authn/road_authn.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/failover/dvw_failover.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

const char* failover_cookie_name() {
    return kxcfg.failover_failover_cookie_name != nullptr ? kxcfg.failover_failover_cookie_name : "KV-ID";
}

void unexpected(unsigned long* status) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
    *status = QNFYT0200E;
}

// The activity expiry written into a token: none (0) for a session that
// never goes idle, so that the token does not lapse a second after it was
// made.
time_t activity_expiry(KXCredsCacheEntry* entry, time_t now) {
    const long idle = authn_failover_inactivity(entry);
    return idle > 0 ? now + idle : 0;
}

// The cutter's text as the request's outgoing cookie value, and the
// session's copy of it for browsers that lose it.
void send_value(h_s_t* h, KXCredsCacheEntry* entry, const char* text) {
    h->failover_cookie = get_failover_cookie_value(h, text);
    if (kxcfg.failover_reissue_missing_failover_cookie) entry->setCachedFailoverCookieId(h->failover_cookie);
}

// The first-login type recorded for a session made from a failover cookie.
unsigned first_login_type(const char* mechanism, unsigned valid) {
    if (mechanism == nullptr) return 0;
    auto is = [mechanism](const char* name) {
        return std::strcmp(mechanism, name) == 0 ||
               (std::strncmp(mechanism, "failover-", 9) == 0 && std::strcmp(mechanism + 9, name) == 0);
    };
    unsigned type = 0;
    bool allowed = true;
    if (is("password")) {
        type = AUTH_TYPE_FORMS;
    } else if (is("token-card")) {
        type = AUTH_TYPE_TOKEN;
    } else if (is("kerberosv5")) {
        type = AUTH_TYPE_SPNEGO;
        allowed = kxcfg.server_disallow_failover_spnego_mgmt != 0;
    } else if (std::strcmp(mechanism, "failover-ext-auth-interface") == 0) {
        return AUTH_TYPE_EAI;
    }
    return allowed && (valid & type) != 0 ? type : 0;
}

}  // namespace

long authn_failover_inactivity(KXCredsCacheEntry* entry) {
    bool custom = false;
    const long own = entry->getInactivityTimeout(&custom);
    return own > 0 ? own : kxcfg.session_inactive_timeout;
}

void authn_failover_create(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    if (h == nullptr || entry == nullptr || request == nullptr) return unexpected(status);
    if (!client_uses_failover(h)) return;
    const time_t now = std::time(nullptr);
    bool custom = false;
    char* text = nullptr;
    size_t length = 0;
    time_t nextUpdate = 0;
    const unsigned long st = dvw_generate_failover_cookie_contents2(
        kxcfg.failover_handle, entry->getCredsNoCopy(), static_cast<time_t>(entry->getCreateTime()),
        static_cast<time_t>(entry->getLifetimeTimeout(&custom)), activity_expiry(entry, now), &text, &length,
        &nextUpdate);
    if (st != 0 || text == nullptr || length == 0) {
        std::free(text);
        *status = st;
        return;
    }
    entry->setFailoverTimestamp(static_cast<long>(nextUpdate));
    send_value(h, entry, text);
    std::free(text);
}

void authn_failover_update(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    if (h != nullptr && !client_uses_failover(h)) return;
    if (h == nullptr || entry == nullptr || request == nullptr) return unexpected(status);
    if ((h->flags & H_FLAG_KEEP_INACTIVITY) != 0) return;
    const Cookie* sent = request->cookies.getByName(failover_cookie_name());
    if (sent == nullptr || sent->value.length() == 0) return;
    time_t stamp = static_cast<time_t>(entry->getFailoverTimestamp());
    char* text = nullptr;
    size_t length = 0;
    const unsigned long st =
        dvw_failover_cookie_refresh_expiration_time(kxcfg.failover_handle, sent->value.getChars(),
                                                    sent->value.length(), activity_expiry(entry, std::time(nullptr)),
                                                    &text, &length, &stamp);
    if (st != 0) {
        std::free(text);
        *status = st;
        return;
    }
    if (text == nullptr || length == 0) {
        std::free(text);
        return;
    }
    entry->setFailoverTimestamp(static_cast<long>(stamp));
    send_value(h, entry, text);
    std::free(text);
}

void authn_failover_save_session_id(KXCacheKey* key, azn_creds_h_t creds, unsigned long* status) {
    *status = 0;
    if (key == nullptr || creds == 0) return unexpected(status);
    ZUTF8String_7_0_0 cookie;
    key->getCookieFromKey(&cookie);
    const azn_status_t rc = azn_creds_set_attr_value_string(creds, 0, kFailoverSessionIdAttr, cookie.getChars());
    if (rc != AZN_S_COMPLETE) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_creds_set_attr_value_string",
                   static_cast<unsigned long>(rc));
        *status = QNFYT0202E;
    }
}

void authn_failover_extract_session_id(h_s_t* h, azn_creds_h_t creds, HTTPRequest* request, KXCacheKey** key,
                                       unsigned long* status) {
    *status = 0;
    *key = nullptr;
    if (h == nullptr || request == nullptr || creds == 0) return unexpected(status);
    const char* cookieName = get_auth_cookie_name(h);
    const Cookie* session = cookieName != nullptr ? request->cookies.getByName(cookieName) : nullptr;
    if (session == nullptr) {
        *status = QNFWA1122W;
        return;
    }
    azn_string_t carried = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, kFailoverSessionIdAttr, &carried) != AZN_S_COMPLETE ||
        carried == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2406E);
        *status = QNFWA2406E;
        return;
    }
    const char* replicaSet = authn_sess_get_replica_set(h);
    unsigned long st = 0;
    KXCacheKey* fromToken = authn_cache_get_key(replicaSet, &st);
    if (fromToken != nullptr && st == 0) fromToken->initKeyFromCookie(carried, &st);
    azn_release_string(&carried);
    if (fromToken == nullptr || st != 0) {
        free_session_id(&fromToken);
        *status = st != 0 ? st : QNFYT0200E;
        return;
    }
    KXCacheKey* fromCookie = authn_cache_get_key(replicaSet, &st);
    if (fromCookie != nullptr && st == 0) fromCookie->initKeyFromCookie(session->value.getChars(), &st);
    if (fromCookie == nullptr || st != 0) {
        free_session_id(&fromToken);
        free_session_id(&fromCookie);
        *status = st != 0 ? st : QNFYT0200E;
        return;
    }
    int typeA = 0, typeB = 0, lengthA = 0, lengthB = 0;
    const unsigned char* idA = nullptr;
    const unsigned char* idB = nullptr;
    fromToken->getInternalId(&typeA, &idA, &lengthA);
    fromCookie->getInternalId(&typeB, &idB, &lengthB);
    const bool same = typeA == typeB && lengthA == lengthB && lengthA > 0 &&
                      std::memcmp(idA, idB, static_cast<size_t>(lengthA)) == 0 &&
                      fromToken->getReplicaSet() == fromCookie->getReplicaSet();
    free_session_id(&fromCookie);
    if (same) {
        *key = fromToken;
        return;
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2407E);
    free_session_id(&fromToken);
    *status = QNFWA2407E;
}

mechanism_claim_e doFailoverCookieAuth(h_s_t* h, HTTPRequest* request, unsigned validAuthTypes,
                                       unsigned* firstAuthType, long* createTime, long** lifetime,
                                       azn_creds_h_t* creds, unsigned long* status) {
    *status = 0;
    const Cookie* cookie = request->cookies.getByName(failover_cookie_name());
    if (cookie == nullptr || cookie->value.length() == 0) return MECH_NO_CLAIM;
    const char* address = h->client_ident.client_address;
    const int family = address == nullptr ? 0 : (h->client_ident.is_ipv6 != 0 ? AF_INET6 : AF_INET);
    char* mechanism = nullptr;
    time_t created = 0;
    time_t expiry = 0;
    azn_creds_h_t made = 0;
    const unsigned long st = dvw_failover_cookie_authenticate2(
        kxcfg.failover_handle, cookie->value.getChars(), cookie->value.length(), kxcfg.ssl_ssl_local_domain, family,
        address, h->user_agent, nullptr, &mechanism, &made, &created, &expiry);
    if (st != 0 || made == 0) {
        // A cookie that does not authenticate is as good as none: later
        // mechanisms, or the login page, take over.
        DVWTRACE(authn_flow_trace(), 4, "failover cookie refused: 0x%lx", st);
        if (made != 0) azn_creds_delete(&made);
        std::free(mechanism);
        return MECH_NO_CLAIM;
    }
    if (*lifetime == nullptr) *lifetime = new long(0);
    **lifetime = static_cast<long>(expiry);
    *createTime = static_cast<long>(created);
    *firstAuthType = first_login_type(mechanism, validAuthTypes);
    std::free(mechanism);
    *creds = made;
    if (kxcfg.failover_clean_ecsso_urls_for_failover) {
        *status = request->url.removeQueryArgs("KV-VFHOST", kxcfg.e_community_sso_vf_argument, nullptr);
    }
    return MECH_CLAIM;
}

void authn_failover_clear_cookie(h_s_t* h) {
    if (!client_uses_failover(h)) return;
    h->failover_cookie = hstrdup(h, "");
}
