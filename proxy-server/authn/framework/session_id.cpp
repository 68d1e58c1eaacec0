// getSessionId: the request's identifiers, in a fixed order, turned into a
// session cache key.
#include "authn/session_id.h"

#include <netinet/in.h>

#include <cstring>
#include <string>
#include <string_view>

#include "authn/authn_cache.h"
#include "authn/authn_ssl.h"
#include "authn/login_data.h"
#include "authn/road_authn.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "nbr/nbr.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

constexpr int kSha256Bytes = 32;
// Index of the "unauth" named cache.
constexpr int kUnauthCacheIndex = 0;

int web_type(h_s_t* h) { return h->connector != nullptr ? h->connector->getWebType() : 0; }
bool on_tls(h_s_t* h) { return h->connector != nullptr && h->connector->getPhysicalType() == 2; }
bool delegated(h_s_t* h) { return (h->flags & H_FLAG_DELEGATED) != 0; }

// Whether [session-http-headers] names a header for the protocol.
bool headers_for(int w) {
    return w == 2 ? kxcfg.session_headers_https != 0 : w == 1 && kxcfg.session_headers_http != 0;
}

bool ip_auth_on(int w) {
    if (kxcfg.session_use_same_session) return kxcfg.ipaddr_auth.http != 0 || kxcfg.ipaddr_auth.https != 0;
    return w == 2 ? kxcfg.ipaddr_auth.https != 0 : w == 1 && kxcfg.ipaddr_auth.http != 0;
}

void corrupted(const char* cookieName) {
    // The cookie is named, never its value: it is a session secret.
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1122W,
               cookieName != nullptr ? cookieName : "");
}

bool init_key(KXCacheKey* key, int kind, const void* data, size_t length) {
    unsigned long st = 0;
    key->initKey(kind, static_cast<const unsigned char*>(data), static_cast<int>(length), &st);
    return st == 0;
}

bool delegated_key(HTTPRequest* request, KXCacheKey* key) {
    const char* value = nullptr;
    size_t length = 0;
    int scheme = AUTHZ_SCHEME_NONE;
    unsigned long st = 0;
    if (getAuthorizationHeader(request, &value, &length, &scheme, &st) != 1 || scheme == AUTHZ_SCHEME_NONE) {
        return false;
    }
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_MD* md = ctx != nullptr ? NBR_EVP_get_digestbyname(ctx, "SHA256") : nullptr;
    NBR_EVP_MD_CTX* mctx = md != nullptr ? NBR_EVP_MD_CTX_new(ctx) : nullptr;
    if (mctx == nullptr) return false;
    const unsigned char code = static_cast<unsigned char>(scheme);
    unsigned char digest[NBR_EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = NBR_EVP_DigestInit(mctx, md) == 1 && NBR_EVP_DigestUpdate(mctx, &code, 1) == 1 &&
                    NBR_EVP_DigestUpdate(mctx, value, length) == 1 &&
                    NBR_EVP_DigestFinal(mctx, digest, &digestLength) == 1 && digestLength == kSha256Bytes;
    NBR_EVP_MD_CTX_free(mctx);
    return ok && init_key(key, SESS_KEY_DELEGATED, digest, digestLength);
}

enum class TempOutcome { Found, NoCookie, NotFound };

// The temporary session cookie and the session cookie value stored under it.
TempOutcome find_temp_cookie(HTTPRequest* request, const char** cookieName, ZUTF8String_7_0_0* stored) {
    *cookieName = kxcfg.session_temp_session_cookie_name;
    if (*cookieName == nullptr || **cookieName == '\0') return TempOutcome::NoCookie;
    const Cookie* temp = request->cookies.getByName(*cookieName);
    if (temp == nullptr) return TempOutcome::NoCookie;
    if (authn_temp_session_cache().getCacheEntry(temp->value.getChars(), stored) != 0 ||
        stored->view().empty()) {
        return TempOutcome::NotFound;
    }
    return TempOutcome::Found;
}

// The name of the session cookie for the request's protocol.
const char* session_cookie_name(h_s_t* h) {
    return kxcfg.session_use_same_session || web_type(h) == 1 ? kxcfg.session_tcp_session_cookie_name
                                                               : kxcfg.session_ssl_session_cookie_name;
}

// The value of the request's session cookie, read where the request holds
// it (valid while its cookies are unchanged); false without one.
bool session_cookie(h_s_t* h, HTTPRequest* request, std::string_view* value) {
    const char* name = session_cookie_name(h);
    return name != nullptr && request->cookies.findValue(name, value);
}

bool has_temp_session_cookie(HTTPRequest* request) {
    const char* temp = kxcfg.session_temp_session_cookie_name;
    return temp != nullptr && *temp != '\0' && request->cookies.has(temp);
}

// The cookie kinds (0x02), `session` the request's session cookie's value
// (null without one): true with the key set.
bool cookie_key(h_s_t* h, HTTPRequest* request, const std::string_view* session, KXCacheKey* key) {
    const int w = web_type(h);
    const char* name = session_cookie_name(h);
    h->shared_domain_cookie = nullptr;
    const bool overrides = kxcfg.session_temp_session_overrides_unauth_session != 0;

    const char* tempName = nullptr;
    ZUTF8String_7_0_0 stored;
    TempOutcome temp = TempOutcome::NoCookie;
    if (session == nullptr || overrides) temp = find_temp_cookie(request, &tempName, &stored);

    bool useTemp = session == nullptr;
    bool readAlready = false;
    unsigned long st = 0;
    if (overrides && session != nullptr && temp == TempOutcome::Found) {
        key->initKeyFromCookieText(*session, &st);
        readAlready = true;
        // An unauthenticated real session gives way to the temporary one:
        // the named cache a cookie gives marks it ("unauth" first).
        useTemp = st == 0 && key->getCacheIndex() == kUnauthCacheIndex;
    }

    if (useTemp) {
        if (temp == TempOutcome::NoCookie) return false;
        if (temp == TempOutcome::NotFound) {
            corrupted(tempName);
            return false;
        }
        st = 0;
        key->initKeyFromCookie(stored.getChars(), &st);
        if (st == 0) {
            // The client is sent the real session cookie from now on.
            ZUTF8String_7_0_0 text;
            key->getCookieFromKey(&text);
            h->session_key_text = hstrdup(h, text.getChars());
        }
        name = tempName;
    } else {
        if (kxcfg.session_shared_domain_cookie) h->shared_domain_cookie = hstrdup(h, std::string(*session).c_str());
        if (!readAlready) {
            st = 0;
            key->initKeyFromCookieText(*session, &st);
        }
    }

    if (st == QNFNS1073I) return false;  // another instance's cookie: silent
    if (st != 0) {
        corrupted(name);
        return false;
    }
    if (!kxcfg.session_use_same_session && !authn_cache_is_remote()) {
        int kind = 0;
        key->getInternalId(&kind, nullptr, nullptr);
        if ((w == 2 && kind != SESS_KEY_HTTPS_COOKIE) || (w == 1 && kind != SESS_KEY_HTTP_COOKIE)) {
            corrupted(name);
            return false;
        }
    }
    return true;
}

// The configured headers (0x08): the first present one for the protocol.
bool header_key(h_s_t* h, HTTPRequest* request, KXCacheKey* key) {
    const int w = web_type(h);
    const kvlist_s_t& stanza = kxcfg.session_http_headers_stanza;
    for (uint32_t i = 0; i < stanza.count && stanza.entries != nullptr; ++i) {
        const char* header = stanza.entries[i].name;
        const char* protocol = stanza.entries[i].value;
        if (header == nullptr || protocol == nullptr) continue;
        if ((w == 2 && std::strcmp(protocol, "http") == 0) || (w == 1 && std::strcmp(protocol, "https") == 0)) {
            continue;
        }
        const char* value = request->headers.get(header);
        if (value == nullptr) continue;
        std::string text = std::string(header) + "=" + value;
        text.push_back('\0');
        std::string encoded(DVW_BASE64_ENCODED_LEN(text.size()) + 1, '\0');
        size_t encodedLength = 0;
        mime64_encode2(text.data(), text.size(), encoded.data(), &encodedLength);
        return init_key(key, SESS_KEY_HTTP_HEADER + static_cast<int>(i), encoded.data(), encodedLength);
    }
    return false;
}

// The client address (0x10) as 16 bytes of IPv6, an IPv4 address mapped.
bool address_key(h_s_t* h, KXCacheKey* key) {
    if (h->connector == nullptr) return false;
    const sockaddr* address = h->connector->peer().addr();
    unsigned char bytes[16] = {};
    if (address->sa_family == AF_INET6) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof bytes);
    } else if (address->sa_family == AF_INET) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else {
        return false;
    }
    return init_key(key, SESS_KEY_IP_ADDRESS, bytes, sizeof bytes);
}

}  // namespace

unsigned int get_valid_sess_types(h_s_t* h) {
    if (authn_cache_is_remote()) return SESS_TYPE_COOKIE;
    const int w = web_type(h);
    unsigned int m = 0;
    bool cookies = true;
    if (on_tls(h)) {
        if (delegated(h)) {
            m = SESS_TYPE_SSL_ID;
        } else if (kxcfg.session_use_same_session) {
            m = SESS_TYPE_COOKIE;
            cookies = false;
        } else if (kxcfg.session_ssl_id_sessions) {
            m = SESS_TYPE_SSL_ID;
        }
        if (m == SESS_TYPE_SSL_ID && !kxcfg.mpa_mpa) return m;
    }
    if (cookies) {
        if (delegated(h)) return m | SESS_TYPE_DELEGATED;
        if (kxcfg.session_use_same_session) {
            m |= SESS_TYPE_COOKIE;
        } else if ((w == 2 && (kxcfg.mpa_mpa || !kxcfg.session_ssl_id_sessions)) || w == 1) {
            m |= SESS_TYPE_COOKIE;
        }
    }
    if (!kxcfg.session_require_mpa && headers_for(w)) m |= SESS_TYPE_HTTP_HEADER;
    if (ip_auth_on(w)) m |= SESS_TYPE_IP_ADDRESS;
    return m;
}

void getSessionId(h_s_t* h, HTTPRequest* request, unsigned int valid, KXCacheKey** key,
                  unsigned long* status) {
    *status = 0;
    *key = nullptr;
    std::string_view sessionValue;
    const std::string_view* session =
        (valid & SESS_TYPE_COOKIE) != 0 && session_cookie(h, request, &sessionValue) ? &sessionValue : nullptr;
    if ((valid & ~SESS_TYPE_COOKIE) == 0 && session == nullptr && !authn_cache_is_remote() &&
        !has_temp_session_cookie(request)) {
        // Cookies are the only kind and there is none to read (every
        // anonymous browser request): no key is made only to be freed. The
        // local cache makes keys without asking anything, so no answer
        // changes.
        if ((valid & SESS_TYPE_COOKIE) != 0) h->shared_domain_cookie = nullptr;
        if (authn_cache_get() == nullptr) *status = QNFNS1201E;
        return;
    }
    *key = authn_cache_get_key(authn_sess_get_replica_set(h), status);
    if (*key == nullptr) return;
    KXCacheKey* k = *key;

    if ((valid & SESS_TYPE_DELEGATED) != 0 && delegated_key(request, k)) return;
    if ((valid & SESS_TYPE_SSL_ID) != 0) {
        if (h->ssl_session_id == nullptr && on_tls(h)) get_SSLID(h);
        if (h->ssl_session_id_length <= 0 ||
            !init_key(k, SESS_KEY_SSL_ID, h->ssl_session_id, static_cast<size_t>(h->ssl_session_id_length))) {
            free_session_id(key);
        }
        return;
    }
    if ((valid & SESS_TYPE_COOKIE) != 0 && cookie_key(h, request, session, k)) return;
    if ((valid & SESS_TYPE_HTTP_HEADER) != 0 && header_key(h, request, k)) return;
    if ((valid & SESS_TYPE_IP_ADDRESS) != 0 && address_key(h, k)) return;
    free_session_id(key);
}

unsigned long getEAISess(h_s_t*, const char*, KXCacheKey**, KXCredsCacheEntry**) {
    // A session an EAI server names lives in the distributed cache only.
    if (!authn_cache_is_remote()) return QNFNS0901E;
    return QNFNS1201E;
}
