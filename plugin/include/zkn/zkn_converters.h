/* Converters that turn text of one character type into another and append
 * the result to an owning string, growing it at most once. After any
 * failure the target keeps its previous text. */
#ifndef ZKN_CONVERTERS_H
#define ZKN_CONVERTERS_H

#include <iconv.h>

#include "nqe/nqe.h"
#include "zkn/zkn_string.h"

#define ZKN_STATUS_BAD_INPUT 0x35f02035ul
#define ZKN_STATUS_SYSTEM 0x35f02036ul
#define ZKN_STATUS_TO_MB 0x35f02039ul
#define ZKN_STATUS_TO_WIDE 0x35f0203bul
#define ZKN_STATUS_BAD_UTF8 0x35f02477ul

template <class From, class To>
class ZKNStringConverterT {
public:
    virtual ~ZKNStringConverterT() = default;

    /* Appends the conversion of length characters (-1: up to the zero
     * character); 0 or a status. */
    virtual unsigned long doAppend(ZKNStringT<To>& out, const From* text, int length) {
        if (length < 0) length = text != nullptr ? ZKNStringT<From>::measure(text) : 0;
        int old = out.getLen();
        int bound = maxToLength(text, length);
        if (out.room() - 1 < static_cast<uint64_t>(old) + static_cast<uint64_t>(bound) &&
            !out.reserve(static_cast<uint64_t>(old) + static_cast<uint64_t>(bound) + 1))
            return 0x35f0200cul;
        To* target = out.getWritableData() + old;
        int used = 0, produced = 0;
        while (used < length) {
            int consumed = 0, made = 0;
            unsigned long st = convertChar(text + used, length - used, &consumed, target + produced, &made);
            if (st == 0 && consumed <= 0) st = ZKN_STATUS_BAD_INPUT;
            if (st != 0) {
                out.getWritableData()[old] = 0;
                return st;
            }
            used += consumed;
            produced += made;
        }
        out.commitLength(old + produced);
        return 0;
    }

    /* Converts from the start of text into out; the default copies one
     * character, cut or widened to the target type. */
    virtual unsigned long convertChar(const From* text, int remaining, int* consumed, To* out,
                                      int* produced) {
        *consumed = *produced = 0;
        if (remaining <= 0) return 0;
        *out = static_cast<To>(*text);
        *consumed = *produced = 1;
        return 0;
    }

    /* An upper bound of the output characters of length input characters. */
    virtual int maxToLength(const From*, int length) { return length; }
};

class ZKNTISMBToWideConverter : public ZKNStringConverterT<char, unsigned short> {
public:
    unsigned long doAppend(ZKNStringT<unsigned short>& out, const char* text, int length) override;
    virtual nqe_cs_t* getCodeSet() = 0;
};
class ZKNLCMBToWideConverter : public ZKNTISMBToWideConverter {
public:
    nqe_cs_t* getCodeSet() override;
};
class ZKNUTF8MBToWideConverter : public ZKNTISMBToWideConverter {
public:
    nqe_cs_t* getCodeSet() override;
};

class ZKNTISWideToMBConverter : public ZKNStringConverterT<unsigned short, char> {
public:
    unsigned long doAppend(ZKNStringT<char>& out, const unsigned short* text, int length) override;
    virtual nqe_cs_t* getCodeSet() = 0;
};
class ZKNLCWideToMBConverter : public ZKNTISWideToMBConverter {
public:
    nqe_cs_t* getCodeSet() override;
};
class ZKNUTF8WideToMBConverter : public ZKNTISWideToMBConverter {
public:
    nqe_cs_t* getCodeSet() override;
};

class ZKNLCMBToSysWideConverter : public ZKNStringConverterT<char, wchar_t> {
public:
    unsigned long convertChar(const char* text, int remaining, int* consumed, wchar_t* out,
                              int* produced) override;
};
class ZKNLCSysWideToMBConverter : public ZKNStringConverterT<wchar_t, char> {
public:
    unsigned long convertChar(const wchar_t* text, int remaining, int* consumed, char* out,
                              int* produced) override;
    int maxToLength(const wchar_t*, int length) override { return 16 * length; }
};

/* Between two code sets the C library knows. One thread at a time: the
 * handle keeps shift state. */
class ZKNCPiConvConverter : public ZKNStringConverterT<char, char> {
public:
    ZKNCPiConvConverter(const char* from, const char* to);
    ~ZKNCPiConvConverter() override;
    ZKNCPiConvConverter(const ZKNCPiConvConverter&) = delete;
    ZKNCPiConvConverter& operator=(const ZKNCPiConvConverter&) = delete;
    unsigned long convertChar(const char* text, int remaining, int* consumed, char* out,
                              int* produced) override;
    int maxToLength(const char*, int length) override { return 4 * length + 1; }
    bool isValid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t handle_;
};

class ZKNCPToUTF8Converter : public ZKNStringConverterT<char, char> {
public:
    explicit ZKNCPToUTF8Converter(nqe_cs_t* cs) : cs_(cs) {}
    unsigned long convertChar(const char* text, int remaining, int* consumed, char* out,
                              int* produced) override;
    int maxToLength(const char*, int length) override { return 3 * length; }

private:
    nqe_cs_t* cs_;
};

class ZKNUTF8ToCPConverter : public ZKNStringConverterT<char, char> {
public:
    explicit ZKNUTF8ToCPConverter(nqe_cs_t* cs) : cs_(cs) {}
    unsigned long convertChar(const char* text, int remaining, int* consumed, char* out,
                              int* produced) override;
    int maxToLength(const char*, int length) override { return 2 * length; }

private:
    nqe_cs_t* cs_;
};

class ZKNUSAsciiToLowerConverter : public ZKNStringConverterT<char, char> {
public:
    ZKNUSAsciiToLowerConverter();
    unsigned long convertChar(const char* text, int remaining, int* consumed, char* out,
                              int* produced) override;
    unsigned char m_lower[256];
};

class ZKNUTF8ToLowerConverter : public ZKNStringConverterT<char, char> {
public:
    unsigned long convertChar(const char* text, int remaining, int* consumed, char* out,
                              int* produced) override;
};

class ZKNBase64ToBinaryConverter : public ZKNStringConverterT<char, unsigned char> {
public:
    unsigned long doAppend(ZKNStringT<unsigned char>& out, const char* text, int length) override;
    /* Decodes into text; decoded bytes that hold a zero cut the string
     * there and give 0x35f02035. */
    unsigned long appendString(ZKNStringT<char>& out, const char* text, int length);
};

class ZKNBinaryToBase64Converter : public ZKNStringConverterT<unsigned char, char> {
public:
    unsigned long doAppend(ZKNStringT<char>& out, const unsigned char* bytes, int length) override;
};

extern ZKNLCMBToWideConverter zkn_lc_mb_to_unichar_t_conv;
extern ZKNLCWideToMBConverter zkn_lc_unichar_t_to_mb_conv;
extern ZKNUTF8MBToWideConverter zkn_utf8_mb_to_unichar_t_conv;
extern ZKNUTF8WideToMBConverter zkn_utf8_unichar_t_to_mb_conv;
extern ZKNLCMBToSysWideConverter zkn_lc_mb_to_wchar_t_conv;
extern ZKNLCSysWideToMBConverter zkn_lc_wchar_t_to_mb_conv;
extern ZKNBinaryToBase64Converter zkn_to_base64_conv;
extern ZKNBase64ToBinaryConverter zkn_from_base64_conv;
extern ZKNUSAsciiToLowerConverter zkn_us_ascii_to_lower_conv;
extern ZKNUTF8ToLowerConverter zkn_utf8_to_lower_conv;

#endif
