/*
 * Two escapers for two places in a page: htmlEscape() for content and quoted attributes,
 * scriptStringEscape() for a script string inside an attribute. Both go through the text byte by
 * byte and leave other UTF-8 sequences as they are.
 */
#include "signon_html.h"

#include <cstdio>

namespace signon {

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string scriptStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char hex[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A list of what may pass, so an ASCII character not named here is escaped by default.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == ' ' || c == '_' || c == '-' || c == '.' || c == ',' || c == ':' || c == '@' ||
                           c == '/' || c == '+' || c == '=' || c == '*' || c == '!' || c == '?' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            // A quote becomes \x27. Four characters and the closing zero fit the buffer.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line inside older script engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // Skips the rest of the three-byte sequence, e2 80 a8 or e2 80 a9, which the escape
            // has replaced.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace signon
