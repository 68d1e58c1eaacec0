// Rewriting values in the advanced filter: URLs in any configured encoding
// are decoded to find their server, and the replacement is written back
// over the encoded bytes in the URL's own encoding. Conditional attributes
// of the URL table are honoured.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html_filter_internal.h"
#include "http/ascii_case.h"
#include "http/filters/EncodedUrl.h"
#include "junctions/jct_interface.h"
#include "server/config/kx_config.h"

namespace {

// The server of a decoded URL whose "//" starts at decoded index
// slashes: mapped into the client's URL space. 1 when it was.
int remapServer(expbuf_s_t* buf, html_filter_state_s_t* state, EncodedUrl& url, int slashes, int code) {
    const char* d = url.getDecoded();
    const int length = url.getDecodedLen();
    const int host = slashes + 2;
    if (host < length && d[host] == '/') return 0;
    char* prefix = nullptr;
    int matched = 0;
    if (!jct_remap_url(state->junction, d + host, length - host, code, &prefix, &matched)) return 0;
    const char* upto = d + host + matched;
    if (kxcfg.script_filtering_rewrite_absolute_with_absolute == 0) {
        url.filter(buf, upto, prefix, 1);
    } else if (html_filter::isMutual(state)) {
        const bool https = code == HTML_SCHEME_HTTPS || state->clientScheme == HTML_SCHEME_HTTPS;
        url.absoluteFilter(state, buf, upto, https ? "https" : "http", prefix);
    } else {
        url.absoluteFilter(state, buf, upto, prefix);
    }
    std::free(prefix);
    return 1;
}

// One URL found by findAndDecode. firstPass: the value's own start, where
// paths and relative URLs count too.
int remapEncoded(expbuf_s_t* buf, html_filter_state_s_t* state, EncodedUrl& url, int defaultScheme, bool firstPass) {
    using namespace html_filter;
    const char* d = url.getDecoded();
    const int length = url.getDecodedLen();
    int schemeLength = 0;
    int code = defaultScheme;
    int schemeId = -1;
    if (length >= 5 && ascii_nequal(d, "http:", 5)) {
        schemeLength = 5;
        code = schemeId = HTML_SCHEME_HTTP;
    } else if (length >= 6 && ascii_nequal(d, "https:", 6)) {
        schemeLength = 6;
        code = schemeId = HTML_SCHEME_HTTPS;
    }
    const bool slashes = length - schemeLength >= 2 && d[schemeLength] == '/' && d[schemeLength + 1] == '/';
    if (schemeLength != 0 && slashes) return remapServer(buf, state, url, schemeLength, code);
    if (!firstPass) return 0;
    if (schemeLength == 0) {
        const int listed = html_filter_scheme_match(d, static_cast<unsigned long>(length));
        if (listed >= 0) {
            if (state->baseActive == 0 || state->baseScheme != HTML_SCHEME_LISTED + listed) return 0;
            schemeLength = html_filter_scheme(listed)->length;
            schemeId = HTML_SCHEME_LISTED + listed;
            code = defaultScheme;
        }
    }
    const char* rest = d + schemeLength;
    const int restLength = length - schemeLength;
    if (restLength >= 2 && rest[0] == '/' && rest[1] == '/') return remapServer(buf, state, url, schemeLength, code);
    if (restLength >= 1 && rest[0] == '/') {
        if (state->baseActive != 0) {
            const bool usePrefix = kxcfg.server_preserve_base_href == 0 ||
                                   (kxcfg.server_disable_iz13881 == 0 && state->basePrefix.length != 0 &&
                                    state->basePrefix.data[0] == '/');
            if (!usePrefix) return 0;
            if (schemeLength == 0 || schemeId == state->baseScheme) {
                url.filter(buf, rest, text(state->basePrefix).c_str(), 0);
                return 1;
            }
        }
        url.filter(buf, rest, junctionPrefix(state).c_str(), 1);
        return 1;
    }
    if (state->baseActive != 0 && kxcfg.server_preserve_base_href == 0 &&
        (schemeLength == 0 || schemeId == state->baseScheme)) {
        url.filter(buf, rest, text(state->baseDirectory).c_str(), 0);
        return 1;
    }
    return 0;
}

// How a located attribute is to be rewritten: 1 as a URL, 2 as script, 0 not.
int decide(const html_filter_state_s_t* state, const html_attr_loc_t* locs, int count, int i) {
    const html_attr_loc_t& loc = locs[i];
    if (loc.data == nullptr) return URL_ATTR_URL;  // a META refresh URL
    const expbuf_s_t& tag = state->tagBuffer;
    for (int c = 0; c < loc.data->conditionCount; ++c) {
        const url_attr_condition_t& condition = loc.data->conditions[c];
        for (int j = 0; j < count; ++j) {
            const html_attr_loc_t& other = locs[j];
            if (other.data == nullptr || other.data->kind != URL_ATTR_CONDITION) continue;
            if (strcasecmp(other.name, condition.name) != 0) continue;
            const uint64_t room = tag.length - static_cast<uint64_t>(other.offset);
            if (static_cast<uint64_t>(condition.valueLength) > room) continue;
            if (!ascii_nequal(tag.data + other.offset, condition.value, static_cast<size_t>(condition.valueLength))) {
                continue;
            }
            return condition.kind == URL_ATTR_URL ? URL_ATTR_URL : URL_ATTR_SCRIPT;
        }
    }
    if (loc.data->kind == URL_ATTR_URL) return URL_ATTR_URL;
    if (loc.data->kind == URL_ATTR_SCRIPT) return URL_ATTR_SCRIPT;
    return 0;
}

}  // namespace

int zattempt_remap(expbuf_s_t* buf, html_filter_state_s_t* state, unsigned long valueOffset, int isUrlAttribute,
                   int quote, int suffixIndex, unsigned long* status) {
    (void)status;  // never set: a URL that cannot be rewritten stays as it is
    if (buf == nullptr || valueOffset > buf->length) return 0;
    const int scheme = html_filter::defaultScheme(state);
    int result = 0;
    unsigned long from = valueOffset;
    bool first = true;
    while (from < buf->length) {
        EncodedUrl url;
        int offset = 0;
        const int available = static_cast<int>(buf->length - from);
        if (!url.findAndDecode(available, buf->data + from, &offset, first ? isUrlAttribute : 0, quote,
                               first ? suffixIndex : -1)) {
            break;
        }
        const unsigned long at = from + static_cast<unsigned long>(offset);
        bool searchOn = true;
        if (first && offset == 0) {
            searchOn = isUrlAttribute != 0 ? kxcfg.server_adv_filt_force_script != 0
                                           : kxcfg.server_adv_filt_zero_search != 0;
        }
        const int mapped = remapEncoded(buf, state, url, scheme, first);
        if (!searchOn) return mapped;
        result |= mapped;
        from = at + 1;
        first = false;
    }
    return result;
}

void zremap_tag_urls(html_filter_state_s_t* state, unsigned long* status) {
    *status = 0;
    expbuf_s_t* tag = &state->tagBuffer;
    tag->cursor = 0;
    int count = 0;
    html_locate_tag_attrs_into(gFilterAttributes, tag, &state->locs, &state->locCapacity, &count, 0, nullptr);
    if (count == 0) return;
    // Conditions are read on the tag as it came, before any value changes.
    int decisions[64];
    std::vector<int> more;
    int* how = decisions;
    if (count > 64) {
        more.resize(static_cast<size_t>(count));
        how = more.data();
    }
    for (int i = 0; i < count; ++i) how[i] = decide(state, state->locs, count, i);
    for (int i = count - 1; i >= 0 && *status == 0; --i) {
        if (how[i] == 0) continue;
        const html_attr_loc_t& loc = state->locs[i];
        zattempt_remap(tag, state, static_cast<unsigned long>(loc.offset), how[i] == URL_ATTR_URL ? 1 : 0, loc.quote,
                       -1, status);
    }
}
