/* The base64 codec core shared by every set of base64 entry points of the
 * system: an alphabet's 64 characters and its reverse table; decoders skip
 * characters outside the alphabet (and bytes with the high bit), "=" ends
 * the text, and a short final group of k characters counts k - 1 bytes. */
#ifndef ZKN_BASE64_CODEC_H
#define ZKN_BASE64_CODEC_H

#include <stddef.h>
#include <stdint.h>

namespace zkn_base64 {

inline constexpr unsigned char kNoValue = 255;

struct Alphabet {
    char chars[65];
    unsigned char reverse[128];
};

constexpr Alphabet make_alphabet(const char (&chars)[65]) {
    Alphabet a{};
    for (int i = 0; i < 65; ++i) a.chars[i] = chars[i];
    for (int c = 0; c < 128; ++c) a.reverse[c] = kNoValue;
    for (int i = 0; i < 64; ++i) a.reverse[static_cast<unsigned char>(chars[i])] = static_cast<unsigned char>(i);
    return a;
}

inline constexpr Alphabet kStandard =
    make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
/* For text in URIs and file names: "-" where the standard one has "/". */
inline constexpr Alphabet kUri =
    make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-");

/* Characters of the text of length bytes, without the NUL. */
constexpr size_t encoded_length(size_t length) { return (length + 2) / 3 * 4; }

/* Writes the text and a NUL (encoded_length + 1 bytes); returns the text's
 * length. */
inline size_t encode(const Alphabet& a, const void* data, size_t length, char* out) {
    const auto* in = static_cast<const unsigned char*>(data);
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *p++ = a.chars[(v >> 18) & 63];
        *p++ = a.chars[(v >> 12) & 63];
        *p++ = a.chars[(v >> 6) & 63];
        *p++ = a.chars[v & 63];
    }
    if (size_t rest = length - i; rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
        *p++ = a.chars[(v >> 18) & 63];
        *p++ = a.chars[(v >> 12) & 63];
        *p++ = rest == 2 ? a.chars[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

/* How a decoder treats a short final group of k characters: both count
 * k - 1 bytes; `write_short_group` also writes the k-th, zero-filled byte
 * (which the count leaves out). */
struct DecodeRules {
    bool write_short_group;
};

/* Bytes the decoder writes for the text (so callers can check the room). */
inline size_t decoded_room(const Alphabet& a, const char* text, size_t length, DecodeRules rules) {
    size_t chars = 0;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        if (c < 128 && a.reverse[c] != kNoValue) ++chars;
    }
    size_t full = chars / 4 * 3, rest = chars % 4;
    if (rest == 0) return full;
    return full + (rules.write_short_group ? rest : rest - 1);
}

/* Decodes into out, which holds at least decoded_room bytes; returns the
 * counted bytes. */
inline size_t decode(const Alphabet& a, const char* text, size_t length, unsigned char* out,
                     DecodeRules rules) {
    size_t count = 0, pos = 0;
    while (pos < length) {
        unsigned s[4] = {0, 0, 0, 0};
        int k = 0;
        bool ended = false;
        while (k < 4 && pos < length) {
            auto c = static_cast<unsigned char>(text[pos++]);
            if (c == '=') {
                ended = true;
                break;
            }
            if (c >= 128 || a.reverse[c] == kNoValue) continue;
            s[k++] = a.reverse[c];
        }
        unsigned char bytes[3] = {static_cast<unsigned char>(s[0] << 2 | s[1] >> 4),
                                  static_cast<unsigned char>(s[1] << 4 | s[2] >> 2),
                                  static_cast<unsigned char>(s[2] << 6 | s[3])};
        if (k == 4) {
            out[count++] = bytes[0];
            out[count++] = bytes[1];
            out[count++] = bytes[2];
            if (ended) break;
            continue;
        }
        if (k > 0) {
            int written = rules.write_short_group ? k : k - 1;
            for (int i = 0; i < written; ++i) out[count + static_cast<size_t>(i)] = bytes[i];
            count += static_cast<size_t>(k - 1);
        }
        break;  // a short group is always the last one
    }
    return count;
}

/* Decodes text that is exactly what `encode` writes for some bytes, and
 * nothing else: a whole number of four-character groups of the alphabet,
 * "=" only as the padding of the last group (one or two, as the byte count
 * needs), and the bits the padding leaves unused all zero. Every byte
 * string has one such text, so two different texts never decode to the
 * same bytes. False (nothing counted) for anything else, the empty text
 * included. out holds at least length / 4 * 3 bytes. */
inline bool decode_canonical(const Alphabet& a, const char* text, size_t length, unsigned char* out,
                             size_t* count) {
    *count = 0;
    if (text == nullptr || length == 0 || length % 4 != 0) return false;
    auto value = [&a](char c, unsigned* v) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 128 || a.reverse[u] == kNoValue) return false;
        *v = a.reverse[u];
        return true;
    };
    size_t n = 0;
    for (size_t pos = 0; pos < length; pos += 4) {
        const bool last = pos + 4 == length;
        unsigned s[4] = {0, 0, 0, 0};
        if (!value(text[pos], &s[0]) || !value(text[pos + 1], &s[1])) return false;
        int chars = 4;
        if (last && text[pos + 2] == '=' && text[pos + 3] == '=') {
            chars = 2;
        } else if (last && text[pos + 3] == '=') {
            chars = 3;
            if (!value(text[pos + 2], &s[2])) return false;
        } else if (!value(text[pos + 2], &s[2]) || !value(text[pos + 3], &s[3])) {
            return false;
        }
        // Bits below the last byte a short group carries must be zero.
        if ((chars == 2 && (s[1] & 0x0f) != 0) || (chars == 3 && (s[2] & 0x03) != 0)) return false;
        out[n++] = static_cast<unsigned char>(s[0] << 2 | s[1] >> 4);
        if (chars >= 3) out[n++] = static_cast<unsigned char>(s[1] << 4 | s[2] >> 2);
        if (chars == 4) out[n++] = static_cast<unsigned char>(s[2] << 6 | s[3]);
    }
    *count = n;
    return true;
}

}  // namespace zkn_base64

#endif
