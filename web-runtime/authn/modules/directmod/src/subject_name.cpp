// The user name in a certificate subject.
#include <strings.h>

#include <cctype>

#include "xauthn/directmod.h"

namespace directmod {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

}  // namespace

std::string unescapeDn(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size() || hexDigit(text[i + 1]) < 0) {
            out += text[i];
            continue;
        }
        int value = hexDigit(text[i + 1]);
        if (i + 2 < text.size() && hexDigit(text[i + 2]) >= 0) value = value * 16 + hexDigit(text[i + 2]);
        out += static_cast<char>(value);
        i += i + 2 < text.size() ? 2 : 1;
    }
    return out;
}

std::optional<std::string> firstCommonName(const std::string& subject) {
    size_t start = 0;
    while (start <= subject.size()) {
        // The RDN ends at an unescaped "," (or "+" of a multi-valued RDN).
        size_t end = start;
        while (end < subject.size() && subject[end] != ',' && subject[end] != '+') end += subject[end] == '\\' ? 2 : 1;
        if (end > subject.size()) end = subject.size();
        const std::string rdn = subject.substr(start, end - start);
        const size_t eq = rdn.find('=');
        if (eq != std::string::npos && strcasecmp(trim(rdn.substr(0, eq)).c_str(), "cn") == 0) {
            const std::string value = trim(rdn.substr(eq + 1));
            const std::string plain = unescapeDn(value);
            if (plain.find(',') != std::string::npos || value.empty()) return std::nullopt;
            return plain;
        }
        if (end >= subject.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace directmod
