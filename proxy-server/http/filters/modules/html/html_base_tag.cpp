// The BASE tag: the base a page sets for its relative URLs. The filters
// remember its directory (rewritten into the client's URL space) and what
// server-relative URLs get in front while it is in force, and usually cut
// the HREF out of the tag, so that the browser resolves nothing against the
// back end and the filter resolves relative URLs itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "html_filter_internal.h"
#include "http/ascii_case.h"
#include "http/filters/EncodedUrl.h"
#include "http/filters/html_filter.h"
#include "junctions/jct_interface.h"
#include "server/config/kx_config.h"

namespace html_filter {

namespace {

void endBase(html_filter_state_s_t* state) {
    state->baseDirectory.length = 0;
    state->basePrefix.length = 0;
    state->baseActive = 0;
    state->baseScheme = -1;
}

const char* findSlash(const char* from, const char* end) {
    return static_cast<const char*>(std::memchr(from, '/', static_cast<size_t>(end - from)));
}

}  // namespace

void baseTag(html_filter_state_s_t* state) {
    expbuf_s_t* tag = &state->tagBuffer;
    if (tag->length < 2) return;
    char* tagText = tag->data + 1;  // after "<"
    const unsigned long textLen = tag->length - 1;
    int quote = 0;
    char* value = HTML_attr_val(html_base_url_attr(), tagText, 4, textLen, nullptr, &quote, nullptr);
    if (value == nullptr) return;  // no HREF: the tag goes on unchanged
    state->baseDirectory.length = 0;
    state->basePrefix.length = 0;
    state->baseScheme = -1;
    state->baseActive = 1;

    // The value's extent: to its closing quote, or to the first separator.
    const long valueStart = value - tag->data;
    const char* tagEnd = tag->data + tag->length;
    const char* valueEnd = value;
    if (quote != 0) {
        const char q = quote == 2 ? '"' : '\'';
        while (valueEnd < tagEnd && *valueEnd != q && *valueEnd != '>') ++valueEnd;
    } else {
        while (valueEnd < tagEnd && isHTMLws(static_cast<unsigned char>(*valueEnd), 0) == 0) ++valueEnd;
    }
    const char* u = value;
    while (u < valueEnd && isHTMLws(static_cast<unsigned char>(*u), 0) != 0) ++u;
    if (u >= valueEnd) {
        endBase(state);
        return;
    }
    const unsigned long ulen = static_cast<unsigned long>(valueEnd - u);

    bool hasPath = true;
    int listed = -1;
    unsigned long s = 0;
    if (ulen >= 7 && ascii_nequal(u, "http://", 7)) {
        state->baseScheme = HTML_SCHEME_HTTP;
        s = 7;
    } else if (ulen >= 8 && ascii_nequal(u, "https://", 8)) {
        state->baseScheme = HTML_SCHEME_HTTPS;
        s = 8;
    }
    if (s != 0) {
        if (s < ulen && u[s] == '/') {
            endBase(state);
            return;
        }
        const char* slash = findSlash(u + s, valueEnd);
        const char* serverEnd = slash != nullptr ? slash : valueEnd;
        hasPath = slash != nullptr;
        char* prefix = nullptr;
        int matched = 0;
        if (jct_remap_url(state->junction, u + s, static_cast<int>(serverEnd - (u + s)), state->baseScheme, &prefix,
                          &matched)) {
            setText(&state->basePrefix, prefix, std::strlen(prefix));
        } else {
            setText(&state->basePrefix, u, static_cast<uint64_t>(serverEnd - u));
        }
        std::free(prefix);
    } else if ((listed = html_filter_scheme_match(u, ulen)) >= 0) {
        const unsigned long n = static_cast<unsigned long>(html_filter_scheme(listed)->length);
        if (ulen - n < 2 || u[n] != '/' || u[n + 1] != '/') {
            endBase(state);
            return;
        }
        state->baseScheme = HTML_SCHEME_LISTED + listed;
        const char* slash = findSlash(u + n + 2, valueEnd);
        hasPath = slash != nullptr;
        setText(&state->basePrefix, u, static_cast<uint64_t>((slash != nullptr ? slash : valueEnd) - u));
    } else if (state->advanced != 0) {
        // Only an absolute base counts here: a relative BASE href is ignored.
        const char* sep = nullptr;
        for (const char* c = u; valueEnd - c >= 4; ++c) {
            if (std::memcmp(c, "://", 3) == 0) {
                sep = c;
                break;
            }
        }
        if (sep == nullptr) {
            endBase(state);
            return;
        }
        const char* slash = findSlash(sep + 3, valueEnd);
        hasPath = slash != nullptr;
        setText(&state->basePrefix, u, static_cast<uint64_t>((slash != nullptr ? slash : valueEnd) - u));
    } else {
        const char* slash = findSlash(u, valueEnd);
        hasPath = slash != nullptr;
        setText(&state->basePrefix, u, static_cast<uint64_t>((slash != nullptr ? slash : valueEnd) - u));
    }

    // The directory: the whole value, an http(s) one in the client's space.
    setText(&state->baseDirectory, u, ulen);
    int mapped = 0;
    if (state->baseScheme == HTML_SCHEME_HTTP || state->baseScheme == HTML_SCHEME_HTTPS) {
        unsigned long ignored = 0;
        mapped = state->advanced != 0 ? zattempt_remap(&state->baseDirectory, state, 0, 1, 0, -1, &ignored)
                                      : zattempt_remap(&state->baseDirectory, state, 0, 1, 0, &ignored);
    }
    expbuf_s_t* dir = &state->baseDirectory;
    if (!hasPath) {
        expbuf_append(dir, "/", 1);
    } else if (!(dir->length > 0 && dir->data[dir->length - 1] == '/') &&
               !(kxcfg.server_preserve_base_href != 0 && kxcfg.server_preserve_base_href2 != 0)) {
        const char* last = dir->length > 0 ? static_cast<const char*>(memrchr(dir->data, '/', dir->length)) : nullptr;
        if (last == nullptr) {
            endBase(state);
            return;
        }
        dir->length = static_cast<uint64_t>(last - dir->data + 1);
    }

    // The attribute's name before the "=" must be the token HREF.
    long nameEnd = valueStart - (quote != 0 ? 1 : 0);
    while (nameEnd > 1 && isHTMLws(static_cast<unsigned char>(tag->data[nameEnd - 1]), 1) != 0) --nameEnd;
    const long nameStart = nameEnd - 4;
    if (nameStart < 1 || !ascii_nequal(tag->data + nameStart, "HREF", 4) ||
        isHTMLws(static_cast<unsigned char>(tag->data[nameStart - 1]), 1) == 0) {
        endBase(state);
        return;
    }
    // Where the value ends in the tag: after its closing quote.
    long afterValue = valueEnd - tag->data;
    if (quote != 0 && afterValue < static_cast<long>(tag->length) &&
        tag->data[afterValue] == (quote == 2 ? '"' : '\'')) {
        ++afterValue;
    }
    if (kxcfg.server_preserve_base_href == 0) {
        expbuf_replace(tag, tag->data + nameStart, static_cast<uint64_t>(afterValue - nameStart), "", 0);
        return;
    }
    if (mapped == 0) return;
    // The base is kept, as a URL of the proxy: it starts after "HREF=".
    const char* equals = static_cast<const char*>(std::memchr(tag->data + nameStart + 4, '=',
                                                              static_cast<size_t>(valueStart - nameStart - 4)));
    if (equals == nullptr) return;
    std::string replacement = "\"";
    if (kxcfg.script_filtering_rewrite_absolute_with_absolute == 0) {
        const char* absolute = state->absolutePrefix != nullptr ? state->absolutePrefix : "";
        if (state->advanced != 0) {
            char* safe = EncodedUrl::basicEncode(absolute);
            replacement += safe;
            EncodedUrl::freeEncoded(safe, absolute);
        } else {
            replacement += absolute;
        }
    }
    replacement += text(*dir);
    replacement += "\"";
    const long from = equals + 1 - tag->data;
    expbuf_replace(tag, tag->data + from, static_cast<uint64_t>(afterValue - from), replacement.data(),
                   replacement.size());
}

}  // namespace html_filter
