// ASCII-only case folding for protocol tokens (host names, cookie domains,
// header names): the locale must never change how these compare.
#ifndef HTTP_ASCII_CASE_H
#define HTTP_ASCII_CASE_H

#include <cstddef>
#include <string_view>

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The n bytes at a and at b are the same but for the case of ASCII letters
// (a NUL is a byte like any other: both must hold n bytes).
inline bool ascii_nequal(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

#endif
