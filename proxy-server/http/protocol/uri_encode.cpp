// URI splitting and the percent-encoders. Each encoder differs only in the
// bytes it lets through; the escape is always "%" and two upper-case hex
// digits, and the output buffer has room for every byte escaped.
#include "http/uri_encode.h"

#include <cstdlib>
#include <cstring>

#include "http/url_settings.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline void putEscape(unsigned char c, char*& out) {
    *out++ = '%';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 0x0F];
}

inline bool isAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isVisible(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

// Encodes every byte for which keep() is false.
template <typename Keep>
char* encodeWith(const char* text, Keep keep) {
    char* buffer = uri_get_buf(text);
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (keep(c)) {
            *out++ = static_cast<char>(c);
        } else {
            putEscape(c, out);
        }
    }
    *out = '\0';
    return buffer;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != *prefix) return false;
    }
    return true;
}

}  // namespace

bool uri_is_partial(const char* uri) {
    if (uri == nullptr) return true;
    for (const char* p = uri; *p != '\0'; ++p) {
        if (*p == ':') return false;
        if (*p == '/') return true;
    }
    return true;
}

char* str_span_dup(const char* start, const char* end) {
    const auto length = static_cast<std::size_t>(end - start);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, start, length);
    copy[length] = '\0';
    return copy;
}

bool uri_explode(const char* uri, bool* isFull, bool* isHttp, char** host, std::uint16_t* port,
                 char** path) {
    URL_TRACE(8, "uri_explode in: [%s]", uri);
    *host = nullptr;
    *path = nullptr;
    const char* rest;
    if (startsWithNoCase(uri, "http://")) {
        *isFull = true;
        *isHttp = true;
        *port = 80;
        rest = uri + 7;
    } else if (startsWithNoCase(uri, "https://")) {
        *isFull = true;
        *isHttp = false;
        *port = 443;
        rest = uri + 8;
    } else {
        *isFull = false;
        if (*uri == '\0') {
            URL_TRACE(9, "path is NULL");
            return false;
        }
        *path = strdup(uri);
        URL_TRACE(8, "uri_explode out: partial");
        return *path != nullptr;
    }
    const char* slash = strchr(rest, '/');
    if (slash == nullptr) {
        URL_TRACE(9, "No trailing slash.");
        return false;
    }
    const char* colon = static_cast<const char*>(memchr(rest, ':', static_cast<std::size_t>(slash - rest)));
    const char* hostEnd = slash;
    if (colon != nullptr) {
        hostEnd = colon;
        unsigned long value = 0;
        const char* d = colon + 1;
        for (; d < slash && *d >= '0' && *d <= '9' && value <= 65535; ++d) value = value * 10 + static_cast<unsigned long>(*d - '0');
        if (d == colon + 1 || d != slash || value < 1 || value > 65535) {
            URL_TRACE(9, "Bad port in URI");
            return false;
        }
        *port = static_cast<std::uint16_t>(value);
    }
    if (hostEnd == rest) {
        URL_TRACE(9, "hostname is NULL");
        return false;
    }
    *host = str_span_dup(rest, hostEnd);
    *path = strdup(slash);
    if (*host == nullptr || *path == nullptr) {
        free(*host);
        free(*path);
        *host = *path = nullptr;
        return false;
    }
    URL_TRACE(8, "uri_explode out: host [%s] port %u path [%s]", *host, static_cast<unsigned>(*port), *path);
    return true;
}

char* uri_get_buf(const char* text) {
    if (text == nullptr) return nullptr;
    return static_cast<char*>(malloc(3 * strlen(text) + 1));
}

char* uri_encode_header(const char* text) {
    return encodeWith(text, [](unsigned char c) { return isVisible(c) && c != '%'; });
}

char* uri_encode_link_location(const char* text) {
    return encodeWith(text, isVisible);
}

char* uri_encode_link_query(const char* text) {
    return encodeWith(text, [](unsigned char c) { return c != ' ' && c != '\t'; });
}

char* uri_encode_query(const char* text, bool blankAsPlus) {
    const bool keepAt = !url_coding_settings().uriEncodeAllFssoArgs;
    char* buffer = uri_get_buf(text);
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (isAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_' || (c == '@' && keepAt)) {
            *out++ = static_cast<char>(c);
        } else if (c == ' ' && blankAsPlus) {
            *out++ = '+';
        } else {
            putEscape(c, out);
        }
    }
    *out = '\0';
    return buffer;
}

char* uri_encode_redirect_query(const char* text) {
    return uri_encode_query(text, false);
}

char* uri_encode_form_arg(const char* text) {
    return uri_encode_query(text, true);
}

char* uri_encode_RCF2068_location(const char* text) {
    return encodeWith(text, [](unsigned char c) {
        if (isAlnum(c)) return true;
        return c != '\0' && strchr("!#$&'*+-.^_`|~", c) != nullptr;
    });
}

char* uri_encode_string(const char* text, char extra) {
    char* buffer = uri_get_buf(text);
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '%' && p[1] == '%') {
            // An escaped percent sign is already in its final form.
            *out++ = '%';
            *out++ = '%';
            ++p;
        } else if (isVisible(c) && c != '"' && c != '#' && c != '%' && c != '&' &&
                   !(c >= ':' && c <= '@') && c != '\\' && (extra == 0 || c != static_cast<unsigned char>(extra))) {
            *out++ = static_cast<char>(c);
        } else {
            putEscape(c, out);
        }
    }
    *out = '\0';
    return buffer;
}

char* uri_encode_location(const char* text) {
    return uri_encode_string(text, 0);
}

char* uri_encode_rdn(const char* text) {
    return uri_encode_string(text, '/');
}
