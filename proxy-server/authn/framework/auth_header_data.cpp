#include "authn/login_data.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

const config_stanza_entry_t* entries_end(const kvlist_s_t& stanza) { return stanza.entries + stanza.count; }

}  // namespace

int getHTTPAuthHeader(HTTPRequest* request, const char** name, const char** value) {
    *name = nullptr;
    *value = nullptr;
    const kvlist_s_t& headers = kxcfg.auth_headers_stanza;
    const kvlist_s_t& cookies = kxcfg.auth_cookies_stanza;
    if (headers.count == 0 && cookies.count == 0) return 0;
    for (const config_stanza_entry_t* entry = headers.entries; entry != nullptr && entry != entries_end(headers);
         ++entry) {
        if (const char* found = request->headers.get(entry->value)) {
            *name = entry->value;
            *value = found;
            return 1;
        }
    }
    for (const config_stanza_entry_t* entry = cookies.entries; entry != nullptr && entry != entries_end(cookies);
         ++entry) {
        const Cookie* cookie = request->cookies.getByName(entry->value);
        if (cookie != nullptr && *cookie->value.getChars() != '\0') {
            *name = entry->value;
            *value = cookie->value.getChars();
            return 1;
        }
    }
    return 0;
}

const char* getDelegationHeaders(h_s_t* h, HTTPRequest* request) {
    const char* mark = request->headers.get(HDR_YT_SSL_JCT);
    if (mark != nullptr) {
        h->flags |= H_FLAG_DELEGATED;
    } else {
        h->flags &= ~H_FLAG_DELEGATED;
    }
    return mark;
}
