// Rewriting one value in the basic filter: a whole-value URL of a URL
// attribute, or the plain "http://" and "https://" URLs inside script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html_filter_internal.h"
#include "http/ascii_case.h"
#include "junctions/jct_interface.h"
#include "server/config/kx_config.h"

namespace {

const struct {
    const char* text;
    unsigned long length;
} kScriptIdentifiers[] = {
    {"javascript:", 11}, {"document", 8}, {"window", 6}, {"location", 8}, {"self", 4},
};

void replaceAt(expbuf_s_t* buf, unsigned long offset, unsigned long length, const std::string& text) {
    if (offset >= buf->length) {
        expbuf_append(buf, text.data(), text.size());
        return;
    }
    expbuf_replace(buf, buf->data + offset, length, text.data(), text.size());
}

// The URL at urlOffset of the buffer: its server mapped, or a path given
// the junction point or the BASE prefix. 1 when it was.
int remapOne(expbuf_s_t* buf, html_filter_state_s_t* state, unsigned long urlOffset, int defaultScheme) {
    using namespace html_filter;
    const char* u = buf->data + urlOffset;
    const unsigned long left = buf->length - urlOffset;
    unsigned long schemeLength = 0;
    int code = defaultScheme;
    int schemeId = -1;
    if (left >= 5 && ascii_nequal(u, "http:", 5)) {
        schemeLength = 5;
        code = schemeId = HTML_SCHEME_HTTP;
    } else if (left >= 6 && ascii_nequal(u, "https:", 6)) {
        schemeLength = 6;
        code = schemeId = HTML_SCHEME_HTTPS;
    } else {
        const int listed = html_filter_scheme_match(u, left);
        if (listed >= 0) {
            // Another scheme is only taken under a BASE of that very scheme.
            if (state->baseActive == 0 || state->baseScheme != HTML_SCHEME_LISTED + listed) return 0;
            schemeLength = static_cast<unsigned long>(html_filter_scheme(listed)->length);
            schemeId = HTML_SCHEME_LISTED + listed;
        }
    }
    const char* rest = u + schemeLength;
    const unsigned long restLength = left - schemeLength;
    const bool slashes = restLength >= 2 && rest[0] == '/' && rest[1] == '/';
    if (!slashes) {
        if (restLength == 0 || rest[0] != '/') {
            // A relative URL is resolved here only against a BASE in force.
            if (state->baseActive != 0 && kxcfg.server_preserve_base_href == 0) {
                if (schemeLength == 0 || schemeId == state->baseScheme) {
                    replaceAt(buf, urlOffset, schemeLength, text(state->baseDirectory));
                }
            }
            return 0;
        }
        if (state->baseActive != 0) {
            if (kxcfg.server_preserve_base_href != 0 &&
                (kxcfg.server_disable_iz13881 != 0 || state->basePrefix.length == 0 ||
                 state->basePrefix.data[0] != '/')) {
                return 0;
            }
            if (schemeLength == 0 || schemeId == state->baseScheme) {
                replaceAt(buf, urlOffset, schemeLength, text(state->basePrefix));
                return 1;
            }
        }
        replaceAt(buf, urlOffset, schemeLength, junctionPrefix(state));
        return 1;
    }
    if (restLength >= 3 && rest[2] == '/') return 0;
    char* prefix = nullptr;
    int matched = 0;
    if (!jct_remap_url(state->junction, rest + 2, static_cast<int>(restLength - 2), code, &prefix, &matched)) {
        return 0;
    }
    std::string replacement;
    if (kxcfg.script_filtering_rewrite_absolute_with_absolute == 0) {
        replacement = prefix;
    } else if (isMutual(state)) {
        const bool https = code == HTML_SCHEME_HTTPS || state->clientScheme == HTML_SCHEME_HTTPS;
        replacement = std::string(https ? "https" : "http") + "://" + (state->host != nullptr ? state->host : "") +
                      prefix;
    } else {
        replacement = std::string(state->absolutePrefix != nullptr ? state->absolutePrefix : "") + prefix;
    }
    std::free(prefix);
    replaceAt(buf, urlOffset, schemeLength + 2 + static_cast<unsigned long>(matched), replacement);
    return 1;
}

}  // namespace

int html_script_identifier(const char* text, unsigned long length) {
    for (const auto& id : kScriptIdentifiers) {
        if (id.length <= length && ascii_nequal(text, id.text, id.length)) return static_cast<int>(id.length);
    }
    return 0;
}

int isURLscript(int count, char** p, int* offset, int isUrlAttribute, int quote) {
    *offset = 0;
    if (count <= 0) return isUrlAttribute != 0 ? 2 : 0;
    const char* v = *p;
    if (v == nullptr) return 0;
    // The value ends at its closing quote, or at a separator when unquoted.
    int extent = 0;
    if (quote != 0) {
        const char q = quote == 2 ? '"' : '\'';
        while (extent < count && v[extent] != q) ++extent;
    } else {
        while (extent < count && isHTMLws(static_cast<unsigned char>(v[extent]), 1) == 0) ++extent;
    }
    int start = 1;
    if (isUrlAttribute != 0) {
        const int id = html_script_identifier(v, static_cast<unsigned long>(extent));
        if (id == 0) return 2;  // the value itself is the URL
        start = id + 1;
    }
    for (int i = start; i < extent; ++i) {
        const int left = count - i;
        if ((left >= 7 && ascii_nequal(v + i, "http://", 7)) || (left >= 8 && ascii_nequal(v + i, "https://", 8))) {
            *offset = i;
            return 1;
        }
    }
    return 0;
}

int zattempt_remap(expbuf_s_t* buf, html_filter_state_s_t* state, unsigned long valueOffset, int isUrlAttribute,
                   int quote, unsigned long* status) {
    (void)status;  // never set: a URL that cannot be rewritten stays as it is
    if (buf == nullptr || valueOffset > buf->length) return 0;
    const int scheme = html_filter::defaultScheme(state);
    int result = 0;
    unsigned long from = valueOffset;
    bool first = true;
    for (;;) {
        char* p = buf->data + from;
        int offset = 0;
        const int found =
            isURLscript(static_cast<int>(buf->length - from), &p, &offset, first ? isUrlAttribute : 0, quote);
        if (found == 2) return remapOne(buf, state, from, scheme);
        if (found == 0) break;
        const unsigned long url = from + static_cast<unsigned long>(offset);
        result |= remapOne(buf, state, url, scheme);
        // On with the search from the byte after this URL's start.
        from = url;
        first = false;
    }
    return result;
}
