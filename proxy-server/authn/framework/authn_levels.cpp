// Allowed authentication types and their narrowing.
#include "authn/authn_levels.h"

#include <strings.h>

#include <cstring>

#include "authn/authn_sess.h"
#include "authn/authn_ssl.h"
#include "authn/authn_type.h"
#include "authn/own_url_path.h"
#include "authn/session_id.h"
#include "authn/dispatch_authn.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "kv/ytauthn.h"
#include "server/config/kx_config.h"

namespace {

int web_type(h_s_t* h) { return h->connector != nullptr ? h->connector->getWebType() : 0; }
bool delegated(h_s_t* h) { return (h->flags & H_FLAG_DELEGATED) != 0; }

bool enabled(const kx_auth_switch& sw, int w) { return w == 2 ? sw.https != 0 : w == 1 && sw.http != 0; }

bool accepts_client_certs(h_s_t* h) {
    if (h->connector == nullptr || h->connector->listener() == nullptr) return false;
    const auto* tls = dynamic_cast<const KxSslInterface*>(h->connector->listener()->interface());
    return tls != nullptr && tls->clientCertMode() != KX_CERT_NEVER;
}

// The session-kind bit of a key kind.
unsigned int sess_bit_of_kind(int kind) {
    if (kind >= SESS_KEY_HTTP_HEADER && kind <= 256) return SESS_TYPE_HTTP_HEADER;
    switch (kind) {
        case SESS_KEY_SSL_ID: return SESS_TYPE_SSL_ID;
        case SESS_KEY_HTTPS_COOKIE:
        case SESS_KEY_HTTP_COOKIE: return SESS_TYPE_COOKIE;
        case SESS_KEY_IP_ADDRESS: return SESS_TYPE_IP_ADDRESS;
        case SESS_KEY_DELEGATED: return SESS_TYPE_DELEGATED;
        default: return 0;
    }
}

unsigned int auth_bit_of_level_kind(int kind) {
    switch (kind) {
        case 0: return AUTH_TYPE_FORMS;
        case 3: return AUTH_TYPE_TOKEN;
        case 4: return AUTH_TYPE_CERT;
        case 5: return AUTH_TYPE_EAI;
        default: return 0;
    }
}

bool starts_with(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// 1 found, 0 not present, -1 another error.
int auth_level(azn_creds_h_t creds, azn_string_t* value) {
    *value = nullptr;
    const azn_status_t st = azn_creds_get_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", value);
    if (st == 0) return 1;
    return azn_error_major(st) == AZN_S_ATTR_VALUE_NOT_PRESENT ? 0 : -1;
}

}  // namespace

unsigned int get_valid_auth_types(h_s_t* h) {
    const int w = web_type(h);
    unsigned int m = 0;
    if (!delegated(h) && h->connector != nullptr && h->connector->getPhysicalType() == 2 &&
        h->ssl_session_id != nullptr && accepts_client_certs(h)) {
        m = AUTH_TYPE_CERT;
    }
    if (delegated(h)) return AUTH_TYPE_BASIC;
    if (client_uses_failover(h)) m |= AUTH_TYPE_FAILOVER;
    if (enabled(kxcfg.cdsso_auth, w)) m |= AUTH_TYPE_CDSSO;
    if (enabled(kxcfg.ecsso_auth, w)) m |= AUTH_TYPE_ECSSO;
    if (enabled(kxcfg.token_auth, w)) m |= AUTH_TYPE_TOKEN;
    if (enabled(kxcfg.forms_auth, w)) m |= AUTH_TYPE_FORMS;
    if (enabled(kxcfg.spnego_auth, w)) m |= AUTH_TYPE_SPNEGO;
    if (enabled(kxcfg.ruvo_auth, w)) m |= AUTH_TYPE_RUVO;
    if (enabled(kxcfg.ba_auth, w)) m |= AUTH_TYPE_BASIC;
    if (!kxcfg.session_require_mpa && enabled(kxcfg.http_headers_auth, w)) m |= AUTH_TYPE_HTTP_HEADER;
    if (enabled(kxcfg.ipaddr_auth, w)) m |= AUTH_TYPE_IP_ADDRESS;
    return m;
}

void set_mpa_flags(h_s_t* h, KXCacheKey* key, KXCredsCacheEntry* entry, unsigned int* sessTypes,
                   unsigned int* authTypes) {
    const unsigned int used = entry != nullptr ? entry->getAuthTypeUsed() : 0;
    int kind = 0;
    if (key != nullptr) key->getInternalId(&kind, nullptr, nullptr);
    const unsigned int agentSess = sess_bit_of_kind(kind);
    const int w = web_type(h);
    const bool headerKind = kind >= SESS_KEY_HTTP_HEADER && kind <= 256;
    const bool headersConfigured = w == 2 ? kxcfg.session_headers_https != 0 : w == 1 && kxcfg.session_headers_http != 0;
    if (!headerKind && headersConfigured) *sessTypes |= SESS_TYPE_HTTP_HEADER;
    if (used != AUTH_TYPE_HTTP_HEADER && enabled(kxcfg.http_headers_auth, w)) *authTypes |= AUTH_TYPE_HTTP_HEADER;
    *sessTypes &= ~agentSess;
    *authTypes &= ~used;
}

void get_stepup_authtype(h_s_t* h, HTTPRequest* request, const char* loginFormType,
                         KXCredsCacheEntry* entry, unsigned int* authTypes) {
    if (delegated(h)) return;
    std::string scratch;
    const char* path = request != nullptr ? own_url_path(request, &scratch).c_str() : nullptr;
    const bool stepping = is_cert_prompt_stage1_request(path) || is_cert_prompt_stage2_request(path) ||
                          is_cert_prompt_stagen_request(path) || starts_with(path, "/qzrvcertpromptinit") ||
                          eai_pending(h) ||
                          (loginFormType != nullptr && (std::strcmp(loginFormType, "pwd") == 0 ||
                                                        std::strcmp(loginFormType, "token") == 0 ||
                                                        std::strcmp(loginFormType, "cert") == 0));
    if (!stepping) {
        h->stepup_level = 0;
        return;
    }
    const long from = entry != nullptr ? entry->getStepUpLevel() : static_cast<long>(h->stepup_level);
    long to = from;
    if (kxcfg.step_up_step_up_at_higher_level) to = static_cast<long>(kxcfg.authentication_levels_stanza.count) - 1;
    unsigned int allowed = 0;
    for (long level = from; level <= to; ++level) {
        allowed |= auth_bit_of_level_kind(ytauthn_translate_level(static_cast<int>(level)));
    }
    *authTypes &= allowed;
}

int compare_auth_level(azn_creds_h_t a, azn_creds_h_t b) {
    azn_string_t va = nullptr;
    azn_string_t vb = nullptr;
    const int ra = auth_level(a, &va);
    const int rb = auth_level(b, &vb);
    int same = 0;
    if (ra >= 0 && rb >= 0) {
        if (ra == 0 && rb == 0) same = 1;
        else if (ra == 1 && rb == 1) same = std::strcmp(va, vb) == 0 ? 1 : 0;
    }
    if (va != nullptr) azn_release_string(&va);
    if (vb != nullptr) azn_release_string(&vb);
    return same;
}

int sessionHijackPossibility(h_s_t* h, KXCredsCacheEntry* entry, KXCacheKey* key) {
    if (!kxcfg.session_login_update_session_cookie || !sess_uses_cookies(key) || entry == nullptr) return 0;
    if (!entry->hasCreds()) return 1;
    if (kxcfg.session_create_unauth_sessions && entry->getAuthTypeUsed() == 0) return 1;
    if (h->stepup_level == 0) return 0;
    return kxcfg.step_up_verify_step_up_user && kxcfg.step_up_retain_stepup_session ? 0 : 1;
}

int client_uses_forms(h_s_t* h, unsigned int authTypes) {
    if (delegated(h)) return 0;
    if ((authTypes & (AUTH_TYPE_FORMS | AUTH_TYPE_TOKEN)) != 0) return 1;
    return KxSslInterface::isCertPromptAsNeeded(h->connector) != 0 ? 1 : 0;
}

int is_authenticated(h_s_t* h) {
    if (h->client_ident.creds == 0) return 0;
    azn_string_t mech = nullptr;
    if (azn_creds_get_attr_value_string(h->client_ident.creds, 0, azn_cred_mech_id, &mech) != 0 ||
        mech == nullptr) {
        return 0;
    }
    const int authenticated = strcasecmp(mech, YT_UNAUTH) != 0 ? 1 : 0;
    azn_release_string(&mech);
    return authenticated;
}
