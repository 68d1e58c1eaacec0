// Character-level text services: decoding and encoding one character,
// whole-text conversions into caller buffers, searches and case-insensitive
// comparison that never split a character. UTF-8 is decoded directly and a
// single-byte code set through a table, so the common paths never call iconv
// per character; other multibyte code sets take the slow iconv path.
#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <string.h>
#include <wctype.h>

#include <atomic>
#include <string>
#include <utility>

#include "nqe_internal.h"

namespace {

// Turns characters of a code set into Unicode code points and back, and builds conversion, search,
// comparison and lower-casing on those two steps. Byte text goes through decode and encode, which
// ask kind_of for the set's kind; the first such request builds the set's tables once, and later
// ones only read them. Decoders return the bytes used, 0 for the NUL character and -1 for invalid
// input, so loops over counted text have to advance one byte on 0. Wide text is handled in 16-bit
// units.
constexpr uint32_t kNoChar = 0xFFFFFFFFu;
// Marks a byte without a character in to_unit. U+FFFF is a Unicode noncharacter, so it does not
// clash with real text.
constexpr nqe_unit_t kUnmapped = 0xFFFF;
// Stands for a code point above 0xFFFF where the result is a single unit.
constexpr nqe_unit_t kReplacement = 0xFFFD;

// Only the pointer is kept: setting a default neither copies nor frees a code set, so the caller
// keeps it alive.
std::atomic<nqe_cs_t*> g_default_cs{nullptr};

// Decodes one UTF-8 character strictly (no overlongs, no surrogates).
// Returns its length and code point, 0 for NUL, -1 when invalid or cut off.
int utf8_decode(const unsigned char* s, size_t len, uint32_t* cp) {
    if (len == 0) return -1;
    unsigned char b = s[0];
    if (b < 0x80) {
        *cp = b;
        return b == 0 ? 0 : 1;
    }
    int n;
    uint32_t v, min;
    // The lead byte gives the length and the smallest code point that needs it. C0 80 decodes to
    // 0, below the minimum 0x80, and is refused as overlong.
    if ((b & 0xE0) == 0xC0) {
        n = 2, v = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, v = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, v = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // A cut-off sequence fails before any byte beyond len is read.
    if (len < static_cast<size_t>(n)) return -1;
    for (int i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    *cp = v;
    return n;
}

// Writes up to four bytes and returns the count, or -1 for surrogates and values above 0x10FFFF.
// Code point 0 is one written byte and returns 1, unlike the 0 that decoding gives.
int utf8_encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return -1;
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The character tables of a code set: its kind and, for a single-byte set,
// the table of each byte's character and the way back.
void make_tables(nqe_cs_t* cs) {
    if (cs->name == "UTF-8") {
        cs->kind = nqe_cs::Kind::utf8;
        return;
    }
    iconv_t cd = iconv_open("UTF-16LE", cs->name.c_str());
    // A set that iconv does not know ends up here as well; its characters then fail one by one in
    // iconv_decode and iconv_encode, which cannot open it either.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cs->kind = nqe_cs::Kind::multibyte;
        return;
    }
    // Assumed until some byte turns out to start a longer character, which also ends the loop.
    nqe_cs::Kind kind = nqe_cs::Kind::single_byte;
    for (int b = 0; b < 256 && kind == nqe_cs::Kind::single_byte; ++b) {
        char in = static_cast<char>(b);
        char* ip = &in;
        size_t in_left = 1;
        unsigned char out[8];
        char* op = reinterpret_cast<char*>(out);
        size_t out_left = sizeof out;
        // Returns the converter to its initial state, so that one byte's result does not depend on
        // the byte before it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t rc = iconv(cd, &ip, &in_left, &op, &out_left);
        // Exactly one 16-bit unit must come out, low byte first: A4 in ISO-8859-15 gives AC 20,
        // thus 0x20AC.
        if (rc != static_cast<size_t>(-1) && out_left == sizeof out - 2)
            cs->to_unit[b] = static_cast<nqe_unit_t>(out[0] | (out[1] << 8));
        else if (rc == static_cast<size_t>(-1) && errno == EINVAL)
            kind = nqe_cs::Kind::multibyte;  // a lead byte of a longer character
        else
            cs->to_unit[b] = kUnmapped;
    }
    iconv_close(cd);
    cs->kind = kind;
    // The reverse table below serves single-byte sets only.
    if (kind != nqe_cs::Kind::single_byte) return;
    cs->ascii_same = true;
    // True only if bytes 1 to 127 all map to themselves. In an EBCDIC set 'A' is 0xC1, so the flag
    // falls and encoding relies on the search instead.
    for (int b = 1; b < 0x80; ++b) cs->ascii_same = cs->ascii_same && cs->to_unit[b] == b;
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (cs->to_unit[b] == kUnmapped) continue;
        // Entry k of from_unit and entry k of from_byte belong together, which is why the sort
        // below swaps both.
        cs->from_unit[count] = cs->to_unit[b];
        cs->from_byte[count] = static_cast<unsigned char>(b);
        ++count;
    }
    // Ordered by character, and by byte among equal characters (insertion
    // keeps the bytes' order: the set is 256 entries at most, made once).
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && cs->from_unit[j - 1] > cs->from_unit[j]; --j) {
            std::swap(cs->from_unit[j - 1], cs->from_unit[j]);
            std::swap(cs->from_byte[j - 1], cs->from_byte[j]);
        }
    cs->from_count = count;
}

// One character through iconv (slow path of other multibyte code sets).
int iconv_decode(const nqe_cs_t* cs, const unsigned char* s, size_t len, uint32_t* cp) {
    if (len == 0) return -1;
    // NUL is answered without iconv and has length 0 by the shared convention.
    if (s[0] == 0) {
        *cp = 0;
        return 0;
    }
    iconv_t cd = iconv_open("UTF-32LE", cs->name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    int result = -1;
    // The length is not known beforehand, so ever longer prefixes are tried. An incomplete one
    // fails with EINVAL and the loop goes on; a two-byte character is accepted at n = 2.
    for (size_t n = 1; n <= len && n <= 8; ++n) {
        char* in = const_cast<char*>(reinterpret_cast<const char*>(s));
        size_t in_left = n;
        unsigned char out[8];
        char* op = reinterpret_cast<char*>(out);
        size_t out_left = sizeof out;
        // Each try feeds the text from its first byte again and so has to begin in the initial
        // state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t rc = iconv(cd, &in, &in_left, &op, &out_left);
        // Accepts a prefix only when it is used up and gave exactly one UTF-32 code point.
        if (rc != static_cast<size_t>(-1) && in_left == 0 && out_left == 4) {
            *cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
            result = static_cast<int>(n);
            break;
        }
        // EILSEQ means that more bytes cannot help.
        if (rc == static_cast<size_t>(-1) && errno == EILSEQ) break;
    }
    iconv_close(cd);
    return result;
}

int iconv_encode(const nqe_cs_t* cs, uint32_t cp, char* out) {
    iconv_t cd = iconv_open(cs->name.c_str(), "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    // Laid out low byte first by hand to match UTF-32LE on a host of any byte order.
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16),
                           static_cast<unsigned char>(cp >> 24)};
    char* ip = reinterpret_cast<char*>(in);
    size_t in_left = 4;
    char* op = out;
    size_t out_left = 8;
    size_t rc = iconv(cd, &ip, &in_left, &op, &out_left);
    // Writes the closing shift sequence of a stateful code set, so each encoded character stands
    // alone and the count includes those bytes.
    if (rc != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &op, &out_left);
    iconv_close(cd);
    // iconv counts characters it could only approximate; those are refused.
    if (rc != 0) return -1;
    // out_left started at 8, so the caller's buffer must have room for 8 bytes.
    return static_cast<int>(8 - out_left);
}

nqe_cs::Kind kind_of(const nqe_cs_t* cs) {
    // Has to come first: kind means nothing until the tables are built.
    nqe_detail::prepare_tables(cs);
    return cs->kind;
}

// One character of a code set as a code point; length as nqe_mbtowc.
int decode(const nqe_cs_t* cs, const char* text, size_t len, uint32_t* cp) {
    auto* s = reinterpret_cast<const unsigned char*>(text);
    switch (kind_of(cs)) {
        case nqe_cs::Kind::utf8:
            return utf8_decode(s, len, cp);
        case nqe_cs::Kind::single_byte: {
            if (len == 0) return -1;
            nqe_unit_t u = cs->to_unit[s[0]];
            // A byte without a character is invalid input, not a replacement character.
            if (u == kUnmapped) return -1;
            *cp = u;
            return s[0] == 0 ? 0 : 1;
        }
        default:
            return iconv_decode(cs, s, len, cp);
    }
}

// The byte of a character in a single-byte code set, -1 when it has none.
int single_byte_encode(const nqe_cs_t* cs, uint32_t cp) {
    // Skips the search when the set spells ASCII as itself.
    if (cp < 0x80 && cs->ascii_same) return static_cast<int>(cp);
    int low = 0, high = cs->from_count;
    // Finds the first entry not below cp. Where several bytes share a character, the table has
    // them in byte order, so the lowest byte is chosen.
    while (low < high) {
        const int mid = (low + high) / 2;
        if (cs->from_unit[mid] < cp)
            low = mid + 1;
        else
            high = mid;
    }
    return low < cs->from_count && cs->from_unit[low] == cp ? cs->from_byte[low] : -1;
}

// The end of the run of ASCII characters (1-127) at s[i]: eight bytes at a
// time while none of them is 0 or above 127, then byte by byte.
size_t ascii_run_end(const unsigned char* s, size_t i, size_t len) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        // Copied rather than read through a cast pointer, since s + i may be unaligned.
        memcpy(&w, s + i, sizeof w);
        // A high bit of w, or of a byte that was 0 before the subtraction.
        if (((w | ((w - kOnes) & ~w)) & kHigh) != 0) break;
    }
    while (i < len && s[i] != 0 && s[i] < 0x80) ++i;
    return i;
}

// One character into a code set whose kind is known.
int encode_as(const nqe_cs_t* cs, nqe_cs::Kind kind, uint32_t cp, char* out) {
    // Takes the kind as an argument so that a loop can ask for it once instead of for each
    // character.
    switch (kind) {
        case nqe_cs::Kind::utf8:
            return utf8_encode(cp, out);
        case nqe_cs::Kind::single_byte: {
            const int b = single_byte_encode(cs, cp);
            if (b < 0) return -1;
            out[0] = static_cast<char>(b);
            return 1;
        }
        default:
            return iconv_encode(cs, cp, out);
    }
}

int encode(const nqe_cs_t* cs, uint32_t cp, char* out) { return encode_as(cs, kind_of(cs), cp, out); }

// Length of the character at text (at least 1, so that walks always move).
size_t step(const nqe_cs_t* cs, const char* text, size_t len) {
    uint32_t cp;
    int n = decode(cs, text, len, &cp);
    // NUL and invalid bytes count as one byte.
    return n > 0 ? static_cast<size_t>(n) : 1;
}

bool plain_bytes(const nqe_cs_t* cs) {
    nqe_cs::Kind k = kind_of(cs);
    return k == nqe_cs::Kind::single_byte;
}

// Created once and kept for the life of the process. It is null when the system has no "C.UTF-8"
// locale, so users test for that.
locale_t unicode_ctype() {
    static locale_t l = [] {
        locale_t u = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return u;
    }();
    return l;
}

uint32_t lower(const nqe_loc_t* loc, uint32_t cp) {
    // ASCII is mapped without the locale: 'A' (65) becomes 97, and 'I' becomes 'i' even under a
    // Turkish locale.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    locale_t l = nqe_detail::ctype_of(loc);
    // With no locale at hand the character stays as it is.
    if (l == static_cast<locale_t>(0)) return cp;
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), l));
}

}  // namespace

namespace nqe_detail {

void prepare_tables(const nqe_cs_t* cs) {
    // Pairs with the release store below: a thread that reads true also sees the finished tables,
    // and later calls skip call_once.
    if (cs->tables_ready.load(std::memory_order_acquire)) return;
    // The tables are a cache filled on first use, while callers hold const handles.
    auto* mutable_cs = const_cast<nqe_cs_t*>(cs);
    std::call_once(mutable_cs->tables_once, [mutable_cs] {
        make_tables(mutable_cs);
        // Must follow make_tables, or another thread could read half-built tables.
        mutable_cs->tables_ready.store(true, std::memory_order_release);
    });
}

locale_t ctype_of(const nqe_loc_t* loc) {
    if (loc == nullptr) return unicode_ctype();
    auto* l = const_cast<nqe_loc_t*>(loc);
    std::call_once(l->ctype_once, [l] {
        // For "C" and "POSIX" ctype is not created, and newlocale may fail for other names; a null
        // ctype falls back to the Unicode mapping. The attempt is made once per locale object.
        if (l->name != "C" && l->name != "POSIX")
            l->ctype = newlocale(LC_CTYPE_MASK, l->name.c_str(), static_cast<locale_t>(0));
    });
    return l->ctype != static_cast<locale_t>(0) ? l->ctype : unicode_ctype();
}

}  // namespace nqe_detail

extern "C" {

int nqe_os_cs_name(char* buf, size_t size) { return nqe_os_cs_nam(buf, size); }

void nqe_set_def_cs(nqe_cs_t* cs) { g_default_cs.store(cs); }
nqe_cs_t* nqe_get_def_cs(void) { return g_default_cs.load(); }

int nqe_mbtowc(const nqe_cs_t* cs, nqe_unit_t* wc, const char* text, size_t len) {
    if (cs == nullptr || text == nullptr) return -1;
    uint32_t cp = 0;
    int n = decode(cs, text, len, &cp);
    if (n < 0) return -1;
    // A code point above 0xFFFF is reported as U+FFFD, but the returned length still covers all
    // its bytes, so the caller can step over it.
    if (wc != nullptr) *wc = cp > 0xFFFF ? kReplacement : static_cast<nqe_unit_t>(cp);
    return n;
}

int nqe_mblen(const nqe_cs_t* cs, const char* text, size_t len) {
    // With a null target the character is still fully checked.
    return nqe_mbtowc(cs, nullptr, text, len);
}

int nqe_wctomb(const nqe_cs_t* cs, char* buf, nqe_unit_t wc) {
    if (cs == nullptr || buf == nullptr) return -1;
    // In UTF-8 a lone surrogate unit is refused, and the unit 0 writes one byte and returns 1.
    return encode(cs, wc, buf);
}

size_t nqe_mbstowcs(const nqe_cs_t* cs, nqe_unit_t* dst, const char* src, size_t room) {
    if (cs == nullptr || src == nullptr) return static_cast<size_t>(-1);
    size_t len = strlen(src), count = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        int n = decode(cs, src + i, len - i, &cp);
        if (n <= 0) return static_cast<size_t>(-1);
        // A null dst only measures: room is ignored and the whole text is counted.
        if (dst != nullptr) {
            if (count >= room) return count;
            dst[count] = cp > 0xFFFF ? kReplacement : static_cast<nqe_unit_t>(cp);
        }
        ++count;
        i += static_cast<size_t>(n);
    }
    // A text that fills dst exactly gets no terminator: 3 units in room 3 return 3 without one.
    if (dst != nullptr && count < room) dst[count] = 0;
    return count;
}

size_t nqe_wcstombs(const nqe_cs_t* cs, char* dst, const nqe_unit_t* src, size_t room) {
    if (cs == nullptr || src == nullptr) return static_cast<size_t>(-1);
    size_t count = 0;
    for (; *src != 0; ++src) {
        char buf[8];
        int n = encode(cs, *src, buf);
        if (n < 0) return static_cast<size_t>(-1);
        if (dst != nullptr) {
            // Stops before a character that would be cut: two 3-byte characters with room 4 return
            // 3. This exit adds no terminator.
            if (count + static_cast<size_t>(n) > room) return count;
            memcpy(dst + count, buf, static_cast<size_t>(n));
        }
        count += static_cast<size_t>(n);
    }
    if (dst != nullptr && count < room) dst[count] = '\0';
    return count;
}

int nqe_to_utf8(const nqe_cs_t* cs, const char* src, size_t len, char* dst, size_t size) {
    if (cs == nullptr || (src == nullptr && len != 0) || dst == nullptr) return -1;
    size_t out = 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        int n = decode(cs, src + i, len - i, &cp);
        if (n < 0) return -1;
        char buf[8];
        int m = utf8_encode(cp, buf);
        // Too little space is an error, not a shortened result; dst may already hold the first
        // part.
        if (m < 0 || out + static_cast<size_t>(m) > size) return -1;
        memcpy(dst + out, buf, static_cast<size_t>(m));
        out += static_cast<size_t>(m);
        // Counted text may contain NUL, which decodes with length 0 yet takes one byte.
        i += n == 0 ? 1 : static_cast<size_t>(n);
    }
    return static_cast<int>(out);
}

int nqe_from_utf8(const nqe_cs_t* cs, const char* src, size_t len, char* dst, size_t size) {
    if (cs == nullptr || (src == nullptr && len != 0) || dst == nullptr) return -1;
    auto* s = reinterpret_cast<const unsigned char*>(src);
    // Asked once for the whole text; it also makes ascii_same valid for the test below.
    const nqe_cs::Kind kind = kind_of(cs);
    // Text of the web (names, exported credentials, addresses) is mostly
    // ASCII: where the target spells ASCII as UTF-8 does, runs of it are
    // copied as they are.
    const bool copy_ascii = kind == nqe_cs::Kind::utf8 || (kind == nqe_cs::Kind::single_byte && cs->ascii_same);
    size_t out = 0;
    for (size_t i = 0; i < len;) {
        if (copy_ascii && s[i] != 0 && s[i] < 0x80) {
            // Starts at i + 1 because s[i] has just been tested. For 61 62 C3 A9 the run ends at
            // 2, and the last two bytes go through the decoder.
            const size_t end = ascii_run_end(s, i + 1, len);
            if (out + (end - i) > size) return -1;
            memcpy(dst + out, s + i, end - i);
            out += end - i;
            i = end;
            continue;
        }
        uint32_t cp;
        int n = utf8_decode(s + i, len - i, &cp);
        if (n < 0) return -1;
        char buf[8];
        int m = encode_as(cs, kind, cp, buf);
        // A character that the target set lacks fails the whole call; nothing is substituted.
        if (m < 0 || out + static_cast<size_t>(m) > size) return -1;
        memcpy(dst + out, buf, static_cast<size_t>(m));
        out += static_cast<size_t>(m);
        i += n == 0 ? 1 : static_cast<size_t>(n);
    }
    return static_cast<int>(out);
}

int nqe_to_ucs2(const nqe_cs_t* cs, const char* src, size_t len, nqe_unit_t* dst, size_t size) {
    if (dst == nullptr) return -1;
    const char* p = src;
    size_t left = len;
    nqe_unit_t* q = dst;
    size_t room = size;
    // Works on local copies of the positions. The restartable form returns 0 when it runs out of
    // room, so what is left decides whether everything fitted.
    if (nqe_to_ucs2_r(cs, &p, &left, &q, &room) != 0 || left != 0) return -1;
    // Counts units, so a surrogate pair adds 2.
    return static_cast<int>(q - dst);
}

int nqe_to_ucs2_r(const nqe_cs_t* cs, const char** src, size_t* left, nqe_unit_t** dst,
                  size_t* room) {
    if (cs == nullptr || src == nullptr || left == nullptr || dst == nullptr || room == nullptr)
        return -1;
    while (*left > 0) {
        uint32_t cp;
        int n = decode(cs, *src, *left, &cp);
        if (n < 0) return -1;
        size_t units = cp > 0xFFFF ? 2 : 1;
        // Tested before anything is written, so the positions stay at the first unconverted
        // character. A return of 0 with *left above 0 asks the caller for more room.
        if (*room < units) return 0;
        if (units == 2) {
            // U+1F600 leaves 0xF600: its upper ten bits 0x3D give D83D, its lower ten 0x200 give
            // DE00.
            uint32_t v = cp - 0x10000;
            (*dst)[0] = static_cast<nqe_unit_t>(0xD800 | (v >> 10));
            (*dst)[1] = static_cast<nqe_unit_t>(0xDC00 | (v & 0x3FF));
        } else {
            (*dst)[0] = static_cast<nqe_unit_t>(cp);
        }
        *dst += units;
        *room -= units;
        size_t used = n == 0 ? 1 : static_cast<size_t>(n);
        *src += used;
        *left -= used;
    }
    return 0;
}

int nqe_from_ucs2_r(const nqe_cs_t* cs, const nqe_unit_t** src, size_t* left, char** dst,
                    size_t* room) {
    if (cs == nullptr || src == nullptr || left == nullptr || dst == nullptr || room == nullptr)
        return -1;
    while (*left > 0) {
        uint32_t cp = (*src)[0];
        size_t used = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs its partner in the same call, so a caller feeding pieces must
            // not divide a pair.
            if (*left < 2 || (*src)[1] < 0xDC00 || (*src)[1] > 0xDFFF) return -1;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + ((*src)[1] - 0xDC00);
            used = 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return -1;
        }
        char buf[8];
        int m = encode(cs, cp, buf);
        if (m < 0) return -1;
        // Encoded into buf first because the byte count is unknown until then; on too little room
        // no position moves.
        if (*room < static_cast<size_t>(m)) return 0;
        memcpy(*dst, buf, static_cast<size_t>(m));
        *dst += m;
        *room -= static_cast<size_t>(m);
        *src += used;
        *left -= used;
    }
    return 0;
}

char* nqe_strchr(const nqe_cs_t* cs, const char* text, int c) {
    if (cs == nullptr || text == nullptr) return nullptr;
    unsigned char byte = static_cast<unsigned char>(c);
    nqe_cs::Kind k = kind_of(cs);
    // Bytes of longer UTF-8 characters are all 0x80 or above, so strchr cannot hit the inside of
    // one when it looks for ASCII.
    if (k == nqe_cs::Kind::single_byte || (k == nqe_cs::Kind::utf8 && byte < 0x80))
        return const_cast<char*>(strchr(text, byte));
    if (k == nqe_cs::Kind::utf8) return nullptr;  // never a whole character
    size_t len = strlen(text);
    // Runs up to and including the terminator, so that searching for 0 finds the end as strchr
    // does.
    for (size_t i = 0; i <= len;) {
        size_t n = i == len ? 1 : step(cs, text + i, len - i);
        // Only a one-byte character may match. In Shift_JIS 0x5C can be the second byte of a
        // character, and the walk steps past it.
        if (n == 1 && static_cast<unsigned char>(text[i]) == byte) return const_cast<char*>(text + i);
        i += n;
    }
    return nullptr;
}

char* nqe_strrchr(const nqe_cs_t* cs, const char* text, int c) {
    if (cs == nullptr || text == nullptr) return nullptr;
    unsigned char byte = static_cast<unsigned char>(c);
    nqe_cs::Kind k = kind_of(cs);
    if (k == nqe_cs::Kind::single_byte || (k == nqe_cs::Kind::utf8 && byte < 0x80))
        return const_cast<char*>(strrchr(text, byte));
    if (k == nqe_cs::Kind::utf8) return nullptr;
    size_t len = strlen(text);
    const char* found = nullptr;
    // Walks forward even though the last match is wanted, since character starts can only be told
    // from the beginning.
    for (size_t i = 0; i <= len;) {
        size_t n = i == len ? 1 : step(cs, text + i, len - i);
        if (n == 1 && static_cast<unsigned char>(text[i]) == byte) found = text + i;
        i += n;
    }
    return const_cast<char*>(found);
}

char* nqe_strstr(const nqe_cs_t* cs, const char* text, const char* sought) {
    if (cs == nullptr || text == nullptr || sought == nullptr) return nullptr;
    size_t len = strlen(text), want = strlen(sought);
    // An empty sought text matches at the start.
    if (want == 0) return const_cast<char*>(text);
    for (size_t i = 0; i + want <= len;) {
        if (memcmp(text + i, sought, want) == 0) return const_cast<char*>(text + i);
        // Moving by whole characters means a match cannot begin inside one.
        i += plain_bytes(cs) ? 1 : step(cs, text + i, len - i);
    }
    return nullptr;
}

char* nqe_strncpy(const nqe_cs_t* cs, char* dst, const char* src, size_t limit) {
    if (cs == nullptr || dst == nullptr || src == nullptr) return dst;
    // Looks up to 8 bytes past the limit so that a character crossing it is seen whole. With "a"
    // and a 3-byte character and limit 2, the step is 3, 1 + 3 exceeds 2, and only "a" is copied.
    size_t len = strnlen(src, limit + 8), i = 0;
    while (i < len) {
        size_t n = step(cs, src + i, len - i);
        if (i + n > limit) break;
        i += n;
    }
    // Writes no terminator.
    memcpy(dst, src, i);
    return dst;
}

char* nqe_strncat(const nqe_cs_t* cs, char* dst, const char* src, size_t limit) {
    if (dst == nullptr) return dst;
    size_t at = strlen(dst);
    size_t len = src != nullptr ? strnlen(src, limit + 8) : 0;
    size_t i = 0;
    while (cs != nullptr && i < len) {
        size_t n = step(cs, src + i, len - i);
        if (i + n > limit) break;
        i += n;
    }
    memcpy(dst + at, src, i);
    // The terminator is written here, so dst needs room for its text, limit bytes and one more.
    // With a null cs nothing is appended.
    dst[at + i] = '\0';
    return dst;
}

int nqe_strnicmp(const nqe_cs_t* cs, const nqe_loc_t* loc, const char* a, const char* b,
                 size_t len) {
    // If any of the three is null, equal pointers give 0, a null a gives -1 and the rest 1.
    if (cs == nullptr || a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    // Separate positions, as equal letters may differ in length: the Kelvin sign takes 3 bytes in
    // UTF-8 and lowers to the one-byte 'k'.
    size_t i = 0, j = 0;
    while (i < len && j < len) {
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        uint32_t ua, ub;
        size_t na = 1, nb = 1;
        if (ca < 0x80) {
            ua = lower(loc, ca);
        } else {
            int n = decode(cs, a + i, len - i, &ua);
            // An undecodable byte compares by its raw value and is stepped over alone, so the
            // comparison still gives an order.
            if (n <= 0) ua = ca, n = 1;
            else ua = lower(loc, ua);
            na = static_cast<size_t>(n);
        }
        if (cb < 0x80) {
            ub = lower(loc, cb);
        } else {
            int n = decode(cs, b + j, len - j, &ub);
            if (n <= 0) ub = cb, n = 1;
            else ub = lower(loc, ub);
            nb = static_cast<size_t>(n);
        }
        if (ua != ub) return ua < ub ? -1 : 1;
        // Both sides are equal at this point, so a NUL in a means that b has ended too.
        if (ca == 0) return 0;
        i += na;
        j += nb;
    }
    return 0;
}

int nqe_stricmp(const nqe_cs_t* cs, const nqe_loc_t* loc, const char* a, const char* b) {
    // A length beyond real texts, which leaves the end to the terminators.
    return nqe_strnicmp(cs, loc, a, b, static_cast<size_t>(-1) / 2);
}

char* nqe_strlower(const nqe_cs_t* cs, char* text) {
    if (cs == nullptr || text == nullptr) return nullptr;
    size_t len = strlen(text), out = 0;
    // Built aside, so that invalid input found halfway leaves the caller's text unchanged.
    std::string lowered;
    lowered.reserve(len);
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        int n = decode(cs, text + i, len - i, &cp);
        if (n <= 0) return nullptr;
        char buf[8];
        // A lower-case form that the set cannot hold returns -1, which also differs from n and
        // keeps the original bytes.
        int m = encode(cs, lower(nullptr, cp), buf);
        // Lowering keeps the byte count, so only same-length forms replace.
        if (m != n)
            lowered.append(text + i, static_cast<size_t>(n));
        else
            lowered.append(buf, static_cast<size_t>(m));
        i += static_cast<size_t>(n);
    }
    out = lowered.size();
    // Each character kept its length, so the result fits exactly over the old text.
    memcpy(text, lowered.data(), out);
    text[out] = '\0';
    return text;
}

nqe_unit_t nqe_towlower(const nqe_loc_t* loc, nqe_unit_t c) {
    return static_cast<nqe_unit_t>(lower(loc, c));
}

int nqe_wcsnicmp(const nqe_loc_t* loc, const nqe_unit_t* a, const nqe_unit_t* b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // Compares unit by unit, so the halves of a surrogate pair are looked up separately and
        // not as one character.
        uint32_t ua = lower(loc, a[i]), ub = lower(loc, b[i]);
        if (ua != ub) return ua < ub ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

int nqe_iswspace(nqe_unit_t c) {
    locale_t l = unicode_ctype();
    // Without the Unicode locale the process's current locale decides.
    return (l != static_cast<locale_t>(0) ? iswspace_l(c, l) : iswspace(c)) ? 1 : 0;
}

size_t nqe_wcslen(const nqe_unit_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

nqe_unit_t* nqe_wcschr(const nqe_unit_t* text, nqe_unit_t c) {
    for (;; ++text) {
        // Tested before the terminator, so looking for 0 returns the end of the text.
        if (*text == c) return const_cast<nqe_unit_t*>(text);
        if (*text == 0) return nullptr;
    }
}

int nqe_wcsncmp(const nqe_unit_t* a, const nqe_unit_t* b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // Orders by unit value, not by code point: a surrogate pair starting D83D sorts before the
        // unit FF5E.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

}  // extern "C"
