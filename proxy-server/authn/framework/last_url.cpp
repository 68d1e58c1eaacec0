#include "authn/last_url.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "credscache/KXCredsCacheEntry.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool same_word(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A media range's weight: its "q" parameter, 1 without one.
double weight_of(std::string_view params) {
    while (!params.empty()) {
        const size_t semi = params.find(';');
        const std::string_view param = trimmed(params.substr(0, semi));
        if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
            return std::strtod(std::string(param.substr(2)).c_str(), nullptr);
        if (semi == std::string_view::npos) break;
        params.remove_prefix(semi + 1);
    }
    return 1.0;
}

// What an Accept header asks for: a page when it names HTML, or only "*/*"
// (what plain clients and older browsers send for everything); ranges of
// weight 0 are refusals and do not count. An empty header asks for anything.
bool accept_asks_for_page(std::string_view accept) {
    bool html = false;
    bool onlyAny = true;
    while (!accept.empty()) {
        const size_t comma = accept.find(',');
        const std::string_view range = trimmed(accept.substr(0, comma));
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const size_t semi = range.find(';');
        const std::string_view type = trimmed(range.substr(0, semi));
        if (type.empty()) continue;
        if (semi != std::string_view::npos && weight_of(range.substr(semi + 1)) <= 0.0) continue;
        if (same_word(type, "text/html") || same_word(type, "application/xhtml+xml")) html = true;
        if (!same_word(type, "*/*")) onlyAny = false;
    }
    return html || onlyAny;
}

bool is_icon_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return same_word(last, "favicon.ico");
}

}  // namespace

bool is_page_request(HTTPRequest* request) {
    // Browsers say what a request is for: only a document is a page (a
    // frame, an image or a fetch is part of one).
    if (const char* dest = request->headers.get("sec-fetch-dest"); dest != nullptr && *dest != '\0')
        return same_word(trimmed(dest), "document");
    if (const char* mode = request->headers.get("sec-fetch-mode"); mode != nullptr && *mode != '\0')
        return same_word(trimmed(mode), "navigate");
    if (is_icon_path(request->url.decodedPath())) return false;
    const char* accept = request->headers.get("accept");
    return accept == nullptr || accept_asks_for_page(accept);
}

bool replaces_last_url(HTTPRequest* request, KXCredsCacheEntry* entry) {
    return entry == nullptr || !entry->hasOrigUrl() || is_page_request(request);
}

int buildFullUrl(h_s_t* h, HTTPRequest* request, const char* path, std::string* out) {
    if (!kxcfg.server_cache_host_header || path == nullptr || *path != '/') return 0;
    const char* host = request->headers.get(HDR_HOST);
    const int kind = h->client_ident.kind;
    if (host == nullptr || (kind != TARV_CLIENT_SSL && kind != TARV_CLIENT_TCP)) {
        out->append(path);
        return 0;
    }
    out->append(kind == TARV_CLIENT_SSL ? "https://" : "http://").append(host).append(path);
    return 1;
}

int set_last_url(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry, const char* url,
                 int force) {
    if (entry == nullptr) return 0;
    if (url != nullptr && strncasecmp(url, "/qzrv", 5) == 0 && force == 0) {
        const char* vf = kxcfg.e_community_sso_vf_url;
        const bool vouchFor =
            vf != nullptr && *vf != '\0' && strncasecmp(url, vf, std::strlen(vf)) == 0;
        if (!vouchFor && entry->hasOrigUrl()) return 0;
    }
    std::string full;
    if (url != nullptr && buildFullUrl(h, request, url, &full) == 1) {
        entry->setOrigUrl(full.c_str());
    } else {
        entry->setOrigUrl(url);
    }
    return 1;
}

int get_last_url(KXCredsCacheEntry* entry, int clear, std::string* url) {
    url->clear();
    if (entry == nullptr || !entry->hasOrigUrl()) return 0;
    ZUTF8String_7_0_0 last;
    entry->getOrigUrl(last);
    url->assign(last.getChars());
    if (clear != 0) entry->setOrigUrl(nullptr);
    return 1;
}

int cached_request_matches_uri(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry) {
    std::string last;
    if (get_last_url(entry, 1, &last) == 0) return 0;
    const std::string& own = request->url.origUrl();
    std::string full;
    if (buildFullUrl(h, request, own.c_str(), &full) == 1) return last == full ? 1 : 0;
    return last == own ? 1 : 0;
}
