#include "webcore/dvw_base64.h"

#include <stdlib.h>

#include "webcore/dvw_memory.h"

#include "zkn/zkn_base64_codec.h"

namespace {

// Only the counted bytes of a short final group are written, so a buffer of
// `length` bytes is always enough.
constexpr zkn_base64::DecodeRules kRules{false};

char* encode_using_alphabet(const zkn_base64::Alphabet& alphabet, const void* data, size_t length,
                            char* out, size_t* out_len) {
    size_t n = zkn_base64::encode(alphabet, data, length, out);
    if (out_len) *out_len = n;
    return out;
}

void* decode_using_alphabet(const zkn_base64::Alphabet& alphabet, const char* text, size_t length,
                            void* buffer, size_t* out_len) {
    size_t n = text != nullptr
                   ? zkn_base64::decode(alphabet, text, length, static_cast<unsigned char*>(buffer), kRules)
                   : 0;
    if (out_len) *out_len = n;
    return buffer;
}

}  // namespace

// The published reverse tables are the codec's own.
#define DVW_R8(a, n)                                                                    \
    a.reverse[n], a.reverse[n + 1], a.reverse[n + 2], a.reverse[n + 3], a.reverse[n + 4], \
        a.reverse[n + 5], a.reverse[n + 6], a.reverse[n + 7]
#define DVW_REVERSE(a)                                                                            \
    DVW_R8(a, 0), DVW_R8(a, 8), DVW_R8(a, 16), DVW_R8(a, 24), DVW_R8(a, 32), DVW_R8(a, 40),       \
        DVW_R8(a, 48), DVW_R8(a, 56), DVW_R8(a, 64), DVW_R8(a, 72), DVW_R8(a, 80), DVW_R8(a, 88), \
        DVW_R8(a, 96), DVW_R8(a, 104), DVW_R8(a, 112), DVW_R8(a, 120)

extern "C" {

const char std_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char new_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
const unsigned char std_reverse_alphabet[128] = {DVW_REVERSE(zkn_base64::kStandard)};
const unsigned char new_reverse_alphabet[128] = {DVW_REVERSE(zkn_base64::kUri)};

char* base64_std_encode2(const void* data, size_t length, char* buffer, size_t* out_len) {
    return encode_using_alphabet(zkn_base64::kStandard, data, length, buffer, out_len);
}

char* mime64_encode2(const void* data, size_t length, char* buffer, size_t* out_len) {
    return encode_using_alphabet(zkn_base64::kUri, data, length, buffer, out_len);
}

char* base64_std_encode(const void* data, size_t length) {
    char* out = static_cast<char*>(xmalloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    return encode_using_alphabet(zkn_base64::kStandard, data, length, out, nullptr);
}

char* mime64_encode(const void* data, size_t length) {
    char* out = static_cast<char*>(xmalloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    return encode_using_alphabet(zkn_base64::kUri, data, length, out, nullptr);
}

void* base64_std_decode2(const char* text, size_t length, void* buffer, size_t* out_len) {
    return decode_using_alphabet(zkn_base64::kStandard, text, length, buffer, out_len);
}

void* mime64_decode2(const char* text, size_t length, void* buffer, size_t* out_len) {
    return decode_using_alphabet(zkn_base64::kUri, text, length, buffer, out_len);
}

int base64_std_decode_canonical(const char* text, size_t length, void* buffer, size_t* out_len) {
    size_t n = 0;
    const bool ok = zkn_base64::decode_canonical(zkn_base64::kStandard, text, length,
                                                 static_cast<unsigned char*>(buffer), &n);
    if (out_len) *out_len = n;
    return ok ? 1 : 0;
}

int mime64_decode_canonical(const char* text, size_t length, void* buffer, size_t* out_len) {
    size_t n = 0;
    const bool ok =
        zkn_base64::decode_canonical(zkn_base64::kUri, text, length, static_cast<unsigned char*>(buffer), &n);
    if (out_len) *out_len = n;
    return ok ? 1 : 0;
}

void base64_std_decode(const char* text, size_t length, unsigned char** out, size_t* out_len) {
    *out = static_cast<unsigned char*>(malloc(length + 1));
    if (*out == nullptr) return;
    decode_using_alphabet(zkn_base64::kStandard, text, length, *out, out_len);
}

void mime64_decode(const char* text, size_t length, unsigned char** out, size_t* out_len) {
    *out = static_cast<unsigned char*>(xmalloc(length + 1));
    decode_using_alphabet(zkn_base64::kUri, text, length, *out, out_len);
}

}  // extern "C"
