// Escaping of macro values for generated pages.
#include "templates/macro_escape.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "http/uri_encode.h"
#include "http/url_decode.h"

namespace {

void append_percent(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

// A copy of an encoder's result; the encoders return malloc'd text.
std::string take(char* encoded) {
    std::string out = encoded != nullptr ? encoded : "";
    std::free(encoded);
    return out;
}

}  // namespace

std::string entity_encode_macro(const char* text, bool strict) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(std::strlen(text) + 16);
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (strict && (c < 0x20 || c == '"' || c == '\'' || c == ':' || c == '\\' || c == '&')) {
            out += "&#";
            out += std::to_string(c);
            out += ';';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t skip_scheme_host_port(const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    if (strncasecmp(text, "https://", 8) == 0) {
        n = 8;
    } else if (strncasecmp(text, "http://", 7) == 0) {
        n = 7;
    } else {
        return 0;
    }
    while (host_char(text[n])) ++n;
    if (text[n] == ':') ++n;
    return n;
}

std::string quote_html_in_url(const char* text, bool strict) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(std::strlen(text) + 16);
    if (!strict) {
        for (const char* p = text; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '<' || c == '>') {
                append_percent(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }
    const std::size_t skip = skip_scheme_host_port(text);
    if (skip == 0 && text[0] != '/') return "/";
    out.append(text, skip);
    for (const char* p = text + skip; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\'' || c == ':' || c == '<' || c == '>' || c == '\\') {
            append_percent(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quote_url_macro(const char* text, bool strict) {
    if (text == nullptr) return "";
    if (!strict) return take(uri_encode_location(text));
    const std::size_t skip = skip_scheme_host_port(text);
    const char* rest = skip == 0 && text[0] != '/' ? "/" : text + skip;
    std::string encoded = take(uri_encode_location(rest));
    // The location encoder keeps the apostrophe, which would end a
    // single-quoted attribute or script string.
    std::string out;
    out.reserve(encoded.size() + 8);
    for (char c : encoded) {
        if (c == '\'') {
            out += "%27";
        } else {
            out += c;
        }
    }
    return out;
}

void write_macro_value(std::string& out, const char* value, bool checkLcp, bool utf8Enabled) {
    if (value == nullptr) return;
    const std::size_t length = std::strlen(value);
    if (checkLcp) {
        char* utf8 = nullptr;
        std::size_t utf8Length = 0;
        const int kind = is_local_code_page(value, length, &utf8, &utf8Length, 1);
        if (kind == 2 && utf8Enabled && utf8 != nullptr) {
            out.append(utf8, utf8Length);
        } else {
            out.append(value, length);
        }
        std::free(utf8);
        return;
    }
    if (!utf8Enabled) {
        char* local = utf8_to_local(value, length);
        if (local != nullptr) {
            out += local;
            std::free(local);
            return;
        }
    }
    out.append(value, length);
}
