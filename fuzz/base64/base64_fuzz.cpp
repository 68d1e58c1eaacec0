// Decodes arbitrary text with both base64 alphabets and unmarshals it as
// base64, long, unsigned long and bool. Buffers are exactly as large as the
// interfaces promise, so a decoder that writes past them is caught. What is
// accepted must survive the way back: encode and decode again, marshal and
// unmarshal again. The canonical decoders accept only what the encoders
// write.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "webcore/dvw_base64.h"
#include "webcore/dvw_marshal.h"

namespace {

using Decoder = void* (*)(const char*, size_t, void*, size_t*);
using Encoder = char* (*)(const void*, size_t, char*, size_t*);

void check(bool condition) {
    if (!condition) abort();
}

std::string decode2(Decoder decode, const std::string& text) {
    // The promised bound: at most one byte per input character.
    std::vector<unsigned char> buffer(text.size());
    size_t got = 0;
    decode(text.data(), text.size(), buffer.data(), &got);
    check(got <= text.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()), got);
}

std::string encode2(Encoder encode, const std::string& bytes) {
    std::vector<char> buffer(DVW_BASE64_ENCODED_LEN(bytes.size()) + 1);
    size_t written = 0;
    encode(bytes.data(), bytes.size(), buffer.data(), &written);
    check(written == DVW_BASE64_ENCODED_LEN(bytes.size()));
    check(buffer[written] == '\0' && std::strlen(buffer.data()) == written);
    return std::string(buffer.data(), written);
}

// Swaps the one character in which the two alphabets differ, so the same
// text reads the same under the other alphabet.
std::string swapAlphabet(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '/')
            c = '-';
        else if (c == '-')
            c = '/';
    }
    return out;
}

void base64Decoders(const std::string& text) {
    const std::string std2 = decode2(base64_std_decode2, text);
    const std::string mime2 = decode2(mime64_decode2, text);

    unsigned char* out = nullptr;
    size_t got = 0;
    base64_std_decode(text.data(), text.size(), &out, &got);
    check(out != nullptr && std::string(reinterpret_cast<char*>(out), got) == std2);
    free(out);
    out = nullptr;
    mime64_decode(text.data(), text.size(), &out, &got);
    check(out != nullptr && std::string(reinterpret_cast<char*>(out), got) == mime2);
    free(out);

    check(decode2(mime64_decode2, swapAlphabet(text)) == std2);

    // Whatever was decoded encodes to a text that decodes back to it.
    check(decode2(base64_std_decode2, encode2(base64_std_encode2, std2)) == std2);
    check(decode2(mime64_decode2, encode2(mime64_encode2, mime2)) == mime2);
}

// The canonical decoders take exactly the texts the encoders write: what
// they accept encodes back to the same text, and the lenient decoder reads
// the same bytes from it.
using CanonicalDecoder = int (*)(const char*, size_t, void*, size_t*);

void canonicalDecoder(CanonicalDecoder canonical, Decoder lenient, Encoder encode, const std::string& text) {
    std::vector<unsigned char> buffer(text.size() / 4 * 3 + 1);
    size_t got = 0;
    const int ok = canonical(text.data(), text.size(), buffer.data(), &got);
    check(got <= text.size() / 4 * 3);
    if (ok == 0) {
        check(got == 0);
        return;
    }
    const std::string bytes(reinterpret_cast<const char*>(buffer.data()), got);
    check(encode2(encode, bytes) == text);
    check(decode2(lenient, text) == bytes);
}

void unmarshalBase64(const std::string& text) {
    size_t needed = 0;
    check(dvw_util_unmarshal_base64(text.c_str(), &needed, nullptr) == 0);
    check(needed == text.size());
    if (needed > 0) {
        std::vector<char> small(needed);
        size_t size = needed - 1;
        check(dvw_util_unmarshal_base64(text.c_str(), &size, small.data()) != 0);
        check(size == needed);
    }
    std::vector<char> buffer(needed > 0 ? needed : 1);
    size_t size = needed;
    check(dvw_util_unmarshal_base64(text.c_str(), &size, buffer.data()) == 0);
    const std::string bytes(buffer.data(), size);
    check(bytes == decode2(base64_std_decode2, text));

    size_t textSize = 0;
    check(dvw_util_marshal_base64(bytes.data(), bytes.size(), &textSize, nullptr) == 0);
    std::vector<char> encoded(textSize);
    check(dvw_util_marshal_base64(bytes.data(), bytes.size(), &textSize, encoded.data()) == 0);
    check(std::strlen(encoded.data()) == textSize);
    check(decode2(base64_std_decode2, std::string(encoded.data(), textSize)) == bytes);
}

template <typename T, typename Unmarshal, typename Marshal>
void roundTrip(const std::string& text, Unmarshal unmarshal, Marshal marshal) {
    T value{};
    if (unmarshal(text.c_str(), &value) != 0) return;
    size_t size = 0;
    check(marshal(value, &size, nullptr) == 0);
    std::vector<char> buffer(size);
    check(marshal(value, &size, buffer.data()) == 0);
    T again{};
    check(unmarshal(buffer.data(), &again) == 0 && again == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    base64Decoders(raw);
    canonicalDecoder(base64_std_decode_canonical, base64_std_decode2, base64_std_encode2, raw);
    canonicalDecoder(mime64_decode_canonical, mime64_decode2, mime64_encode2, raw);

    // The unmarshalling functions take NUL-terminated text.
    const std::string text(raw.c_str());
    unmarshalBase64(text);
    roundTrip<long>(text, dvw_util_unmarshal_long, dvw_util_marshal_long);
    roundTrip<unsigned long>(text, dvw_util_unmarshal_ulong, dvw_util_marshal_ulong);
    roundTrip<int>(text, dvw_util_unmarshal_bool, dvw_util_marshal_bool);
    return 0;
}
