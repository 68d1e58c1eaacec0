// Quoting of token texts: a backslash before "$", "%" and ":" keeps them
// from being read as separators.
#include <cstring>

#include "ruvo_internal.h"

extern "C" {

char* ruvoQuoteString(const char* text) {
    if (text == nullptr) return nullptr;
    std::string out;
    out.reserve(std::strlen(text) + 8);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '$' || *p == '%' || *p == ':') out.push_back('\\');
        out.push_back(*p);
    }
    return ruvo::copyOut(out);
}

const char* ruvoQuotedStrchr(const char* text, int c) {
    if (text == nullptr) return nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') return nullptr;
            ++p;
            continue;
        }
        if (*p == static_cast<char>(c)) return p;
    }
    return nullptr;
}

}  // extern "C"

namespace ruvo {

std::string signedPart(const std::string& text) {
    const char* p = ruvoQuotedStrchr(text.c_str(), '%');
    return p == nullptr ? text : text.substr(0, static_cast<std::size_t>(p - text.c_str()));
}

}  // namespace ruvo
