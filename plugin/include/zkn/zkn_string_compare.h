/* Comparators and hashers carried by every plug-in string, one class per
 * character type, and their shared instances. */
#ifndef ZKN_STRING_COMPARE_H
#define ZKN_STRING_COMPARE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

template <class C>
class ZKNStringComparatorT {
public:
    virtual ~ZKNStringComparatorT() = default;
    /* Compares at most n characters: negative, 0 or positive. */
    virtual int compare(const C* a, const C* b, size_t n) const = 0;
};

/* The value a character enters the common hash with: sign-extended for
 * char, unsigned for the other types. */
inline uint32_t zkn_hash_value(char c) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}
inline uint32_t zkn_hash_value(unsigned char c) { return c; }
inline uint32_t zkn_hash_value(unsigned short c) { return c; }
inline uint32_t zkn_hash_value(wchar_t c) { return static_cast<uint32_t>(c); }

template <class C>
class ZKNStringHasherT {
public:
    virtual ~ZKNStringHasherT() = default;
    /* The common hash: h = h * 33 xor c from 5381. */
    virtual uint32_t hash(const C* data, size_t n) const {
        uint32_t h = 5381;
        for (size_t i = 0; i < n; ++i) h = (h * 33) ^ zkn_hash_value(data[i]);
        return h;
    }
};

class ZKNStringComparator : public ZKNStringComparatorT<char> {
public:
    int compare(const char* a, const char* b, size_t n) const override;
};
class ZKNICaseStringComparator : public ZKNStringComparatorT<char> {
public:
    int compare(const char* a, const char* b, size_t n) const override;
};
class ZKNLCPICaseStringComparator : public ZKNStringComparatorT<char> {
public:
    int compare(const char* a, const char* b, size_t n) const override;
};
class ZKNWStringComparator : public ZKNStringComparatorT<unsigned short> {
public:
    int compare(const unsigned short* a, const unsigned short* b, size_t n) const override;
};
class ZKNWICaseStringComparator : public ZKNStringComparatorT<unsigned short> {
public:
    int compare(const unsigned short* a, const unsigned short* b, size_t n) const override;
};
class ZKNSysWStringComparator : public ZKNStringComparatorT<wchar_t> {
public:
    int compare(const wchar_t* a, const wchar_t* b, size_t n) const override;
};
class ZKNBinaryComparator : public ZKNStringComparatorT<unsigned char> {
public:
    int compare(const unsigned char* a, const unsigned char* b, size_t n) const override;
};

class ZKNStringHasher : public ZKNStringHasherT<char> {};
class ZKNWStringHasher : public ZKNStringHasherT<unsigned short> {};
class ZKNSysWStringHasher : public ZKNStringHasherT<wchar_t> {};
class ZKNBinaryHasher : public ZKNStringHasherT<unsigned char> {};
class ZKNICaseStringHasher : public ZKNStringHasherT<char> {
public:
    uint32_t hash(const char* data, size_t n) const override;
};
class ZKNLCPICaseStringHasher : public ZKNStringHasherT<char> {
public:
    uint32_t hash(const char* data, size_t n) const override;
};

extern const ZKNStringComparator zkn_strcmp;
extern const ZKNICaseStringComparator zkn_icase_strcmp;
extern const ZKNLCPICaseStringComparator zkn_lcp_icase_strcmp;
extern const ZKNWStringComparator zkn_unichar_t_strcmp;
extern const ZKNWICaseStringComparator zkn_unichar_t_icase_strcmp;
extern const ZKNSysWStringComparator zkn_wchar_t_strcmp;
extern const ZKNBinaryComparator zkn_memcmp;

extern const ZKNStringHasher zkn_string_hasher;
extern const ZKNWStringHasher zkn_unichar_t_hasher;
extern const ZKNSysWStringHasher zkn_wchar_t_hasher;
extern const ZKNBinaryHasher zkn_binary_hasher;
extern const ZKNICaseStringHasher zkn_icase_string_hasher;
extern const ZKNLCPICaseStringHasher zkn_lcp_icase_string_hasher;

/* Equality and order of two texts under the first one's comparator: equal
 * lengths and no difference; else the comparator over the shorter length,
 * the shorter first when that finds none. */
template <class A, class B>
bool zkn_text_equals(const A& a, const B& b) {
    int len = a.getLen(), other = b.getLen();
    return len == other && a.getComparator()->compare(a.getData(), b.getData(), static_cast<size_t>(len)) == 0;
}

template <class A, class B>
int zkn_text_compare(const A& a, const B& b) {
    int len = a.getLen(), other = b.getLen();
    int shorter = len < other ? len : other;
    int rc = a.getComparator()->compare(a.getData(), b.getData(), static_cast<size_t>(shorter));
    if (rc != 0) return rc;
    return len < other ? -1 : (len > other ? 1 : 0);
}

/* What a kind of string is: its character type and the comparator and
 * hasher a new object receives. Distinct kinds make distinct types, so text
 * of one code page cannot be passed where another is expected. */
#define ZKN_STRING_KIND(Name, Char, Comparator, Hasher)                                  \
    struct Name {                                                                         \
        using char_type = Char;                                                           \
        static const ZKNStringComparatorT<Char>* comparator() { return &(Comparator); }   \
        static const ZKNStringHasherT<Char>* hasher() { return &(Hasher); }               \
    }

ZKN_STRING_KIND(ZKNUtf8Kind, char, zkn_strcmp, zkn_string_hasher);
ZKN_STRING_KIND(ZKNLCPKind, char, zkn_strcmp, zkn_string_hasher);
ZKN_STRING_KIND(ZKNNCPKind, char, zkn_strcmp, zkn_string_hasher);
ZKN_STRING_KIND(ZKNCaseKind, char, zkn_icase_strcmp, zkn_icase_string_hasher);
ZKN_STRING_KIND(ZKNLCPCaseKind, char, zkn_lcp_icase_strcmp, zkn_lcp_icase_string_hasher);
ZKN_STRING_KIND(ZKNWideKind, unsigned short, zkn_unichar_t_strcmp, zkn_unichar_t_hasher);
ZKN_STRING_KIND(ZKNSysWideKind, wchar_t, zkn_wchar_t_strcmp, zkn_wchar_t_hasher);
ZKN_STRING_KIND(ZKNBinaryKind, unsigned char, zkn_memcmp, zkn_binary_hasher);

/* The comparator and hasher a string of a character type gets by default. */
template <class C>
struct ZKNDefaultKind;
template <>
struct ZKNDefaultKind<char> : ZKNUtf8Kind {};
template <>
struct ZKNDefaultKind<unsigned char> : ZKNBinaryKind {};
template <>
struct ZKNDefaultKind<unsigned short> : ZKNWideKind {};
template <>
struct ZKNDefaultKind<wchar_t> : ZKNSysWideKind {};

#endif
