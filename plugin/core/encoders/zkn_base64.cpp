// The plug-in's base64 entry points over the shared codec core. A short
// final group is written whole (zero-filled) but counted one byte short.
#include "zkn/zkn_base64.h"

#include "zkn/zkn_assert.h"
#include "kvfmt/base64_codec.h"

namespace {

constexpr kv_base64::DecodeRules kRules{true};

void encode(const kv_base64::Alphabet& a, const unsigned char* bytes, size_t length, char* out,
            size_t out_size) {
    if (out == nullptr || out_size < kv_base64::encoded_length(length) + 1) return;
    kv_base64::encode(a, bytes, length, out);
}

void decode(const kv_base64::Alphabet& a, const char* text, size_t length, unsigned char* out,
            size_t* decoded) {
    if (out == nullptr) zkn_assert_fail(__FILE__, __LINE__, "l_dest");
    size_t room = decoded != nullptr ? *decoded : 0;
    if (decoded != nullptr) *decoded = 0;
    if (text == nullptr || decoded == nullptr) return;
    if (kv_base64::decoded_room(a, text, length, kRules) > room) return;
    *decoded = kv_base64::decode(a, text, length, out, kRules);
}

}  // namespace

extern "C" {

void zkn_base64_std_encode(const unsigned char* bytes, size_t length, char* out, size_t out_size) {
    encode(kv_base64::kStandard, bytes, length, out, out_size);
}

void zkn_base64_uri_encode(const unsigned char* bytes, size_t length, char* out, size_t out_size) {
    encode(kv_base64::kUri, bytes, length, out, out_size);
}

void zkn_base64_std_decode(const char* text, size_t length, unsigned char* out, size_t* decoded) {
    decode(kv_base64::kStandard, text, length, out, decoded);
}

void zkn_base64_uri_decode(const char* text, size_t length, unsigned char* out, size_t* decoded) {
    decode(kv_base64::kUri, text, length, out, decoded);
}

}  // extern "C"
