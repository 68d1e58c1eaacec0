/* Numbers out of plug-in strings: blanks (space, tab), an optional sign,
 * base 0 (prefix decides) or 2 to 36. Errors through errno: EINVAL for a
 * bad base, ERANGE on overflow; no digits consume nothing. */
#ifndef ZKN_NUMBER_H
#define ZKN_NUMBER_H

#include <errno.h>
#include <limits.h>
#include <stdint.h>

namespace zkn_number_detail {

template <class C>
int digit_value(C c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
    return 99;
}

template <class C>
struct Prefix {
    int pos;  // first digit
    int base;
    bool negative;
    bool ok;  // a valid base
};

template <class C>
Prefix<C> read_prefix(const C* s, int len, int base) {
    Prefix<C> p{0, base, false, true};
    while (p.pos < len && (s[p.pos] == ' ' || s[p.pos] == '\t')) ++p.pos;
    if (p.pos < len && (s[p.pos] == '+' || s[p.pos] == '-')) {
        p.negative = s[p.pos] == '-';
        ++p.pos;
    }
    if (base == 0) {
        int left = len - p.pos;
        if (left <= 0) {
            p.base = 10;
        } else if (left == 1) {
            p.base = 10;
        } else if (s[p.pos] == '0' && (s[p.pos + 1] == 'x' || s[p.pos + 1] == 'X')) {
            p.base = 16;
            p.pos += 2;
        } else if (s[p.pos] == '0') {
            p.base = 8;
            p.pos += 1;
        } else {
            p.base = 10;
        }
    } else if (base < 2 || base > 36) {
        p.ok = false;
    }
    return p;
}

}  // namespace zkn_number_detail

template <class S>
int64_t zkn_strtol(const S& text, int32_t* consumed, int base) {
    using namespace zkn_number_detail;
    const auto* s = text.getData();
    int len = text.getLen();
    if (consumed != nullptr) *consumed = 0;
    auto p = read_prefix(s, len, base);
    if (!p.ok) {
        errno = EINVAL;
        return 0;
    }
    const int64_t limit_pos = INT64_MAX / p.base, limit_neg = INT64_MIN / p.base;
    int64_t value = 0;
    bool overflow = false, any = false;
    int i = p.pos;
    for (; i < len; ++i) {
        int d = digit_value(s[i]);
        if (d >= p.base) break;
        any = true;
        if (overflow) continue;
        if (!p.negative) {
            if (value > limit_pos || value * p.base > INT64_MAX - d) {
                overflow = true;
                value = INT64_MAX;
                errno = ERANGE;
            } else {
                value = value * p.base + d;
            }
        } else {
            if (value < limit_neg || value * p.base < INT64_MIN + d) {
                overflow = true;
                value = INT64_MIN;
                errno = ERANGE;
            } else {
                value = value * p.base - d;
            }
        }
    }
    if (consumed != nullptr && any) *consumed = i;
    return any ? value : 0;
}

template <class S>
uint64_t zkn_strtoul(const S& text, int32_t* consumed, int base) {
    using namespace zkn_number_detail;
    const auto* s = text.getData();
    int len = text.getLen();
    if (consumed != nullptr) *consumed = 0;
    auto p = read_prefix(s, len, base);
    if (!p.ok) {
        errno = EINVAL;
        return 0;
    }
    const uint64_t limit = UINT64_MAX / static_cast<uint64_t>(p.base);
    uint64_t value = 0;
    bool overflow = false, any = false;
    int i = p.pos;
    for (; i < len; ++i) {
        int d = digit_value(s[i]);
        if (d >= p.base) break;
        any = true;
        if (overflow) continue;
        uint64_t b = static_cast<uint64_t>(p.base);
        if (value > limit || value * b > UINT64_MAX - static_cast<uint64_t>(d)) {
            overflow = true;
            value = UINT64_MAX;
            errno = ERANGE;
        } else {
            value = value * b + static_cast<uint64_t>(d);
        }
    }
    if (consumed != nullptr && any) *consumed = i;
    if (!any) return 0;
    if (p.negative && value != 0 && !overflow) value = ~value + 1;
    return value;
}

#endif
