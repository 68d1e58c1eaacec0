#include "webcore/kvw_mbstring.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace {

// Length of the character at p (at least 1): an invalid or truncated
// sequence counts as a single byte.
size_t char_len(const char* p, mbstate_t* st) {
    size_t n = mbrlen(p, MB_CUR_MAX, st);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        memset(st, 0, sizeof *st);
        return 1;
    }
    return n == 0 ? 1 : n;
}

}  // namespace

extern "C" {

char* kvw_mb_strchr(const char* text, int ch) {
    if (text == nullptr) return nullptr;
    const char c = static_cast<char>(ch);
    mbstate_t st{};
    const char* p = text;
    for (;;) {
        size_t n = (*p == '\0') ? 1 : char_len(p, &st);
        if (n == 1 && *p == c) return const_cast<char*>(p);
        if (*p == '\0') return nullptr;
        p += n;
    }
}

char* kvw_mb_strrchr(const char* text, int ch) {
    if (text == nullptr) return nullptr;
    const char c = static_cast<char>(ch);
    const char* last = nullptr;
    mbstate_t st{};
    const char* p = text;
    for (;;) {
        size_t n = (*p == '\0') ? 1 : char_len(p, &st);
        if (n == 1 && *p == c) last = p;
        if (*p == '\0') break;
        p += n;
    }
    return const_cast<char*>(last);
}

long kvw_mbs_strlen(const char* text) {
    if (text == nullptr) return -1;
    mbstate_t st{};
    long count = 0;
    for (const char* p = text; *p != '\0'; ++count) {
        size_t n = mbrlen(p, MB_CUR_MAX, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
        p += n;
    }
    return count;
}

int kvw_mbs_checkascii(const char* text, const char* allowed) {
    if (text == nullptr) return 0;
    if (allowed == nullptr) allowed = "";
    mbstate_t st{};
    for (const char* p = text; *p != '\0';) {
        size_t n = mbrlen(p, MB_CUR_MAX, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            memset(&st, 0, sizeof st);
            ++p;
            continue;
        }
        if (n != 1 || strchr(allowed, *p) == nullptr) return 0;
        ++p;
    }
    return 1;
}

int kvw_mbs_isdigit(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    mbstate_t st{};
    return mbrlen(text, MB_CUR_MAX, &st) == 1 && isdigit(static_cast<unsigned char>(*text));
}

char* kvw_mb_stristr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    if (*pattern == '\0') return const_cast<char*>(text);
    const size_t plen = strlen(pattern);
    // Bytes left in the text; the search stops when fewer than the pattern's.
    size_t left = strlen(text);
    if (MB_CUR_MAX == 1) {
        for (const char* t = text; left >= plen; ++t, --left) {
            size_t i = 0;
            while (i < plen && toupper(static_cast<unsigned char>(t[i])) ==
                                   toupper(static_cast<unsigned char>(pattern[i])))
                ++i;
            if (i == plen) return const_cast<char*>(t);
        }
        return nullptr;
    }
    // Multibyte locale: compare whole characters, upper-cased as wide
    // characters, starting at each character boundary of the text.
    mbstate_t tst{};
    for (const char* t = text; left >= plen;) {
        mbstate_t a{}, b{};
        const char* tp = t;
        const char* pp = pattern;
        bool match = true;
        while (*pp != '\0') {
            wchar_t wt, wp;
            size_t nt = mbrtowc(&wt, tp, MB_CUR_MAX, &a);
            size_t np = mbrtowc(&wp, pp, MB_CUR_MAX, &b);
            if (np == static_cast<size_t>(-1) || np == static_cast<size_t>(-2)) return nullptr;
            if (nt == static_cast<size_t>(-1) || nt == static_cast<size_t>(-2)) return nullptr;
            if (nt == 0 || towupper(static_cast<wint_t>(wt)) != towupper(static_cast<wint_t>(wp))) {
                match = false;
                break;
            }
            tp += nt;
            pp += np;
        }
        if (match) return const_cast<char*>(t);
        size_t n = mbrlen(t, MB_CUR_MAX, &tst);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return nullptr;
        t += n;
        left -= n;
    }
    return nullptr;
}

}  // extern "C"
