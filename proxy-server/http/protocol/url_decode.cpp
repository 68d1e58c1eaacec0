// Full URL decoding: escapes, numeric character references and full-width
// aliases, then the check that the result is UTF-8 or text of the local
// code page.
#include <cstdlib>
#include <cstring>

#include "http/url_decode.h"
#include "http/url_settings.h"
#include "url_coding_internal.h"
#include "webcore/dvw_utf8.h"

using urlcoding::haveBytes;
using urlcoding::hexPair;
using urlcoding::hexQuad;
using urlcoding::hexValue;

namespace {

// The full-width characters that must count as "." and "/": a path written
// with them would otherwise climb out of a protected directory unnoticed.
struct AliasRow {
    unsigned char bytes[3];  // the character in UTF-8
    char replacement;
};
constexpr AliasRow kAliasMap[2] = {
    {{0xEF, 0xBC, 0x8E}, '.'},  // U+FF0E
    {{0xEF, 0xBC, 0x8F}, '/'},  // U+FF0F
};

// Writes a 16-bit code as UTF-8; false for a surrogate, which is no
// character on its own.
bool putUtf8(long code, char*& out) {
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

// "%uff0e" / "%uff0f" (any case) after the "%u": 0 or 1 for the alias row,
// else -1.
int fullWidthCode(const char* hex) {
    if (!haveBytes(hex, 4)) return -1;
    if ((hex[0] | 0x20) != 'f' || (hex[1] | 0x20) != 'f' || hex[2] != '0') return -1;
    char last = static_cast<char>(hex[3] | 0x20);
    if (last == 'e') return 0;
    if (last == 'f') return 1;
    return -1;
}

enum class Utf8Scan { kValid, kInvalid };

// Checks the first *length bytes as UTF-8 (the long forms of up to six
// bytes included). With ignoreTrailing a character cut off by the end is
// removed from *length.
Utf8Scan scanUtf8(const unsigned char* text, std::size_t* length, bool ignoreTrailing) {
    static constexpr unsigned long kSmallest[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    Utf8Scan result = Utf8Scan::kValid;
    std::size_t len = *length;
    std::size_t i = 0;
    while (i < len) {
        unsigned char c = text[i];
        if (c < 0x80) {
            if (c == 0) return Utf8Scan::kInvalid;
            ++i;
            continue;
        }
        int trail;
        unsigned long value;
        if (c < 0xC0) {
            URL_TRACE(2, "UTF-8 check: trail byte without a lead byte");
            return Utf8Scan::kInvalid;
        } else if (c < 0xE0) {
            trail = 1;
            value = c & 0x1F;
        } else if (c < 0xF0) {
            trail = 2;
            value = c & 0x0F;
        } else if (c < 0xF8) {
            trail = 3;
            value = c & 0x07;
        } else if (c < 0xFC) {
            trail = 4;
            value = c & 0x03;
        } else if (c < 0xFE) {
            trail = 5;
            value = c & 0x01;
        } else {
            URL_TRACE(2, "UTF-8 check: invalid byte 0x%02x", c);
            return Utf8Scan::kInvalid;
        }
        for (int k = 1; k <= trail; ++k) {
            if (i + k >= len) {
                URL_TRACE(2, "UTF-8 check: too few bytes");
                if (!ignoreTrailing) return Utf8Scan::kInvalid;
                *length = i;
                return result;
            }
            unsigned char t = text[i + k];
            if ((t & 0xC0) != 0x80) {
                URL_TRACE(2, "UTF-8 check: character cut short");
                return Utf8Scan::kInvalid;
            }
            value = (value << 6) | (t & 0x3F);
        }
        if (value < kSmallest[trail]) {
            URL_TRACE(2, "UTF-8 check: not shortest form (could be LCP)");
            result = Utf8Scan::kInvalid;
        }
        i += static_cast<std::size_t>(trail) + 1;
    }
    return result;
}

// Converts between the local code page and UTF-8 with the output length.
char* convertLocal(bool toUtf8, const char* text, std::size_t length, std::size_t* outLength,
                   std::size_t* substitutions) {
    nqe_cs_t* local = dvw_utf8_get_local_cs();
    nqe_cs_t* utf8 = dvw_utf8_get_utf8_cs();
    return toUtf8 ? nqe_cs_convert(local, utf8, text, length, outLength, substitutions)
                  : nqe_cs_convert(utf8, local, text, length, outLength, substitutions);
}

// The number of bytes (1 to 4) of the local character at p that converts, or
// 0 when none does.
std::size_t localCharLength(const char* p, std::size_t left) {
    if (static_cast<unsigned char>(*p) < 0x80) return 1;
    for (std::size_t n = 1; n <= 4 && n <= left; ++n) {
        std::size_t outLen = 0;
        std::size_t subs = 0;
        char* converted = convertLocal(true, p, n, &outLen, &subs);
        if (converted == nullptr) continue;
        bool substituted = subs != 0 || (outLen == 1 && converted[0] == '?' && !(n == 1 && *p == '?'));
        free(converted);
        if (!substituted) return n;
    }
    return 0;
}

enum class Decoded { kOk, kTooShort, kFailed };

}  // namespace

void finduri_init() {
    (void)dvw_utf8_get_local_cs();
}

int atod(char character) {
    return character >= '0' && character <= '9' ? character - '0' : -1;
}

std::size_t encoded_len(const decoded_t* elements) {
    std::size_t total = 0;
    if (elements == nullptr) return 0;
    for (const decoded_t* e = elements; e->character != 0; ++e) total += static_cast<std::size_t>(e->sourceLength);
    return total;
}

char* encoded_cp(char* buffer, const decoded_t* elements) {
    char* out = buffer;
    if (elements != nullptr) {
        for (const decoded_t* e = elements; e->character != 0; ++e) {
            memcpy(out, e->source, static_cast<std::size_t>(e->sourceLength));
            out += e->sourceLength;
        }
    }
    *out = '\0';
    return out;
}

int match_utf8_alias(const char* text, int* length) {
    if (!url_coding_settings().unaliasDirectoryTraversal) return 2;
    for (int row = 0; row < 2; ++row) {
        const char* p = text;
        bool matched = true;
        for (unsigned char want : kAliasMap[row].bytes) {
            if (static_cast<unsigned char>(*p) == want) {
                ++p;
            } else if (*p == '%' && haveBytes(p + 1, 2) && hexPair(p + 1) == want) {
                p += 3;
            } else {
                matched = false;
                break;
            }
        }
        if (matched) {
            if (length != nullptr) *length = static_cast<int>(p - text);
            return row;
        }
    }
    return 2;
}

int decode_htmlascii(const char* text, decoded_t* element) {
    if (text[0] != '&' || text[1] != '#') return 0;
    int value = 0;
    int length = 0;
    if (text[2] == 'x' || text[2] == 'X') {
        int v = haveBytes(text + 3, 3) && text[5] == ';' ? hexPair(text + 3) : -1;
        if (v < 1) {
            URL_TRACE(2, "Hex decoding failure");
            return 0;
        }
        value = v;
        length = 6;
    } else {
        int digits = 0;
        while (digits < 3 && atod(text[2 + digits]) >= 0) value = value * 10 + atod(text[2 + digits++]);
        if (digits == 0 || text[2 + digits] != ';' || value < 1 || value > 255) {
            URL_TRACE(2, "Decimal decoding failure");
            return 0;
        }
        length = 3 + digits;
    }
    element->character = static_cast<unsigned char>(value);
    memcpy(element->source, text, static_cast<std::size_t>(length));
    element->sourceLength = static_cast<short>(length);
    return length;
}

int xlate_html_ascii(const char** in, char** out) {
    decoded_t element;
    int length = decode_htmlascii(*in, &element);
    if (length == 0) return 0;
    **out = static_cast<char>(element.character);
    ++*out;
    *in += length;
    return 1;
}

char* local_to_utf8(const char* text, std::size_t length) {
    return dvw_local_to_utf8(text, length);
}

char* utf8_to_local(const char* text, std::size_t length) {
    return dvw_utf8_to_local(text, length);
}

char* utf8_to_local_check_valid(const char* text, std::size_t length) {
    return dvw_utf8_to_local_check_valid(text, length);
}

int is_local_code_page(const char* text, std::size_t length, char** utf8, std::size_t* utf8Length,
                       int ignoreTrailing) {
    std::size_t firstHigh = 0;
    while (firstHigh < length && text[firstHigh] != '\0' &&
           static_cast<unsigned char>(text[firstHigh]) < 0x80)
        ++firstHigh;
    if (firstHigh == length || text[firstHigh] == '\0') {
        URL_TRACE(4, "URL is ASCII");
        return 1;
    }
    auto handOut = [&](char* converted, std::size_t convertedLength) {
        if (utf8 != nullptr) {
            *utf8 = converted;
            if (utf8Length != nullptr) *utf8Length = convertedLength;
        } else {
            free(converted);
        }
        return 2;
    };
    std::size_t convertedLength = 0;
    if (url_coding_settings().roundTripTestLcp && !ignoreTrailing) {
        char* converted = convertLocal(true, text, length, &convertedLength, nullptr);
        if (converted == nullptr) {
            URL_TRACE(2, "URL is not text of the local code page");
            return 3;
        }
        std::size_t backLength = 0;
        std::size_t subs = 0;
        char* back = convertLocal(false, converted, convertedLength, &backLength, &subs);
        bool same = back != nullptr && subs == 0 && backLength >= length && memcmp(back, text, length) == 0;
        free(back);
        if (!same) {
            free(converted);
            URL_TRACE(2, "URL fails the local code page round trip");
            return 3;
        }
        return handOut(converted, convertedLength);
    }
    char* converted = convertLocal(true, text, length, &convertedLength, nullptr);
    if (converted != nullptr) return handOut(converted, convertedLength);
    // Find the character that does not convert.
    std::size_t pos = firstHigh;
    while (pos < length) {
        std::size_t n = localCharLength(text + pos, length - pos);
        if (n == 0) break;
        pos += n;
    }
    if (pos < length) {
        if (!ignoreTrailing || length - pos > 4) {
            URL_TRACE(2, "URL is not text of the local code page");
            return 3;
        }
    }
    converted = convertLocal(true, text, pos, &convertedLength, nullptr);
    if (converted == nullptr) return 3;
    return handOut(converted, convertedLength);
}

char* uridecode_full(const char* text, int utf8Option, int doubleByte, int ignoreTrailing,
                     std::size_t* outLength) {
    if (text == nullptr) return nullptr;
    const std::size_t inLength = strlen(text);
    // Lengths only: what is decoded here includes form fields (passwords)
    // and cookie values.
    URL_TRACE(4, "uridecode_full in: %zu bytes", inLength);
    // No form of escape or reference yields more bytes than it takes.
    char* buffer = static_cast<char*>(malloc(inLength + 1));
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    const char* p = text;
    const char* const end = text + inLength;
    const bool unalias = url_coding_settings().unaliasDirectoryTraversal;
    bool pairSeen = false;
    Decoded state = Decoded::kOk;
    while (p < end && state == Decoded::kOk) {
        int aliasLength = 0;
        int row = match_utf8_alias(p, &aliasLength);
        if (row < 2) {
            *out++ = kAliasMap[row].replacement;
            p += aliasLength;
            continue;
        }
        if (xlate_html_ascii(&p, &out)) continue;
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        if (p[1] == '%') {
            *out++ = '%';
            *out++ = '%';
            p += 2;
            continue;
        }
        if (p[1] == 'u' || p[1] == 'U') {
            int fullWidth = unalias ? fullWidthCode(p + 2) : -1;
            if (fullWidth >= 0) {
                *out++ = kAliasMap[fullWidth].replacement;
                utf8Option = URL_UTF8_YES;
                p += 6;
                continue;
            }
            if (!haveBytes(p + 2, 4)) {
                URL_TRACE(2, "%%uXXXX decoding failed, URL too short");
                state = Decoded::kTooShort;
                break;
            }
            long code = hexQuad(p + 2);
            if (code < 0) {
                URL_TRACE(2, "%%uXXXX decoding failed, invalid hex digit");
                state = Decoded::kFailed;
            } else if (code == 0) {
                URL_TRACE(2, "%%uXXXX decoding failed, embedded NULL");
                state = Decoded::kFailed;
            } else if (!putUtf8(code, out)) {
                URL_TRACE(2, "%%uXXXX decoding failed, can't convert to UTF-8");
                state = Decoded::kFailed;
            }
            utf8Option = URL_UTF8_YES;
            p += 6;
            continue;
        }
        if (doubleByte && haveBytes(p + 1, 5) && p[3] == '%') {
            int hi = hexPair(p + 1);
            int lo = hexPair(p + 4);
            if (hi < 0 || lo < 0) {
                URL_TRACE(2, "%%xx%%xx decoding failed, invalid hex digit");
                state = Decoded::kFailed;
            } else if (hi == 0 && lo == 0) {
                URL_TRACE(2, "%%xx%%xx decoding failed, embedded NULL");
                state = Decoded::kFailed;
            } else if (!putUtf8(hi * 256L + lo, out)) {
                URL_TRACE(2, "%%xx%%xx decoding failed, can't convert to UTF-8");
                state = Decoded::kFailed;
            }
            utf8Option = URL_UTF8_YES;
            pairSeen = true;
            p += 6;
            continue;
        }
        if (pairSeen) {
            if (ignoreTrailing && end - p < 6) {
                URL_TRACE(2, "%%xx decoding failed, URL too short");
                state = Decoded::kTooShort;
            } else {
                URL_TRACE(2, "Can't consume %%xx after %%xx%%xx as double-byte");
                state = Decoded::kFailed;
            }
            break;
        }
        if (!haveBytes(p + 1, 2)) {
            URL_TRACE(2, "%%xx decoding failed, URL too short");
            state = Decoded::kTooShort;
            break;
        }
        int value = hexPair(p + 1);
        if (value < 0) {
            URL_TRACE(2, "%%xx decoding failed, invalid hex digit");
            state = Decoded::kFailed;
        } else if (value == 0) {
            URL_TRACE(2, "%%xx decoding failed, embedded NULL");
            state = Decoded::kFailed;
        } else {
            *out++ = static_cast<char>(value);
            doubleByte = 0;
        }
        p += 3;
    }
    if (state == Decoded::kFailed || (state == Decoded::kTooShort && !ignoreTrailing)) {
        free(buffer);
        return nullptr;
    }
    *out = '\0';
    std::size_t length = static_cast<std::size_t>(out - buffer);

    bool checkLocal = utf8Option == URL_UTF8_NO;
    if (!checkLocal) {
        std::size_t valid = length;
        Utf8Scan scan = scanUtf8(reinterpret_cast<const unsigned char*>(buffer), &valid, ignoreTrailing);
        if (scan == Utf8Scan::kValid) {
            if (ignoreTrailing) {
                buffer[valid] = '\0';
                length = valid;
            }
            if (outLength != nullptr) *outLength = length;
            URL_TRACE(4, "uridecode_full out: %zu bytes", length);
            return buffer;
        }
        if (utf8Option == URL_UTF8_YES) {
            URL_TRACE(2, "URL is not valid UTF-8");
            free(buffer);
            return nullptr;
        }
        checkLocal = true;
    }
    char* converted = nullptr;
    std::size_t convertedLength = 0;
    switch (is_local_code_page(buffer, length, &converted, &convertedLength, ignoreTrailing)) {
    case 1:
        break;
    case 2:
        free(buffer);
        buffer = converted;
        length = convertedLength;
        break;
    default:
        free(buffer);
        return nullptr;
    }
    if (outLength != nullptr) *outLength = length;
    URL_TRACE(4, "uridecode_full out: [%s]", buffer);
    return buffer;
}

char* uridecode(const char* text, int utf8Option) {
    return uridecode_full(text, utf8Option, url_coding_settings().doubleByteEncoding, 0, nullptr);
}

char* uridecode_utf8(const char* text) {
    return uridecode_full(text, URL_UTF8_YES, 0, 0, nullptr);
}
