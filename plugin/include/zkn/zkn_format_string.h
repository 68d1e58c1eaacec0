/* Message texts with lettered inserts: "%b" is replaced by the insert whose
 * letter is b in keys; any other letter after '%' is copied without the '%'
 * (so "%%" gives "%"); a '%' that ends the format stays. */
#ifndef ZKN_FORMAT_STRING_H
#define ZKN_FORMAT_STRING_H

#include "zkn/zkn_strings.h"

/* Where a key letter sits in keys (searched in UTF-8 or the thread's local
 * code page); -1 when absent. */
int zkn_format_key_index(const char* keys, char letter, bool utf8);

template <class Insert>
bool zkn_generic_format_string(const ZKNStringRefT<char>& format, const char* keys,
                               const Insert* inserts, ZKNStringT<char>& out, bool utf8) {
    out.clear();
    const char* text = format.getNullTermData();
    if (text == nullptr) return false;
    int len = format.getLen();
    int i = 0;
    while (i < len) {
        int start = i;
        while (i < len && text[i] != '%') ++i;
        if (!out.append(text + start, i - start)) return false;
        if (i >= len) break;
        if (i + 1 >= len) return out.append("%", 1) != 0;
        char letter = text[i + 1];
        int index = keys != nullptr ? zkn_format_key_index(keys, letter, utf8) : -1;
        if (index >= 0) {
            const auto& insert = inserts[index];
            if (insert.getData() != nullptr && !out.append(insert.getData(), insert.getLen()))
                return false;
        } else if (!out.append(&letter, 1)) {
            return false;
        }
        i += 2;
    }
    return true;
}

inline bool zkn_format_string(const ZKNStringRef& format, const char* keys,
                              const ZKNStringRef* inserts, ZKNString& out) {
    return zkn_generic_format_string(format, keys, inserts, out, true);
}

inline bool zkn_format_lcp_string(const ZKNLCPStringRef& format, const char* keys,
                                  const ZKNLCPStringRef* inserts, ZKNLCPString& out) {
    return zkn_generic_format_string(format, keys, inserts, out, false);
}

#endif
