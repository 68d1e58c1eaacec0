// Back ends behind one proxy share the browser's one cookie space. This
// part of the back-end junction keeps their cookies apart: the path and
// domain of every cookie a back end sets are rewritten for the junction,
// cookies get junction-specific names when the browser may reach the
// junction without its prefix, and the back end's names and paths are
// restored on the way in. It also processes each back-end response: the
// 401 challenge of supplied sign-on, the stateful-server cookie and the
// proxy's own cookies that a back end must never set.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "junctions/jct_cookie_domain.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/RequestInfo.h"
#include "junctions/remote/ThirdPartyJunction.h"
#include "junctions/remote/remote_jct_seams.h"
#include "junctions/sso/RVOXSSOConfig.h"
#include "server/config/kx_config.h"

namespace {

constexpr const char kMarker[] = "DVWEBJCT";
constexpr size_t kMarkerLength = 8;
constexpr const char* kStatefulCookiePrefix = "KV_STATEFUL_";
constexpr size_t kStatefulCookiePrefixLength = 12;

std::string locationEncoded(const char* text) {
    char* encoded = uri_encode_RCF2068_location(text);
    std::string out = encoded != nullptr ? encoded : "";
    std::free(encoded);
    return out;
}

// One pair of double quotes around the whole text is taken off.
std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool namedLike(const char* name, const char* configured) {
    return configured != nullptr && *configured != '\0' && strcasecmp(name, configured) == 0;
}

}  // namespace

bool ThirdPartyJunction::isRequestReprocessing() const {
    if (isVirtualHost()) return false;
    return (flags_ & JCT_FLAG_SCRIPTCOOKIE) != 0 || jct_mapping_table_has(point_.c_str());
}

bool ThirdPartyJunction::preserveCookieName(const Cookie* cookie) const {
    if ((flags_ & JCT_FLAG_PRESERVECOOKIENAMES) != 0) return true;
    const kvlist_s_t& names = kxcfg.preserve_cookie_names_stanza;
    for (uint32_t i = 0; i < names.count; ++i) {
        const char* value = names.entries[i].value;
        if (value != nullptr && cookie->name.str() == value) return true;
    }
    return false;
}

void ThirdPartyJunction::mangleCookieName(HTTPRequest* clientRequest, std::string* scratch,
                                          Cookie* cookie) const {
    const std::string& mark = cookieEncodedLocation();
    std::string name = std::string(kMarker) + "!" + mark;
    if ((flags_ & JCT_FLAG_COOKIENAMEINCLUDEPATH) != 0) {
        std::string piece;
        if (!cookie->path.str().empty()) {
            if (encodedLocation() != "/") piece = mark;
            piece += locationEncoded(cookie->path.getChars());
        } else {
            // The browser scopes a cookie without a path to the directory of
            // the page that set it: the same for every cookie of a response.
            if (scratch->empty()) {
                std::string directory = clientRequest->url.origPath();
                const size_t slash = directory.rfind('/');
                if (slash != std::string::npos) directory.erase(slash + 1);
                *scratch = locationEncoded(directory.c_str());
            }
            piece = *scratch;
        }
        name += "!" + piece;
    }
    name += "!" + cookie->name.str();
    cookie->name = name.c_str();
}

int ThirdPartyJunction::demangleCookieName(Cookie* cookie, const char* pathPrefix) const {
    const std::string name = cookie->name.str();
    if (name.size() <= kMarkerLength || name.compare(0, kMarkerLength, kMarker) != 0 ||
        name[kMarkerLength] != '!') {
        return 0;
    }
    const std::string& mark = cookieEncodedLocation();
    const size_t at = kMarkerLength + 1;
    if (name.compare(at, mark.size(), mark) != 0 || name.size() <= at + mark.size() ||
        name[at + mark.size()] != '!') {
        return 1;  // another junction's cookie
    }
    size_t rest = at + mark.size() + 1;
    if ((flags_ & JCT_FLAG_COOKIENAMEINCLUDEPATH) != 0 && pathPrefix != nullptr) {
        const size_t bang = name.find('!', rest);
        if (bang != std::string::npos) {
            const std::string piece = name.substr(rest, bang - rest);
            if (std::strncmp(pathPrefix, piece.c_str(), piece.size()) != 0) return 1;
            std::string path = piece;
            if (startsWith(piece, mark)) path.erase(0, mark.size());
            cookie->path = (cookie->path.str() + path).c_str();
            rest = bang + 1;
        }
    }
    cookie->name = name.substr(rest).c_str();
    return 0;
}

bool ThirdPartyJunction::cleanCookie(Cookie* cookie, const char* pathPrefix) const {
    if (!cookie->domain.str().empty()) cookie->domain = "";
    if (!isTransparentPath() && !cookie->path.str().empty()) {
        const std::string path = unquoted(cookie->path.str());
        const std::string& location = encodedLocation();
        const bool fixedRoot =
            kxcfg.junction_fix_broken_cookie_path_check != 0 && path == "/" &&
            ((flags_ & JCT_FLAG_SCRIPTCOOKIE) != 0 || jct_mapping_table_has(point_.c_str()));
        if (!fixedRoot && !startsWith(path, location)) return true;
        if (std::strncmp(cookie->name.getChars(), kStatefulCookiePrefix,
                         kStatefulCookiePrefixLength) != 0) {
            cookie->path = path.substr(std::min(location.size(), path.size())).c_str();
        } else {
            cookie->path = path.c_str();
        }
    }
    return demangleCookieName(cookie, pathPrefix) == 1;
}

void ThirdPartyJunction::reorderCookies(CookieSet* cookies) const {
    if ((flags_ & JCT_FLAG_COOKIENAMEINCLUDEPATH) == 0) return;
    struct Entry {
        Cookie* cookie;
        std::string path;
    };
    std::vector<Entry> inSet;
    {
        CookieSetIterator it(*cookies);
        while (it.moveNext()) {
            Cookie* cookie = it.current();
            inSet.push_back({cookie, cookie->path.str()});
            cookie->path = "";
        }
    }
    // By name, then the longest (most specific) path first; a cookie
    // without name or path sorts after the others.
    auto before = [](const Entry& a, const Entry& b) {
        const std::string& an = a.cookie->name.str();
        const std::string& bn = b.cookie->name.str();
        if (an.empty() != bn.empty()) return bn.empty();
        if (an != bn) return an < bn;
        if (a.path.empty() != b.path.empty()) return b.path.empty();
        return a.path > b.path;
    };
    std::vector<Entry> sorted = inSet;
    std::stable_sort(sorted.begin(), sorted.end(), before);

    size_t i = 0;
    while (i < sorted.size()) {
        size_t end = i + 1;
        const std::string& name = sorted[i].cookie->name.str();
        while (end < sorted.size() && sorted[end].cookie->name.str() == name) ++end;
        std::vector<Cookie*> wanted;
        for (size_t k = i; k < end; ++k) wanted.push_back(sorted[k].cookie);
        std::vector<Cookie*> present;
        for (const Entry& entry : inSet) {
            if (entry.cookie->name.str() == name) present.push_back(entry.cookie);
        }
        if (wanted != present) {
            for (Cookie* cookie : wanted) cookies->removeSpecificCookie(cookie);
            for (Cookie* cookie : wanted) cookies->put(cookie, alwaysAppend);
        }
        i = end;
    }
}

void ThirdPartyJunction::cleanSetCookieName(HTTPRequest* clientRequest, std::string* scratch,
                                            Cookie* cookie, bool rename) const {
    if (rename && !preserveCookieName(cookie)) mangleCookieName(clientRequest, scratch, cookie);
}

void ThirdPartyJunction::cleanSetCookiePath(Cookie* cookie, bool reprocessing,
                                            bool hadDomain) const {
    if (reprocessing) {
        cookie->path = "/";
        return;
    }
    if (isTransparentPath() || cookie->path.str().empty()) return;
    std::string path = unquoted(cookie->path.str());
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) path.insert(0, "/");
    const std::string& location = encodedLocation();
    if (location.size() > 1) {
        const bool domainWide = config().item(JunctionConfig::ALLOW_BACKEND_DOMAIN_COOKIES) != 0 &&
                                path == "/" && (!hadDomain || !cookie->domain.str().empty());
        if (!domainWide) path.insert(0, location);
    }
    cookie->path = path.c_str();
}

int ThirdPartyJunction::cleanSetCookie(HTTPRequest* clientRequest, std::string* scratch,
                                       Cookie* cookie, const char* host, bool reprocessing) const {
    if (cookie->domain.str().empty()) {
        cleanSetCookieName(clientRequest, scratch, cookie, reprocessing);
        cleanSetCookiePath(cookie, reprocessing, false);
        return 0;
    }
    if (config().item(JunctionConfig::VALIDATE_BACKEND_DOMAIN_COOKIES) != 0) {
        const int allow = config().item(JunctionConfig::ALLOW_BACKEND_DOMAIN_COOKIES) != 0 ? 1 : 0;
        const int32_t length = static_cast<int32_t>(cookie->domain.str().size());
        if (cleanSetCookieDomain(cookie, host, length, allow) != 0) return 1;
    }
    if (kxcfg.junction_mangle_domain_cookies != 0) {
        cleanSetCookieName(clientRequest, scratch, cookie, reprocessing);
    }
    cleanSetCookiePath(cookie, reprocessing, true);
    return 0;
}

std::string ThirdPartyJunction::cookieHost(JunctionServer* server) const {
    if (server == nullptr) return std::string();
    return config().item(JunctionConfig::VHOST_DOMAIN_COOKIES) != 0 ? server->getVirtualHost()
                                                                    : server->getFQHostName();
}

unsigned long ThirdPartyJunction::answerChallenge(bool resent, h_s_t* h, HTTPRequest* backendRequest,
                                                  HTTPResponse* response, bool* resend) {
    const uint32_t mode = basicAuthMode();
    if (mode == JCT_BASICAUTH_SUPPLY || mode == JCT_BASICAUTH_VYN) {
        // The back end refused the credentials the proxy supplied. A
        // back end that sets cookies with its challenge may want them
        // back with the same credentials (a session of its own); one
        // retry, never more.
        if (resent) {
            *resend = false;
            return QNFWA0606E;
        }
        if (response->cookies.count() == 0) return QNFWA0606E;
        CookieSetIterator it(response->cookies);
        while (it.moveNext()) {
            auto* copy = new Cookie();
            copy->copyFrom(*it.current());
            backendRequest->cookies.put(copy, byName);
        }
        *resend = true;
        return 0;
    }
    if ((flags_ & JCT_FLAG_RVOXJCTSSO) != 0 && rvoxConfig_ != nullptr && !rvoxConfig_->alwaysSendTokens()) {
        // The back end asks for the federated token: one resend carries it;
        // a second refusal goes to the client as it is.
        if (resent) return 0;
        const unsigned long st = handleRVOXSSO(h, h != nullptr ? &h->client_ident : nullptr, backendRequest);
        if (st != 0) return st;
        *resend = true;
        return 0;
    }
    if (mode != JCT_BASICAUTH_IGNORE) return QNFWA0607E;
    return 0;
}

void ThirdPartyJunction::cleanResponseCookies(HTTPRequest* clientRequest, JunctionServer* server,
                                              HTTPResponse* response, bool reprocessing) const {
    const std::string host = cookieHost(server);
    std::string scratch;
    CookieSetIterator it(response->cookies);
    while (it.moveNext()) {
        Cookie* cookie = it.current();
        // The proxy's own session and fail-over cookies are its clients'
        // credentials with the proxy: no back end may set or replace them,
        // not even under a junction-specific name. Checked before the name
        // is rewritten.
        const char* name = cookie->name.getChars();
        if (namedLike(name, kxcfg.session_ssl_session_cookie_name) ||
            namedLike(name, kxcfg.session_tcp_session_cookie_name) ||
            namedLike(name, kxcfg.ssl_session_cookie_name2) ||
            namedLike(name, kxcfg.tcp_session_cookie_name2) ||
            namedLike(name, kxcfg.failover_failover_cookie_name)) {
            it.removeDestroyCurrent();
            continue;
        }
        if (filterHTML() &&
            cleanSetCookie(clientRequest, &scratch, cookie, host.c_str(), reprocessing) != 0) {
            it.removeDestroyCurrent();
        }
    }
}

void ThirdPartyJunction::setStatefulCookie(RequestInfo* requestInfo, JunctionServer* server,
                                           HTTPResponse* response) const {
    bool matched = false;
    if (requestInfo != nullptr) {
        if (requestInfo->statefulStale) {
            auto* clear = new Cookie();
            clear->name = requestInfo->statefulName.c_str();
            clear->value = requestInfo->statefulValue.c_str();
            clear->path = "/";
            clear->makeClearCookie();
            response->cookies.put(clear, alwaysAppend);
            requestInfo->statefulMatch = false;
        }
        matched = requestInfo->statefulMatch;
    }
    if (matched || (flags_ & JCT_FLAG_STATEFUL) == 0 || server == nullptr) return;
    auto* cookie = new Cookie();
    cookie->name = (std::string(kStatefulCookiePrefix) + server->uuidText()).c_str();
    cookie->value = cookieEncodedLocation().c_str();
    cookie->path = "/";
    response->cookies.put(cookie, byName);
}

unsigned long ThirdPartyJunction::processResponse(h_s_t* h, tarv_client_ident_s_t* identity,
                                                  RequestInfo* requestInfo, JunctionServer* server,
                                                  HTTPRequest* clientRequest,
                                                  HTTPRequest* backendRequest,
                                                  HTTPResponse* response, bool* resend) {
    // The request may have been sent again at this junction's own request
    // even when the caller does not say so.
    const bool resent = *resend || (requestInfo != nullptr && requestInfo->resendRequested);
    const bool reprocessing = isRequestReprocessing();

    if (response->statusCode == 401) {
        *resend = false;
        const unsigned long st = answerChallenge(resent, h, backendRequest, response, resend);
        if (*resend && requestInfo != nullptr) requestInfo->resendRequested = true;
        if (st != 0 || *resend) return st;
    }

    if (resent && filterHTML() && backendRequest->cookies.count() > 0) {
        const std::string host = cookieHost(server);
        std::string scratch;
        CookieSetIterator it(backendRequest->cookies);
        while (it.moveNext()) {
            cleanSetCookie(clientRequest, &scratch, it.current(), host.c_str(), reprocessing);
        }
    }

    if (h != nullptr && h->cookie_jar != nullptr) {
        cookie_jar_process_response(h->cookie_jar, &cookieJarManager(), response, point_.c_str());
    }

    if (response->cookies.count() > 0)
        cleanResponseCookies(clientRequest, server, response, reprocessing);

    setStatefulCookie(requestInfo, server, response);

    return RemoteJunction::processResponse(h, identity, requestInfo, server, clientRequest,
                                           backendRequest, response, resend);
}
