// Decodes arbitrary text with both alphabets into buffers of every room
// from none to the promised bound: a decoder never writes past the room it
// was given, and what it decodes survives the way back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "zkn/zkn_base64.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

using Decoder = void (*)(const char*, size_t, unsigned char*, size_t*);
using Encoder = void (*)(const unsigned char*, size_t, char*, size_t);

void round_trip(Decoder decode, Encoder encode, const char* text, size_t length) {
    for (size_t room : {size_t{0}, length / 2, length}) {
        std::vector<unsigned char> out(room + 1);
        out[room] = 0xA5;
        size_t decoded = room;
        decode(text, length, out.data(), &decoded);
        check(decoded <= room);
        check(out[room] == 0xA5);
        if (room != length || decoded == 0) continue;
        std::vector<char> encoded((decoded + 2) / 3 * 4 + 1);
        encode(out.data(), decoded, encoded.data(), encoded.size());
        std::vector<unsigned char> again(encoded.size());
        size_t second = again.size();
        decode(encoded.data(), strlen(encoded.data()), again.data(), &second);
        check(second == decoded && memcmp(again.data(), out.data(), decoded) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    const char* p = text.empty() ? "" : text.data();
    round_trip(zkn_base64_std_decode, zkn_base64_std_encode, p, size);
    round_trip(zkn_base64_uri_decode, zkn_base64_uri_encode, p, size);
    return 0;
}
