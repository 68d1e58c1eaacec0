#include "webcore/wildmat.h"

#include <cstdint>

namespace {

// The value a character has in a class range.
template <typename C>
struct RangeValue;
template <>
struct RangeValue<char> {
    using type = signed char;
};
template <>
struct RangeValue<wchar_t> {
    using type = int32_t;
};
template <>
struct RangeValue<char16_t> {
    using type = uint16_t;
};

template <typename C>
int wildmat_any(const C* text, const C* pattern) {
    if (text == nullptr || pattern == nullptr) return 0;
    if (pattern[0] == C('*') && pattern[1] == C('\0')) return 1;
    return DoMatch(text, pattern) == 1;
}

}  // namespace

template <typename C>
int DoMatch(const C* text, const C* p) {
    using V = typename RangeValue<C>::type;
    for (; *p != C('\0'); ++text, ++p) {
        if (*text == C('\0') && *p != C('*')) return -1;
        switch (*p) {
            case C('?'):
                continue;
            case C('*'): {
                while (*++p == C('*')) {
                }
                if (*p == C('\0')) return 1;
                for (; *text != C('\0'); ++text) {
                    int matched = DoMatch(text, p);
                    if (matched != 0) return matched;
                }
                return -1;
            }
            case C('['): {
                const bool reverse = p[1] == C('^');
                if (reverse) ++p;
                bool matched = false;
                if (p[1] == C(']') || p[1] == C('-')) {
                    if (*++p == *text) matched = true;
                }
                C last = *p;
                while (*++p != C('\0') && *p != C(']')) {
                    if (*p == C('-') && p[1] != C(']') && p[1] != C('\0')) {
                        ++p;
                        const V t = static_cast<V>(*text);
                        if (t >= static_cast<V>(last) && t <= static_cast<V>(*p)) matched = true;
                    } else if (*p == *text) {
                        matched = true;
                    }
                    last = *p;
                }
                if (matched == reverse) return 0;
                // A class left open runs to the end of the pattern.
                if (*p == C('\0')) return text[1] == C('\0');
                continue;
            }
            case C('\\'):
                // A "\" at the very end of the pattern stands for itself.
                if (p[1] != C('\0')) ++p;
                [[fallthrough]];
            default:
                if (*text != *p) return 0;
                continue;
        }
    }
    return *text == C('\0');
}

template int DoMatch<char>(const char*, const char*);
template int DoMatch<wchar_t>(const wchar_t*, const wchar_t*);
template int DoMatch<char16_t>(const char16_t*, const char16_t*);

extern "C" {

int wildmat(const char* text, const char* pattern) {
    return wildmat_any(text, pattern);
}
int wildmat_w(const wchar_t* text, const wchar_t* pattern) {
    return wildmat_any(text, pattern);
}
int wildmat_u(const char16_t* text, const char16_t* pattern) {
    return wildmat_any(text, pattern);
}

}  // extern "C"
