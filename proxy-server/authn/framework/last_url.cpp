#include "authn/last_url.h"

#include <strings.h>

#include <cstring>

#include "credscache/KXCredsCacheEntry.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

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
