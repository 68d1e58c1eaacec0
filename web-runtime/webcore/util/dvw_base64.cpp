#include "webcore/dvw_base64.h"

#include <stdlib.h>

#include "webcore/dvw_memory.h"

namespace {

constexpr unsigned char kSkip = 255;

constexpr char kStd[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kNew[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// Value of character c in an alphabet, or kSkip; the reverse tables are
// computed from the alphabets at compile time so the two cannot drift.
constexpr unsigned char rev(const char (&alphabet)[65], int c) {
    for (int i = 0; i < 64; ++i)
        if (alphabet[i] == c) return static_cast<unsigned char>(i);
    return kSkip;
}

char* encode_using_alphabet(const char* alphabet, const void* data, size_t length, char* out,
                            size_t* out_len) {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        *p++ = alphabet[v & 63];
    }
    if (size_t rest = length - i; rest > 0) {
        unsigned v = in[i] << 16;
        if (rest == 2) v |= in[i + 1] << 8;
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    if (out_len) *out_len = static_cast<size_t>(p - out);
    return out;
}

// Groups of four values; "=" ends the input after the current group; bytes
// outside the alphabet are skipped. A final group of k (1-3) values gives
// k-1 bytes. Only the counted bytes are written, so a buffer of `length`
// bytes is always enough.
void* decode_using_alphabet(const unsigned char* reverse, const char* text, size_t length,
                            void* buffer, size_t* out_len) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t count = 0;
    size_t pos = 0;
    bool ended = (text == nullptr || length == 0);
    while (!ended && pos < length) {
        unsigned s[4] = {0, 0, 0, 0};
        int k = 0;
        while (k < 4 && pos < length) {
            unsigned char c = static_cast<unsigned char>(text[pos++]);
            if (c == '=') {
                ended = true;
                break;
            }
            if (c >= 128 || reverse[c] == kSkip) continue;
            s[k++] = reverse[c];
        }
        if (k == 4) {
            out[count++] = static_cast<unsigned char>(s[0] << 2 | s[1] >> 4);
            out[count++] = static_cast<unsigned char>(s[1] << 4 | s[2] >> 2);
            out[count++] = static_cast<unsigned char>(s[2] << 6 | s[3]);
            continue;
        }
        if (k >= 2) out[count++] = static_cast<unsigned char>(s[0] << 2 | s[1] >> 4);
        if (k >= 3) out[count++] = static_cast<unsigned char>(s[1] << 4 | s[2] >> 2);
        break;  // a partial group is always the last one
    }
    if (out_len) *out_len = count;
    return buffer;
}

}  // namespace

#define DVW_R8(a, n)                                                                      \
    rev(a, n), rev(a, n + 1), rev(a, n + 2), rev(a, n + 3), rev(a, n + 4), rev(a, n + 5), \
        rev(a, n + 6), rev(a, n + 7)
#define DVW_R128(a)                                                                               \
    DVW_R8(a, 0), DVW_R8(a, 8), DVW_R8(a, 16), DVW_R8(a, 24), DVW_R8(a, 32), DVW_R8(a, 40),       \
        DVW_R8(a, 48), DVW_R8(a, 56), DVW_R8(a, 64), DVW_R8(a, 72), DVW_R8(a, 80), DVW_R8(a, 88), \
        DVW_R8(a, 96), DVW_R8(a, 104), DVW_R8(a, 112), DVW_R8(a, 120)

extern "C" {

const char std_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char new_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
const unsigned char std_reverse_alphabet[128] = {DVW_R128(kStd)};
const unsigned char new_reverse_alphabet[128] = {DVW_R128(kNew)};

char* base64_std_encode2(const void* data, size_t length, char* buffer, size_t* out_len) {
    return encode_using_alphabet(std_alphabet, data, length, buffer, out_len);
}

char* mime64_encode2(const void* data, size_t length, char* buffer, size_t* out_len) {
    return encode_using_alphabet(new_alphabet, data, length, buffer, out_len);
}

char* base64_std_encode(const void* data, size_t length) {
    char* out = static_cast<char*>(xmalloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    return encode_using_alphabet(std_alphabet, data, length, out, nullptr);
}

char* mime64_encode(const void* data, size_t length) {
    char* out = static_cast<char*>(xmalloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    return encode_using_alphabet(new_alphabet, data, length, out, nullptr);
}

void* base64_std_decode2(const char* text, size_t length, void* buffer, size_t* out_len) {
    return decode_using_alphabet(std_reverse_alphabet, text, length, buffer, out_len);
}

void* mime64_decode2(const char* text, size_t length, void* buffer, size_t* out_len) {
    return decode_using_alphabet(new_reverse_alphabet, text, length, buffer, out_len);
}

void base64_std_decode(const char* text, size_t length, unsigned char** out, size_t* out_len) {
    *out = static_cast<unsigned char*>(malloc(length + 1));
    if (*out == nullptr) return;
    decode_using_alphabet(std_reverse_alphabet, text, length, *out, out_len);
}

void mime64_decode(const char* text, size_t length, unsigned char** out, size_t* out_len) {
    *out = static_cast<unsigned char*>(xmalloc(length + 1));
    decode_using_alphabet(new_reverse_alphabet, text, length, *out, out_len);
}

}  // extern "C"
