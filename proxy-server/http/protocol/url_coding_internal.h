// Small helpers shared by the URL decoders.
#ifndef HTTP_PROTOCOL_URL_CODING_INTERNAL_H
#define HTTP_PROTOCOL_URL_CODING_INTERNAL_H

#include <cstddef>

namespace urlcoding {

// The value of a hex digit, or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of two hex digits at p (both must be present), or -1.
inline int hexPair(const char* p) {
    int hi = hexValue(p[0]);
    if (hi < 0) return -1;
    int lo = hexValue(p[1]);
    if (lo < 0) return -1;
    return hi * 16 + lo;
}

// The value of four hex digits at p (all must be present), or -1.
inline long hexQuad(const char* p) {
    int hi = hexPair(p);
    if (hi < 0) return -1;
    int lo = hexPair(p + 2);
    if (lo < 0) return -1;
    return hi * 256L + lo;
}

// Whether at least n bytes (none of them the terminating zero) follow p.
inline bool haveBytes(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\0') return false;
    }
    return true;
}

}  // namespace urlcoding

#endif
