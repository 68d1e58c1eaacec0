// The shared comparator and hasher instances of the plug-in strings. The
// case-insensitive ones fetch the calling thread's locale and code page on
// every call.
#include "zkn/zkn_string_compare.h"

#include <ctype.h>
#include <string.h>
#include <wchar.h>

#include "kv/zkn_svc_support.h"
#include "nqe/nqe.h"

const ZKNStringComparator zkn_strcmp;
const ZKNICaseStringComparator zkn_icase_strcmp;
const ZKNLCPICaseStringComparator zkn_lcp_icase_strcmp;
const ZKNWStringComparator zkn_unichar_t_strcmp;
const ZKNWICaseStringComparator zkn_unichar_t_icase_strcmp;
const ZKNSysWStringComparator zkn_wchar_t_strcmp;
const ZKNBinaryComparator zkn_memcmp;

const ZKNStringHasher zkn_string_hasher;
const ZKNWStringHasher zkn_unichar_t_hasher;
const ZKNSysWStringHasher zkn_wchar_t_hasher;
const ZKNBinaryHasher zkn_binary_hasher;
const ZKNICaseStringHasher zkn_icase_string_hasher;
const ZKNLCPICaseStringHasher zkn_lcp_icase_string_hasher;

int ZKNStringComparator::compare(const char* a, const char* b, size_t n) const {
    return strncmp(a, b, n);
}

int ZKNICaseStringComparator::compare(const char* a, const char* b, size_t n) const {
    return nqe_strnicmp(zknsvc_get_utf8_code_page(), zknsvc_get_locale(), a, b, n);
}

int ZKNLCPICaseStringComparator::compare(const char* a, const char* b, size_t n) const {
    return nqe_strnicmp(zknsvc_get_local_code_page(), zknsvc_get_locale(), a, b, n);
}

int ZKNWStringComparator::compare(const unsigned short* a, const unsigned short* b,
                                  size_t n) const {
    return nqe_wcsncmp(a, b, n);
}

int ZKNWICaseStringComparator::compare(const unsigned short* a, const unsigned short* b,
                                       size_t n) const {
    return nqe_wcsnicmp(zknsvc_get_locale(), a, b, n);
}

int ZKNSysWStringComparator::compare(const wchar_t* a, const wchar_t* b, size_t n) const {
    return wcsncmp(a, b, n);
}

int ZKNBinaryComparator::compare(const unsigned char* a, const unsigned char* b,
                                 size_t n) const {
    return memcmp(a, b, n);
}

namespace {

// Bytes below 0x80 enter lowered; a multibyte character is decoded in the
// code set and enters as its lowered 16-bit unit. Undecodable text ends the
// hash with the value so far.
uint32_t icase_hash(const nqe_cs_t* cs, const char* data, size_t n) {
    const nqe_loc_t* loc = zknsvc_get_locale();
    uint32_t h = 5381;
    size_t i = 0;
    while (i < n) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x80) {
            h = (h * 33) ^ static_cast<uint32_t>(tolower(byte));
            ++i;
            continue;
        }
        nqe_unit_t unit = 0;
        int used = nqe_mbtowc(cs, &unit, data + i, n - i);
        if (used <= 0) break;
        h = (h * 33) ^ nqe_towlower(loc, unit);
        i += static_cast<size_t>(used);
    }
    return h;
}

}  // namespace

uint32_t ZKNICaseStringHasher::hash(const char* data, size_t n) const {
    return icase_hash(zknsvc_get_utf8_code_page(), data, n);
}

uint32_t ZKNLCPICaseStringHasher::hash(const char* data, size_t n) const {
    return icase_hash(zknsvc_get_local_code_page(), data, n);
}

int zkn_format_key_index(const char* keys, char letter, bool utf8) {
    if (letter == '\0') return -1;
    const nqe_cs_t* cs = utf8 ? zknsvc_get_utf8_code_page() : zknsvc_get_local_code_page();
    const char* found = cs != nullptr ? nqe_strchr(cs, keys, letter) : strchr(keys, letter);
    return found != nullptr ? static_cast<int>(found - keys) : -1;
}
