// Building a back-end junction from its definition and preparing the
// request a back end receives: identity headers the client sent are always
// removed (only the proxy vouches for identity) before the proxy adds its
// own, the authorization the back end gets is chosen by the junction's
// basic-authentication mode, the stateful server is found from its cookie,
// the proxy's own session cookies stay with the proxy unless the junction
// asks for them, the browser's cookies get their back-end names and paths
// back, and configured headers are filtered out.
#include "junctions/remote/ThirdPartyJunction.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "dvweb/thread_scratch_text.h"
#include "dvweb/tildewall.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "authn/dispatch_authn.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_header_name.h"
#include "http/http_header_table.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "junctions/SSOService.h"
#include "junctions/backend_object_path.h"
#include "junctions/client_ident.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "http/http_cookie.h"
#include "junctions/sso/FssoConfig.h"
#include "junctions/sso/RVOXSSOConfig.h"
#include "junctions/sso/ruvo_cache.h"
#include "authn/authn_ruvo.h"
#include "ruvo/ruvo_token.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/RequestInfo.h"
#include "junctions/remote/remote_jct_seams.h"
#include "kv/kv_svc.h"
#include "kvfmt/identity_headers.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"

namespace {

constexpr const char* kStatefulCookiePrefix = "KV_STATEFUL_";
constexpr size_t kStatefulCookiePrefixLength = 12;

// Identity headers only the proxy may set; a client's copies never reach a
// back end, whatever the junction sends itself. Their well-known slots, in
// the order of the names both products share: removing by slot spares a
// name look-up per header on every request.
constexpr uint32_t kIdentitySlots[] = {
    HDR_YT_SSL_JCT, HDR_YT_USER,           HDR_YT_USER_L,           HDR_YT_GROUPS,
    HDR_YT_CREDS,   HDR_YT_REMOTE_ADDRESS, HDR_YT_REMOTE_ADDRESS_IPV6,
};
static_assert(std::size(kIdentitySlots) == kv_identity_headers::kCount);
// The same slots as one removal.
constexpr uint64_t kIdentitySlotBits = [] {
    uint64_t bits = 0;
    for (const uint32_t slot : kIdentitySlots) bits |= uint64_t{1} << slot;
    return bits;
}();

// The value HTTP gives to OPTIONS with "max-forwards" 0: the methods the
// proxy forwards.
constexpr const char* kAllowedMethods = "HEAD, GET, PUT, DELETE, TRACE, OPTIONS";

// A client's segment headers of an identity header ("yt-user-segments",
// "yt-user-2" ...) go as well, in every spelling a back end reads as one:
// a back end that reassembles segments must never read pieces the client
// made up, whether or not the proxy cuts values into segments itself.
// Every request asks, and hardly one has such a header: the names are read
// where they lie in one pass, and only one found is copied. The identity
// headers with a slot of their own are the slots of kIdentitySlots, taken
// out before: only the named headers are looked at.
void removeIdentitySegments(HTTPHeaderSet* headers) {
    std::vector<std::string> forgedNames;
    headers->forEachNamed([&](uint32_t, std::string_view name, std::string_view, bool) -> unsigned long {
        if (kv_identity_headers::isIdentityHeader(name)) forgedNames.emplace_back(name);
        return 0;
    });
    for (const std::string& name : forgedNames) headers->remove(name.c_str());
}

char* copyOrNull(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// Takes a text the caller must free.
std::string takeText(char* text) {
    std::string out = textOf(text);
    std::free(text);
    return out;
}

// Passwords and their encodings are wiped before their memory goes back.
void wipe(std::string* secret) {
    if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
    secret->clear();
}

void wipeAndFree(char* secret) {
    if (secret == nullptr) return;
    explicit_bzero(secret, std::strlen(secret));
    std::free(secret);
}

// The value the back end is told for a user the proxy has no name for.
constexpr const char* kUnauthenticated = "Unauthenticated";

bool lowerCaseUtf8(std::string* text) {
    char* lower = dvw_utf8_strtolower(text->c_str());
    if (lower == nullptr) return false;
    *text = lower;
    std::free(lower);
    return true;
}

}  // namespace

ThirdPartyJunction::ThirdPartyJunction(const char* point) : RemoteJunction(point) {}

ThirdPartyJunction::~ThirdPartyJunction() {
    if (ruvoCache_ != nullptr) {
        pthread_mutex_lock(ruvoMutex_);
        ruvo_cache_flush(ruvoCache_);
        pthread_mutex_unlock(ruvoMutex_);
        ruvo_cache_destroy(ruvoCache_);
    }
    ruvo_delete_keys(ruvoKeys_);
}

unsigned long ThirdPartyJunction::buildRuvo() {
    // Tokens live twice the cache entry lifetime: a lifetime of 0 ("never
    // by age" for the cache) would make every token expired at birth.
    if (kxcfg.ruvo_cache_ruvo_cache_entry_lifetime < 1) {
        const std::string value = std::to_string(kxcfg.ruvo_cache_ruvo_cache_entry_lifetime);
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA2023E, "ruvo-cache",
                        "ruvo-cache-entry-lifetime", value.c_str());
        return QNFWA2023E;
    }
    if (const int rc = ruvo_read_key_file(ruvoKeyFile_.c_str(), ruvoKeyFilePassword_.c_str(), &ruvoKeys_); rc != 0) {
        ruvoKeys_ = nullptr;
        return map_ruvo_error("ThirdPartyJunction - ruvo_read_key_file", static_cast<unsigned long>(rc));
    }
    if (kxcfg.ruvo_cache_ruvo_cache_enabled != 0) {
        if (ruvo_cache_create(kxcfg.ruvo_cache_ruvo_cache_entry_lifetime, kxcfg.ruvo_cache_ruvo_cache_entry_idle_timeout,
                              kxcfg.ruvo_cache_ruvo_cache_size, &ruvoCache_) != 1) {
            ruvoCache_ = nullptr;
            return QNFWA0150E;
        }
        ruvoMutex_ = ruvo_cache_mutex_get(ruvoCache_);
    }
    return 0;
}

unsigned long ThirdPartyJunction::getRuvoToken(const char* user, std::string* token) const {
    token->clear();
    if (ruvoCache_ != nullptr) {
        pthread_mutex_lock(ruvoMutex_);
        const char* cached = nullptr;
        if (ruvo_cache_lookup(ruvoCache_, user, &cached) == 1 && cached != nullptr) *token = cached;
        pthread_mutex_unlock(ruvoMutex_);
        if (!token->empty()) return 0;
    }
    const long lifetime = 2L * kxcfg.ruvo_cache_ruvo_cache_entry_lifetime;
    char* text = nullptr;
    size_t length = 0;
    const int rc = (flags_ & JCT_FLAG_RUVOVERSION2) != 0 ? ruvo_token_encode2(ruvoKeys_, user, lifetime, &text)
                                                        : ruvo_token_encode(ruvoKeys_, user, lifetime, &text, &length);
    if (rc != 0 || text == nullptr) {
        ruvo_free(text);
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, QNFWA0308W, "ThirdPartyJunction - getRuvoToken",
                        static_cast<long>(rc));
        return QNFWA1099I;
    }
    *token = text;
    ruvo_free(text);
    if (ruvoCache_ != nullptr) {
        pthread_mutex_lock(ruvoMutex_);
        ruvo_cache_add(ruvoCache_, user, token->c_str());
        pthread_mutex_unlock(ruvoMutex_);
    }
    return 0;
}

unsigned long ThirdPartyJunction::buildFrom(const tarv_jct_s_t* record) {
    flags_ = record->ext.flags;
    unsigned long st = RemoteJunction::buildFrom(record);
    if (st != 0) return st;
    if ((flags_ & JCT_FLAGS_NOT_REMOTE) != 0) return QNFWA1215E;
    const uint32_t mode = flags_ & JCT_BASICAUTH_MASK;
    if (mode != JCT_BASICAUTH_IGNORE && mode != JCT_BASICAUTH_FILTER &&
        mode != JCT_BASICAUTH_SUPPLY && mode != JCT_BASICAUTH_VYN) {
        return QNFWA1216E;
    }
    const int service = mode == JCT_BASICAUTH_SUPPLY ? YT_SSO_SERVICE_SUPPLY
                        : mode == JCT_BASICAUTH_VYN  ? YT_SSO_SERVICE_VYN
                                                     : YT_SSO_SERVICE_NONE;
    // A sign-on service the server cannot map principals for refuses the
    // junction rather than run it without.
    if (!SSOService::isServiceSupported(service)) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0600E);
        return QNFWA0600E;
    }
    // The server's own identity for a delegating back end is a password in
    // base64: it may only travel over TLS. A mutual junction sends the
    // requests of plain-HTTP clients over its TCP side.
    const uint32_t type = getType();
    if ((flags_ & JCT_FLAG_YTSSL) != 0 &&
        (type == JCT_TYPE_TCP || type == JCT_TYPE_TCP_PROXY || type == JCT_TYPE_MUTUAL)) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA2970E, point().c_str());
        return QNFWA2970E;
    }
    if (kxcfg.junction_mangle_path_into_cookie_name != 0) flags_ |= JCT_FLAG_COOKIENAMEINCLUDEPATH;

    const uint32_t firstServerFlags = record->ext.servers[0].flags;
    caseSensitive_ = (firstServerFlags & JCT_SERVER_CASE_INSENSITIVE) == 0;
    win32_ = (firstServerFlags & JCT_SERVER_WIN32) != 0;

    vynTarget_ = textOf(record->ext.vyn_target);
    mutualAuth_ = textOf(record->ext.mutual_auth);
    fssoConfFile_ = textOf(record->ext.fsso_conf_file);
    if (!fssoConfFile_.empty()) {
        // A forms sign-on file that does not read stops the junction.
        auto config = std::make_unique<FssoConfig>();
        unsigned long fssoStatus = 0;
        config->readConfigFile(fssoConfFile_.c_str(), caseSensitive_, nullptr, &fssoStatus);
        if (fssoStatus != 0) return fssoStatus;
        fssoConfig_ = std::move(config);
    }
    if ((flags_ & JCT_FLAG_RVOXJCTSSO) != 0) {
        // A junction whose federated sign-on cannot start is not built.
        auto rvox = std::make_unique<RVOXSSOConfig>();
        const unsigned long rvoxStatus = rvox->initialize(point());
        if (rvoxStatus != 0) return rvoxStatus;
        rvoxConfig_ = std::move(rvox);
    }
    ruvoKeyFile_ = textOf(record->ext.ruvo_keyfile);
    ruvoKeyFilePassword_ = textOf(record->ext.ruvo_keyfile_pwd);
    if ((flags_ & JCT_FLAG_RUVOKEYFILE) != 0) {
        // A junction whose tokens cannot be made is not built.
        if (const unsigned long ruvoStatus = buildRuvo(); ruvoStatus != 0) return ruvoStatus;
    }

    if ((flags_ & JCT_FLAG_REQUESTENCODING) == 0) {
        encoding_ = JCT_ENC_LCP_BIN;
        flags_ |= JCT_FLAG_REQUESTENCODING;
    } else {
        encoding_ = record->ext.request_encoding;
    }
    return 0;
}

unsigned long ThirdPartyJunction::doConvert(tarv_jct_s_t* record) {
    unsigned long st = RemoteJunction::doConvert(record);
    if (st != 0) return st;
    record->ext.vyn_target = copyOrNull(vynTarget_);
    record->ext.mutual_auth = copyOrNull(mutualAuth_);
    record->ext.fsso_conf_file = copyOrNull(fssoConfFile_);
    record->ext.ruvo_keyfile = copyOrNull(ruvoKeyFile_);
    record->ext.ruvo_keyfile_pwd = copyOrNull(ruvoKeyFilePassword_);
    record->ext.request_encoding = encoding_;
    return 0;
}

unsigned long ThirdPartyJunction::doFindResource(HTTPRequest* request, ResourceInfo** info) {
    *info = nullptr;
    if (win32_ && tildewall_utf8(request->url.decodedPath().c_str()) != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1114E);
        return QNFWA1087E;
    }
    *info = new ResourceInfo();
    return 0;
}

unsigned long ThirdPartyJunction::doFindDir(const char* path, std::string* out) {
    if (win32_ && tildewall_utf8(path) != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1114E);
        return QNFWA1087E;
    }
    *out = path;
    if (!caseSensitive_ && !lowerCaseUtf8(out)) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1115E);
        return QNFWA1087E;
    }
    return 0;
}

namespace {
// The thread's buffer for the object name being worked out.
struct AuthznObjectText;
}  // namespace

unsigned long ThirdPartyJunction::doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                                  std::string* objectName, uint32_t* flags) {
    // The object is the one the back end acts on: with ";" parameters in
    // the path, the path without them (the request goes on as it came).
    const size_t keep = isVirtualHost() || point() == "/" ? 0 : point().size();
    ThreadScratchText<AuthznObjectText> nameText;
    std::string& name = *nameText;
    switch (backend_object_path(request->url.origPath(), request->url.decodedPath(), keep, &name)) {
        case BackendPath::same:
            name = request->url.decodedPath();
            break;
        case BackendPath::rewritten:
            // The cache knows answers by object name: one named for
            // another path is not stored or served.
            if (info != nullptr) info->setBypassCache(1);
            break;
        case BackendPath::unreadable:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1115E);
            return QNFWA1087E;
    }
    if (!caseSensitive_) {
        unsigned long st = lowerCasePath(&name);
        if (st != 0) return st;
    }
    if (isVirtualHost()) name.insert(0, objectSpaceName());
    if ((flags_ & JCT_FLAG_YTSSL) != 0 && !name.empty() && name.back() == '/') {
        if (kxcfg.content_directory_index != nullptr) name += kxcfg.content_directory_index;
        if (info != nullptr) info->setBypassCache(1);
    }
    objectName->assign(name);
    const char* method = request->method.getChars();
    if (strcasecmp(method, "PUT") == 0) {
        *flags = 2;
    } else if (strcasecmp(method, "DELETE") == 0) {
        *flags = 16;
    } else {
        *flags = 1;
    }
    return 0;
}

void ThirdPartyJunction::chooseStatefulServer(HTTPRequest* backendRequest, JunctionServer** server,
                                              RequestInfo* requestInfo) const {
    const std::string& mark = cookieEncodedLocation();
    if (mark.empty()) return;
    const bool keepCookie = config().item(JunctionConfig::NEW_STATEFUL_ON_ERROR) != 0;
    CookieSetIterator cookies(backendRequest->cookies);
    while (cookies.moveNext()) {
        const Cookie* cookie = cookies.view();
        const char* name = cookie->name.getChars();
        if (std::strncmp(name, kStatefulCookiePrefix, kStatefulCookiePrefixLength) != 0) continue;
        if (cookie->value.str().empty() || cookie->value.str() != mark) continue;
        JunctionServer* named = findServer(name + kStatefulCookiePrefixLength);
        if (named == nullptr) continue;
        *server = named;
        requestInfo->statefulMatch = true;
        if (keepCookie) {
            requestInfo->statefulName = cookie->name.str();
            requestInfo->statefulValue = cookie->value.str();
        }
        cookies.removeDestroyCurrent();
        return;
    }
}

void ThirdPartyJunction::removeSessionCookies(HTTPRequest* backendRequest) const {
    if (backendRequest->cookies.count() == 0) return;
    // The proxy's session cookies are the client's credential with the
    // proxy; a back end gets them only when the junction asks for them.
    const char* names[] = {kxcfg.session_ssl_session_cookie_name,
                           kxcfg.session_tcp_session_cookie_name,
                           kxcfg.ssl_session_cookie_name2,
                           kxcfg.tcp_session_cookie_name2,
                           kxcfg.session_temp_session_cookie_name,
                           kxcfg.failover_failover_cookie_name};
    backendRequest->cookies.removeByNames(names, std::size(names));
}

void ThirdPartyJunction::splitHeader(const char* name, const std::string& value,
                                     HTTPHeaderSet* headers) {
    const int32_t size = kxcfg.junction_max_vortane_header_size;
    const std::string base = name;
    if (size > 0) {
        headers->remove((base + "-segments").c_str());
        headers->remove((base + "-1").c_str());
    }
    if (size > 0 && value.size() >= static_cast<size_t>(size)) {
        const size_t piece = static_cast<size_t>(size);
        const size_t count = (value.size() + piece - 1) / piece;
        for (size_t i = 0; i < count; ++i) {
            headers->put((base + "-" + std::to_string(i + 1)).c_str(),
                         value.substr(i * piece, piece).c_str());
        }
        headers->put((base + "-segments").c_str(), std::to_string(count).c_str());
        return;
    }
    headers->put(name, value.c_str());
}

std::string ThirdPartyJunction::encodeString(const std::string& text) const {
    std::string out = text;
    if (encoding_ == JCT_ENC_LCP_BIN || encoding_ == JCT_ENC_LCP_URI) {
        char* local = dvw_utf8_to_local(text.c_str(), text.size());
        if (local != nullptr) out = takeText(local);
    }
    if (encoding_ == JCT_ENC_UTF8_URI || encoding_ == JCT_ENC_LCP_URI) {
        out = takeText(uri_encode_header(out.c_str()));
    }
    return out;
}

void ThirdPartyJunction::addRemoteAddress(h_s_t* h, HTTPRequest* backendRequest) const {
    if (h == nullptr) return;
    char* v4 = nullptr;
    char* v6 = nullptr;
    client_ident_get_remote_address(&h->client_ident, &v4, &v6);
    if (v4 != nullptr) splitHeader("yt-remote-address", v4, &backendRequest->headers);
    if (v6 != nullptr) splitHeader("yt-remote-address-ipv6", v6, &backendRequest->headers);
    std::free(v4);
    std::free(v6);
}

unsigned long ThirdPartyJunction::addIdentityHeaders(h_s_t* h, const std::string* userName,
                                                     HTTPRequest* backendRequest) {
    HTTPHeaderSet* headers = &backendRequest->headers;
    const tarv_client_ident_s_t* ident = h != nullptr ? &h->client_ident : nullptr;

    // The user's registry name; none for a user without a name.
    std::string dn;
    bool hasDn = false;
    if (userName != nullptr && ident != nullptr &&
        (flags_ & JCT_FLAG_YT_USER_L) != 0) {
        unsigned long st = 0;
        char* text = client_ident_get_dn(ident, &st);
        hasDn = st == 0 && text != nullptr;
        dn = takeText(text);
    }
    const char* distinguishedName = hasDn ? dn.c_str() : nullptr;
    auto sendIdentity = [&](const char* name, const char* value) {
        if (value == nullptr) {
            headers->put(name, kUnauthenticated);
        } else {
            splitHeader(name, encodeString(value), headers);
        }
    };

    if ((flags_ & JCT_FLAG_YT_USER) != 0) {
        if ((flags_ & JCT_FLAG_YT_USER_L) != 0) sendIdentity("yt-user-l", distinguishedName);
        if (userName != nullptr) {
            std::string name = *userName;
            while (!name.empty() && name.back() == ' ') name.pop_back();
            sendIdentity("yt-user", name.c_str());
        } else {
            sendIdentity("yt-user", nullptr);
        }
    } else if ((flags_ & JCT_FLAG_YT_USER_L) != 0) {
        sendIdentity("yt-user", distinguishedName);
    }

    if ((flags_ & JCT_FLAG_YT_GROUPS) != 0) {
        unsigned long st = 0;
        char* groups = ident != nullptr ? client_ident_get_groups(ident, &st) : nullptr;
        if (st != 0) {
            std::free(groups);
            return st;
        }
        if (groups != nullptr) {
            splitHeader("yt-groups", encodeString(takeText(groups)), headers);
        } else {
            headers->put("yt-groups", userName != nullptr ? "" : kUnauthenticated);
        }
    }

    // A request without a credential has nothing the proxy could vouch for.
    if ((flags_ & JCT_FLAG_YT_CREDS) != 0 && ident != nullptr && ident->creds != 0) {
        azn_buffer_t pac = nullptr;
        const azn_status_t code = azn_creds_get_pac(ident->creds, nullptr, &pac);
        if (code != AZN_S_COMPLETE) {
            // The runtime's status names no message of ours (without the
            // store's credential key it is "no key"): the log says which
            // call failed with what, the client's page says it failed.
            KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_creds_get_pac",
                            static_cast<unsigned long>(code));
            return QNFYT0202E;
        }
        std::string value = "Version=1, ";
        if (pac != nullptr && pac->value != nullptr) {
            value.append(static_cast<const char*>(pac->value), pac->length);
        }
        azn_release_buffer(&pac);
        if (kxcfg.junction_max_vortane_header_size > 0) {
            splitHeader("yt-creds", value, headers);
        } else {
            headers->put("yt-creds", value.c_str());
        }
        wipe(&value);
    }
    return 0;
}

unsigned long ThirdPartyJunction::addAuthorization(h_s_t*, int service, const std::string* userName,
                                                   HTTPRequest* backendRequest) {
    if ((flags_ & JCT_FLAG_YTSSL) != 0) {
        // The proxy's own identity for a delegating peer: length-prefixed
        // (2 bytes, little-endian) name and password.
        const std::string name = textOf(kxcfg.aznapi_configuration_kv_user_name);
        std::string password = textOf(kxcfg.aznapi_configuration_kv_user_pwd);
        std::string packed;
        for (const std::string* part : {&name, static_cast<const std::string*>(&password)}) {
            const size_t length = std::min<size_t>(part->size(), 0xffff);
            packed.push_back(static_cast<char>(length & 0xff));
            packed.push_back(static_cast<char>((length >> 8) & 0xff));
            packed.append(part->data(), length);
        }
        wipe(&password);
        char* encoded = mime64_encode(packed.data(), packed.size());
        wipe(&packed);
        std::string value = std::string("ldappwd ") + textOf(encoded);
        wipeAndFree(encoded);
        backendRequest->headers.put("authorization", value.c_str());
        wipe(&value);
        backendRequest->headers.put("yt-ssl-jct", "Delegate; Version=1");
        return 0;
    }

    if (service != YT_SSO_SERVICE_NONE) {
        std::string name;
        if (userName != nullptr) {
            name = *userName;
        } else if (kxcfg.server_allow_unauth_ba_supply != 0) {
            name = "unauthenticated";
        } else {
            return QNFWA0605E;
        }
        char* user = nullptr;
        char* password = nullptr;
        const unsigned long st =
            SSOService::mapPrincipal(name.c_str(), vynTarget_.c_str(), service, &user, &password);
        if (st != 0) {
            std::free(user);
            wipeAndFree(password);
            return st;
        }
        std::string pair = textOf(user) + ":" + textOf(password);
        std::free(user);
        wipeAndFree(password);
        char* local = dvw_utf8_to_local(pair.c_str(), pair.size());
        if (local != nullptr) {
            wipe(&pair);
            pair = local;
            wipeAndFree(local);
        }
        char* encoded = encode_base64(pair.c_str());
        wipe(&pair);
        std::string value = std::string("Basic ") + textOf(encoded);
        wipeAndFree(encoded);
        backendRequest->headers.put("authorization", value.c_str());
        wipe(&value);
        return 0;
    }

    const uint32_t type = getType();
    if ((flags_ & JCT_FLAG_MUTAUTHBA) != 0 &&
        (type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY || type == JCT_TYPE_MUTUAL)) {
        const size_t lineFeed = mutualAuth_.find('\n');
        if (mutualAuth_.empty() || lineFeed == std::string::npos) return QNFWA1071E;
        std::string pair = mutualAuth_.substr(0, lineFeed) + ":" + mutualAuth_.substr(lineFeed + 1);
        char* encoded = encode_base64(pair.c_str());
        wipe(&pair);
        std::string value = std::string("Basic ") + textOf(encoded);
        wipeAndFree(encoded);
        backendRequest->headers.put("authorization", value.c_str());
        wipe(&value);
    }
    return 0;
}

void ThirdPartyJunction::forwardSessionCookie(h_s_t* h, HTTPRequest* clientRequest,
                                              HTTPRequest* backendRequest) const {
    if (h == nullptr) return;
    unsigned long st = 0;
    KXCacheKey* key = nullptr;
    getSessionId(h, clientRequest, get_valid_sess_types(h), &key, &st);
    // Only a cookie-borne session id is the browser's to share with a back end.
    if (st != 0 || !sess_uses_cookies(key)) {
        free_session_id(&key);
        return;
    }
    auto carries = [&](const char* configured, const char* working) {
        for (const char* name : {working, configured}) {
            if (name != nullptr && *name != '\0' && clientRequest->cookies.getByName(name) != nullptr)
                return true;
        }
        return false;
    };
    const char* name = nullptr;
    if (carries(kxcfg.session_ssl_session_cookie_name, kxcfg.ssl_session_cookie_name2)) {
        name = kxcfg.session_ssl_session_cookie_name;
    } else if (carries(kxcfg.session_tcp_session_cookie_name, kxcfg.tcp_session_cookie_name2)) {
        name = kxcfg.session_tcp_session_cookie_name;
    }
    if (name != nullptr && *name != '\0') {
        auto* cookie = new Cookie();
        cookie->name = name;
        key->getCookieFromKey(&cookie->value);
        backendRequest->cookies.put(cookie, byName);
    }
    free_session_id(&key);
}

void ThirdPartyJunction::cleanRequestCookies(HTTPRequest* clientRequest,
                                             HTTPRequest* backendRequest) const {
    if (!filterHTML() || backendRequest->cookies.count() == 0) return;
    const bool withPath = (flags_ & JCT_FLAG_COOKIENAMEINCLUDEPATH) != 0;
    std::string prefix;
    if (withPath) prefix = takeText(uri_encode_RCF2068_location(clientRequest->url.origPath().c_str()));
    CookieSetIterator cookies(backendRequest->cookies);
    while (cookies.moveNext()) {
        if (cleanCookie(cookies.current(), withPath ? prefix.c_str() : nullptr)) {
            cookies.removeDestroyCurrent();
        }
    }
    if (withPath) reorderCookies(&backendRequest->cookies);
}

unsigned long ThirdPartyJunction::prepareRequest(h_s_t* h, HTTPRequest* clientRequest,
                                                 HTTPRequest* backendRequest,
                                                 JunctionServer** server, RequestInfo** requestInfo,
                                                 HTTPResponse* response) {
    *requestInfo = nullptr;
    auto* info = new RequestInfo();
    unsigned long st = RemoteJunction::prepareRequest(h, clientRequest, backendRequest, server,
                                                      nullptr, response);
    if (st == 0) st = tagvalue_add_headers(h, this, backendRequest);
    if (st != 0) {
        delete info;
        return st;
    }

    backendRequest->headers.removeSlots(
        kIdentitySlotBits |
        (basicAuthMode() != JCT_BASICAUTH_IGNORE ? HTTPHeaderSet::slotBits({HDR_AUTHORIZATION}) : 0));
    removeIdentitySegments(&backendRequest->headers);
    // Headers named as the session cookies go too. Every request asks: the
    // names are looked up once per thread and configured spelling.
    thread_local HTTPHeaderName sslCookieHeader;
    thread_local HTTPHeaderName tcpCookieHeader;
    sslCookieHeader.refer(kxcfg.session_ssl_session_cookie_name);
    tcpCookieHeader.refer(kxcfg.session_tcp_session_cookie_name);
    backendRequest->headers.remove(sslCookieHeader);
    backendRequest->headers.remove(tcpCookieHeader);

    JunctionServer::addRequestHeaders(h, clientRequest, backendRequest);

    const uint32_t mode = basicAuthMode();
    const int service = mode == JCT_BASICAUTH_SUPPLY ? YT_SSO_SERVICE_SUPPLY
                        : mode == JCT_BASICAUTH_VYN  ? YT_SSO_SERVICE_VYN
                                                     : YT_SSO_SERVICE_NONE;
    std::string userNameText;
    bool hasUserName = false;
    if (((flags_ & JCT_FLAG_CLIENTID) != 0 || service != YT_SSO_SERVICE_NONE) && h != nullptr) {
        unsigned long nameStatus = 0;
        char* name = client_ident_get_name(&h->client_ident, &nameStatus);
        hasUserName = name != nullptr;
        userNameText = takeText(name);
    }
    const std::string* userName = hasUserName ? &userNameText : nullptr;

    if (backendRequest->method.view().size() == 7 && strcasecmp(backendRequest->method.getChars(), "OPTIONS") == 0) {
        if (const char* text = backendRequest->headers.get("max-forwards")) {
            const long hops = std::strtol(text, nullptr, 10);
            if (hops < 1) {
                response->clear();
                response->statusCode = 200;
                response->reasonPhrase = "OK";
                response->headers.put("allow", kAllowedMethods);
                response->headers.put("content-length", "0");
                response->clearMessageBody();
                *requestInfo = info;
                return QNFAD0414I;
            }
            backendRequest->headers.put("max-forwards", std::to_string(hops - 1).c_str());
        }
    }

    if ((flags_ & JCT_FLAG_REMOTEADDRESS) != 0) addRemoteAddress(h, backendRequest);

    st = portalSvc_addHeaders(this, h != nullptr ? h->client_ident.creds : 0,
                              clientRequest->url.origPath().c_str(), &backendRequest->headers);
    if (st == 0 && (flags_ & JCT_FLAG_CLIENTID) != 0) st = addIdentityHeaders(h, userName, backendRequest);
    if (st == 0) st = addAuthorization(h, service, userName, backendRequest);
    if (st != 0) {
        delete info;
        return st;
    }

    if ((flags_ & JCT_FLAG_STATEFUL) != 0) chooseStatefulServer(backendRequest, server, info);

    if ((flags_ & JCT_FLAG_RUVOKEYFILE) != 0 && h != nullptr && ruvoKeys_ != nullptr) {
        // The back end learns the user from the token; a token that cannot
        // be made leaves the request without one.
        unsigned long dnStatus = 0;
        char* dn = client_ident_get_dn(&h->client_ident, &dnStatus);
        std::string token;
        if (dn != nullptr && std::strcmp(dn, "unauthenticated") != 0 && getRuvoToken(dn, &token) == 0) {
            const char* configured = config().item(JunctionConfig::RUVO_COOKIE_NAME);
            const char* name = configured != nullptr && *configured != '\0'            ? configured
                               : (flags_ & JCT_FLAG_RUVOVERSION2) != 0 ? "RuvoToken2"
                                                                        : "RuvoToken";
            auto* cookie = new Cookie();
            cookie->name = name;
            cookie->value = token.c_str();
            backendRequest->cookies.put(cookie, byName);
        }
        std::free(dn);
    }

    if ((flags_ & JCT_FLAG_SESSIONCOOKIE) == 0) {
        removeSessionCookies(backendRequest);
    } else {
        forwardSessionCookie(h, clientRequest, backendRequest);
    }

    cleanRequestCookies(clientRequest, backendRequest);

    const kvlist_s_t& filtered = kxcfg.filter_request_headers_stanza;
    // Looked up once per thread and configured spelling, as the session
    // cookie names are.
    thread_local std::vector<HTTPHeaderName> filteredHeaders;
    if (filteredHeaders.size() < filtered.count) filteredHeaders.resize(filtered.count);
    for (uint32_t i = 0; i < filtered.count; ++i) {
        const config_stanza_entry_t& entry = filtered.entries[i];
        if (entry.name != nullptr && strcasecmp(entry.name, "header") == 0 && entry.value != nullptr &&
            *entry.value != '\0') {
            filteredHeaders[i].refer(entry.value);
            backendRequest->headers.remove(filteredHeaders[i]);
        }
    }

    if ((flags_ & JCT_FLAG_RVOXJCTSSO) != 0 && rvoxConfig_ != nullptr) {
        // The token carries the user's identity: only the proxy sets it.
        const std::string& name = rvoxConfig_->transmitName();
        if (rvoxConfig_->transmitType() == RVOXSSOConfig::kHeader)
            backendRequest->headers.remove(name.c_str());
        else
            backendRequest->cookies.removeByName(name.c_str());
        auto* sessionInfo = h != nullptr ? static_cast<KXJunctionSessionInfo*>(h->junction_session_info) : nullptr;
        if (kxcfg.server_clear_cookie_jar_on_token_expiry != 0 && sessionInfo != nullptr) {
            KXJunctionSessionInfo::DataReference record;
            st = record.set(sessionInfo, point_.c_str());
            if (st != 0) return st;
            if (record.data()->currentTokenExpired() && h->cookie_jar != nullptr)
                cookie_jar_clear_stored(h->cookie_jar, &cookieJarManager(), backendRequest, point_.c_str());
        }
        if (rvoxConfig_->alwaysSendTokens()) {
            st = handleRVOXSSO(h, h != nullptr ? &h->client_ident : nullptr, backendRequest);
            if (st != 0) return st;
        }
    }

    *requestInfo = info;
    return 0;
}

unsigned long ThirdPartyJunction::handleRVOXSSO(h_s_t* h, tarv_client_ident_s_t* identity,
                                                HTTPRequest* backendRequest) {
    if (identity == nullptr || identity->creds == 0) {
        backendRequest->headers.remove("authorization");
        return 0;
    }
    const RVOXSSOConfig& rvox = *rvoxConfig_;
    const int count = rvox.tokenCollectionSize();
    const bool oneTime = rvox.oneTimeToken();
    auto* sessionInfo = h != nullptr ? static_cast<KXJunctionSessionInfo*>(h->junction_session_info) : nullptr;
    const char* user = identity->user_name != nullptr ? identity->user_name : (h != nullptr ? h->user_name : nullptr);
    const bool unauthenticated = user != nullptr && std::strcmp(user, "unauthenticated") == 0;
    const bool stored = !(oneTime && count <= 1) && sessionInfo != nullptr &&
                        !(unauthenticated && kxcfg.session_create_unauth_sessions == 0);

    // Fetches `count` tokens for the user; their expiries moved forward by
    // the renewal window.
    std::vector<dvw_rvoxsso_sec_token_t> fetched(static_cast<size_t>(count), dvw_rvoxsso_sec_token_t{nullptr, 0});
    const auto fetch = [&]() {
        const unsigned long status =
            dvw_rvoxsso_request_security_token(rvox.client(), identity->creds, fetched.data(), count);
        const int32_t window = dvw_rvoxsso_renewal_window(rvox.client());
        for (dvw_rvoxsso_sec_token_t& t : fetched) {
            if (t.expires >= 1) t.expires = std::max<int64_t>(t.expires - window, 1);
        }
        return status;
    };
    const auto freeFetched = [&]() {
        for (dvw_rvoxsso_sec_token_t& t : fetched) {
            if (t.token != nullptr) wipeAndFree(t.token);
            t.token = nullptr;
        }
    };

    std::string token;
    if (stored) {
        KXJunctionSessionInfo::DataReference record;
        unsigned long st = record.set(sessionInfo, point_.c_str());
        if (st != 0) return st;
        for (;;) {
            if (const char* t = record.data()->nextToken()) {
                token = t;
                break;
            }
            bool fetcher = false;
            st = sessionInfo->waitForData(fetcher);
            if (st != 0) return st;
            if (!fetcher) continue;
            // The service is asked without the session's lock; the other
            // requests of the session wait for the result.
            record.release();
            const unsigned long fetchedStatus = fetch();
            st = record.set(sessionInfo, point_.c_str());
            if (st != 0) {
                freeFetched();
                return st;
            }
            if (fetchedStatus != 0) {
                freeFetched();
                sessionInfo->dataHasArrived();
                return fetchedStatus;
            }
            if (kxcfg.server_clear_cookie_jar_on_reauth != 0 && !oneTime && h->cookie_jar != nullptr)
                cookie_jar_clear_stored(h->cookie_jar, &cookieJarManager(), backendRequest, point_.c_str());
            KXJunctionTokenInfo::Token* slots = record.data()->allocateTokens(count, oneTime);
            for (int i = 0; i < count; ++i) {
                slots[i].text = fetched[static_cast<size_t>(i)].token;
                slots[i].expiry = fetched[static_cast<size_t>(i)].expires;
                fetched[static_cast<size_t>(i)].token = nullptr;
            }
            sessionInfo->dataHasArrived();
            const char* t = record.data()->nextToken();
            if (t == nullptr) return QNFWA0636E;
            token = t;
            break;
        }
    } else {
        const unsigned long st = fetch();
        if (st != 0) {
            freeFetched();
            return st;
        }
        KXJunctionTokenInfo::Token first;
        first.text = fetched.empty() ? nullptr : fetched[0].token;
        first.expiry = fetched.empty() ? 0 : fetched[0].expires;
        const bool valid = first.isValid();
        first.text = nullptr;
        if (valid) token = fetched[0].token;
        freeFetched();
        if (!valid) return QNFWA0636E;
    }

    std::string value = std::string(rvox.tokenPrefix() != nullptr ? rvox.tokenPrefix() : "") + token;
    wipe(&token);
    unsigned long status = 0;
    switch (rvox.transmitType()) {
        case RVOXSSOConfig::kHeader:
            backendRequest->headers.put(rvox.transmitName().c_str(), value.c_str());
            break;
        case RVOXSSOConfig::kCookie: {
            auto* cookie = new Cookie();
            cookie->name = rvox.transmitName().c_str();
            cookie->value = value.c_str();
            backendRequest->cookies.put(cookie, alwaysAppend);
            break;
        }
        default:
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0199E, __FILE__, __LINE__);
            status = QNFYT0200E;
    }
    wipe(&value);
    return status;
}
