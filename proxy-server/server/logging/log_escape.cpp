// Escaping of client-supplied values in log records: see log_escape.h.
#include "server/logging/log_escape.h"

#include <cstring>

namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void kx_log_escape_append(std::string& out, const char* value, std::size_t length) {
    if (value == nullptr) return;
    static const char kDigits[] = "0123456789abcdef";
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (!control(c)) continue;
        out.append(value + start, i - start);
        const char escaped[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
        out.append(escaped, sizeof escaped);
        start = i + 1;
    }
    out.append(value + start, length - start);
}

void kx_log_escape_append(std::string& out, const char* text) {
    if (text != nullptr) kx_log_escape_append(out, text, std::strlen(text));
}

std::string kx_log_escaped(const char* text) {
    std::string out;
    kx_log_escape_append(out, text);
    return out;
}
