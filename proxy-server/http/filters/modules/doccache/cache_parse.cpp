#include "http/filters/cache_parse.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

char* copy_of(const char* text, size_t length) {
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

}  // namespace

char* cache_filter_get_next_arg(char separator, const char* text, const char** rest) {
    if (rest != nullptr) *rest = nullptr;
    if (text == nullptr) return nullptr;
    while (blank(*text)) ++text;
    const char* end = std::strchr(text, separator);
    if (end == nullptr) return copy_of(text, std::strlen(text));
    if (end != text && rest != nullptr) *rest = end + 1;
    return copy_of(text, static_cast<size_t>(end - text));
}

void cache_filter_parse_arg(char* token, char** name, char** value) {
    *name = nullptr;
    *value = nullptr;
    if (token == nullptr) return;
    while (space(*token)) ++token;
    *name = token;
    char* equals = std::strchr(token, '=');
    char* nameEnd = equals != nullptr ? equals : token + std::strlen(token);
    while (nameEnd > token && space(nameEnd[-1])) --nameEnd;
    if (equals == nullptr) {
        *nameEnd = '\0';
        return;
    }
    char* v = equals + 1;
    *nameEnd = '\0';
    while (space(*v)) ++v;
    *value = v;
}

uint64_t cache_filter_get_ulong(const char* text, bool* ok) {
    *ok = false;
    if (text == nullptr) return 0;
    while (blank(*text)) ++text;
    // A minus sign before the digits stops here as no digit.
    if (!digit(*text)) return 0;
    uint64_t value = 0;
    // Nineteen digits always fit: only a longer number is checked digit
    // by digit for the end of the range.
    for (int plain = 0; plain < 19 && digit(*text); ++plain, ++text) value = value * 10 + static_cast<uint64_t>(*text - '0');
    for (; digit(*text); ++text) {
        const uint64_t d = static_cast<uint64_t>(*text - '0');
        if (value > (UINT64_MAX - d) / 10) return 0;
        value = value * 10 + d;
    }
    // One after them refuses the number as well ("1-2"); every answer's
    // length comes here, nearly always with nothing after its digits, so
    // only that rest is searched.
    if (*text != '\0' && std::strchr(text, '-') != nullptr) return 0;
    *ok = true;
    return value;
}

int32_t cache_filter_get_uint(const char* text) {
    if (text == nullptr) return -1;
    while (blank(*text)) ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    if (!digit(*text)) return -1;
    int64_t value = 0;
    for (; digit(*text); ++text) {
        // Values past the 32-bit range count as its end, never wrap.
        if (value <= INT32_MAX) value = value * 10 + (*text - '0');
    }
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

int line_split(char* text, char separator, char** fields, int maximum) {
    if (text == nullptr) return 0;
    int count = 0;
    char* p = text;
    for (;;) {
        while (*p == separator) *p++ = '\0';
        if (*p == '\0') return count;
        if (count == maximum) return -1;
        fields[count++] = p;
        while (*p != '\0' && *p != separator) ++p;
    }
}
