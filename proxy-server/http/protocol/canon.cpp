// The canonical form of a request path: scheme and authority dropped, ".",
// ".." and repeated separators resolved, every remaining byte kept in the
// encoding it came in. Escapes are decoded only to recognise "/" and ".",
// so that an encoded or aliased separator counts as what it stands for.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "http/url_decode.h"
#include "http/url_settings.h"
#include "url_coding_internal.h"

using urlcoding::haveBytes;
using urlcoding::hexPair;

namespace {

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != *prefix) return false;
    }
    return true;
}

void setElement(decoded_t& e, unsigned char character, const char* source, int length) {
    e.character = character;
    memcpy(e.source, source, static_cast<std::size_t>(length));
    e.sourceLength = static_cast<short>(length);
}

// Splits text into elements, one per character it stands for; false on a
// malformed escape or an embedded zero byte.
bool decode_partial(const char* text, decoded_t* elements) {
    const bool unalias = url_coding_settings().unaliasDirectoryTraversal;
    const bool doubleByte = url_coding_settings().doubleByteEncoding;
    decoded_t* e = elements;
    const char* p = text;
    while (*p != '\0') {
        int length = 0;
        int row = match_utf8_alias(p, &length);
        if (row < 2) {
            setElement(*e++, row == 0 ? '.' : '/', p, length);
            p += length;
            continue;
        }
        length = decode_htmlascii(p, e);
        if (length > 0) {
            ++e;
            p += length;
            continue;
        }
        if (*p != '%') {
            setElement(*e++, static_cast<unsigned char>(*p), p, 1);
            ++p;
            continue;
        }
        if (p[1] == '%') {
            setElement(*e++, '%', p, 2);
            p += 2;
            continue;
        }
        int value;
        if (p[1] == 'u' || p[1] == 'U') {
            if (!haveBytes(p + 2, 4)) {
                URL_TRACE(2, "%%uXXXX encoding too short");
                return false;
            }
            if (p[2] == '0' && p[3] == '0') {
                value = hexPair(p + 4);
                if (value < 0) {
                    URL_TRACE(2, "Hex decoding failure");
                    return false;
                }
            } else if (unalias && (p[2] | 0x20) == 'f' && (p[3] | 0x20) == 'f' && p[4] == '0' &&
                       ((p[5] | 0x20) == 'e' || (p[5] | 0x20) == 'f')) {
                value = (p[5] | 0x20) == 'e' ? '.' : '/';
            } else {
                value = '%';
            }
            length = 6;
        } else if (!doubleByte) {
            if (!haveBytes(p + 1, 2)) {
                URL_TRACE(2, "%%xx encoding too short");
                return false;
            }
            value = hexPair(p + 1);
            if (value < 0) {
                URL_TRACE(2, "Hex decoding failure");
                return false;
            }
            length = 3;
        } else {
            if (!haveBytes(p + 1, 5) || p[3] != '%') {
                URL_TRACE(2, "%%xx%%xx encoding too short");
                return false;
            }
            if (p[1] == '0' && p[2] == '0') {
                value = hexPair(p + 4);
                if (value < 0) {
                    URL_TRACE(2, "Hex decoding failure");
                    return false;
                }
            } else {
                value = '%';
            }
            length = 6;
        }
        if (value == 0) {
            URL_TRACE(2, "Embedded NULL byte");
            return false;
        }
        setElement(*e++, static_cast<unsigned char>(value), p, length);
        p += length;
    }
    e->character = 0;
    e->sourceLength = 0;
    return true;
}

}  // namespace

char* canon(const char* url) {
    if (url == nullptr) return nullptr;
    URL_TRACE(4, "canon in: [%s]", url);
    const char* path = url;
    if (startsWithNoCase(url, "http:") || startsWithNoCase(url, "https:")) {
        path = strchr(url, ':') + 1;
        if (path[0] == '/' && path[1] == '/') {
            path += 2;
            while (*path != '\0' && *path != '/') ++path;
        }
    }
    const std::size_t length = strlen(path);
    // One element per byte at most, plus the one that ends the array; the
    // output gets at most one element more (a leading "/").
    std::unique_ptr<decoded_t[]> in(new (std::nothrow) decoded_t[length + 1]);
    std::unique_ptr<decoded_t[]> out(new (std::nothrow) decoded_t[length + 2]);
    if (!in || !out) return nullptr;
    if (!decode_partial(path, in.get())) {
        URL_TRACE(2, "decode_partial failure.");
        return nullptr;
    }
    const decoded_t* e = in.get();
    std::size_t n = 0;
    if (e->character == '/') {
        out[n++] = *e++;
    } else {
        setElement(out[n++], '/', "/", 1);
    }
    while (e->character != 0) {
        if (e->character == '/') {
            ++e;
            continue;
        }
        if (e->character == '.' && e[1].character == '/') {
            ++e;
            continue;
        }
        if (e->character == '.' && e[1].character == '.' &&
            (e[2].character == '/' || e[2].character == 0)) {
            if (n == 1) {
                URL_TRACE(2, "Only '/..', failure");
                return nullptr;
            }
            // Drop the final "/" and the segment before it.
            --n;
            while (n > 1 && out[n - 1].character != '/') --n;
            e += 2;
            continue;
        }
        while (e->character != 0 && e->character != '/') out[n++] = *e++;
        if (e->character == '/') out[n++] = *e++;
    }
    out[n].character = 0;
    out[n].sourceLength = 0;
    char* result = static_cast<char*>(malloc(encoded_len(out.get()) + 1));
    if (result == nullptr) return nullptr;
    encoded_cp(result, out.get());
    URL_TRACE(4, "canon out: [%s]", result);
    return result;
}
