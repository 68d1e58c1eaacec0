// Small text helpers the cookie classes and sets share.
#ifndef ZKN_COOKIE_TEXT_H
#define ZKN_COOKIE_TEXT_H

#include "zkn/zkn_cookie.h"
#include "zkn/zkn_http_parser.h"

inline int zkn_cookie_decimal_digits(unsigned value) {
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// Skips linear white space from the position (the mark goes there first, so
// that a line break without blanks after it is left alone).
inline void zkn_cookie_skip_white(ZKNBufferCursor& c) {
    c.setMark();
    ZKNHTTPParser::wasteWhiteSpace(c);
}

// The name, value, Path and Domain of a cookie, each when present: what a
// set copies.
struct ZKNCookieParts {
    explicit ZKNCookieParts(ZKNCookie& from) {
        from.getName(&name);
        if (from.getValue(&value) != 0) value.set("", 0);
        has_path = from.getPath(&path) == 0;
        has_domain = from.getDomain(&domain) == 0;
    }
    const ZKNStringRefT<char>* pathOrNull() const { return has_path ? &path : nullptr; }
    const ZKNStringRefT<char>* domainOrNull() const { return has_domain ? &domain : nullptr; }

    ZKNStringRef name;
    ZKNStringRefT<char> value, path, domain;
    bool has_path, has_domain;
};

#endif
