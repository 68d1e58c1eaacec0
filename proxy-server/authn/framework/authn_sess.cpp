// Session cookies: their name, kind, value and domain, and the features
// that follow from the listener kind.
#include "authn/authn_sess.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "authn/authn_cache.h"
#include "authn/road_authn.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "http/http_cookie.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "server/config/kx_config.h"

namespace {

// Written once at start, read by every worker afterwards.
std::unordered_set<std::string>* g_sess_domain_map = nullptr;

int web_type(h_s_t* h) { return h != nullptr && h->connector != nullptr ? h->connector->getWebType() : 0; }

bool on_for_listener(h_s_t* h, const kx_auth_switch& sw) {
    const int w = web_type(h);
    return (w == 2 && sw.https != 0) || (w == 1 && sw.http != 0);
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The host whose suffixes name the cookie domain.
const char* cookie_host(h_s_t* h) {
    if (h->vhost_junction != nullptr) {
        if (h->vhost_junction->junction != nullptr &&
            !h->vhost_junction->junction->virtualHostname().empty()) {
            return h->vhost_junction->junction->virtualHostname().c_str();
        }
        return h->vhost_junction->hostName.getChars();
    }
    return kxcfg.fq_host_name;
}

}  // namespace

void authn_sess_setup() {
    authn_sess_cleanup();
    const kvlist_s_t& stanza = kxcfg.session_cookie_domains_stanza;
    if (stanza.count == 0 || stanza.entries == nullptr) return;
    auto* domains = new std::unordered_set<std::string>();
    domains->reserve(static_cast<size_t>(stanza.count) * 2);
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const char* value = text_or_empty(stanza.entries[i].value);
        if (value[0] == '\0') continue;
        domains->insert(value[0] == '.' ? std::string(value) : std::string(".") + value);
    }
    g_sess_domain_map = domains;
}

void authn_sess_cleanup() {
    delete g_sess_domain_map;
    g_sess_domain_map = nullptr;
}

const char* authn_sess_cookie_domain(const char* hostName) {
    if (g_sess_domain_map == nullptr || hostName == nullptr) return nullptr;
    for (const char* dot = std::strchr(hostName, '.'); dot != nullptr; dot = std::strchr(dot + 1, '.')) {
        const auto found = g_sess_domain_map->find(dot);
        if (found != g_sess_domain_map->end()) return found->c_str();
    }
    return nullptr;
}

const char* authn_sess_get_replica_set(h_s_t* h) {
    const char* standard = text_or_empty(kxcfg.session_standard_junction_replica_set);
    if (kxcfg.session_shared_domain_cookie || h == nullptr || h->vhost_junction == nullptr ||
        h->vhost_junction->junction == nullptr) {
        return standard;
    }
    const Junction* junction = h->vhost_junction->junction;
    if (!junction->replicaSet().empty()) return junction->replicaSet().c_str();
    return junction->virtualHostname().c_str();
}

const char* get_auth_cookie_name(h_s_t* h) {
    if (!kxcfg.session_use_same_session && web_type(h) == 2) {
        return text_or_empty(kxcfg.session_ssl_session_cookie_name);
    }
    return text_or_empty(kxcfg.session_tcp_session_cookie_name);
}

int get_auth_cookie_type(h_s_t* h) {
    if (kxcfg.session_use_same_session) return 4;
    return web_type(h) == 2 ? 2 : 4;
}

void create_cookie_session(h_s_t* h, KXCacheKey** key, unsigned long* status) {
    *status = 0;
    *key = authn_cache_get_key(authn_sess_get_replica_set(h), status);
    if (*key == nullptr) return;
    int kind = 2;
    if (!authn_cache_is_remote()) kind = kxcfg.session_use_same_session || web_type(h) != 2 ? 4 : 2;
    (*key)->initKey(kind, nullptr, 0, status);
    if (*status != 0) free_session_id(key);
}

void authn_own_cookie_attributes(Cookie& cookie, bool secure) {
    cookie.path = "/";
    cookie.httpOnly = kxcfg.server_use_http_only_cookies ? 1 : 0;
    cookie.secure = secure ? 1 : 0;
    // Lax: sent on top-level navigations from other sites (every redirect
    // of a login flow), never on their embedded or posted requests.
    cookie.sameSite = "Lax";
}

Cookie* authn_sess_get_cookie(h_s_t* h) {
    if (h == nullptr || h->session_key_text == nullptr) return nullptr;
    auto* cookie = new Cookie();
    cookie->name = get_auth_cookie_name(h);
    const int kind = get_auth_cookie_type(h);
    if (kxcfg.session_shared_domain_cookie && h->shared_domain_cookie != nullptr) {
        KXLocalCacheKey::mergeCookie(h->shared_domain_cookie, h->session_key_text, &cookie->value);
    } else {
        cookie->value = h->session_key_text;
    }
    authn_own_cookie_attributes(*cookie, kind != 4);
    if (const char* domain = authn_sess_cookie_domain(cookie_host(h))) cookie->domain = domain;
    if (cookie->value.view().empty()) cookie->makeClearCookie();
    return cookie;
}

bool client_uses_failover(h_s_t* h) { return on_for_listener(h, kxcfg.failover_auth); }
bool client_uses_eai(h_s_t* h) { return on_for_listener(h, kxcfg.eai_auth); }
bool client_uses_cdsso_creation(h_s_t* h) { return on_for_listener(h, kxcfg.cdsso_create); }
bool client_uses_ecsso(h_s_t* h) { return on_for_listener(h, kxcfg.ecsso_auth); }

bool client_can_reauthenticate(unsigned long allowedMechanisms) {
    return (allowedMechanisms & (0x8UL | 0x10UL | 0x400UL)) != 0;
}
