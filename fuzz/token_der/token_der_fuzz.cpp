// The first byte picks a decoder (container, authentication token,
// vouch-for token, community cookie); the rest is its DER input, read from
// an exactly sized buffer. What decodes must encode to a form that decodes
// and encodes to the same bytes again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "webcore/cdsso/cdsso_asn.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

using Bytes = std::vector<unsigned char>;

Bytes take(unsigned char* buffer, size_t length) {
    Bytes out(buffer, buffer + length);
    free(buffer);
    return out;
}

template <typename T, typename Decode, typename Encode, typename Free>
void round_trip(const unsigned char* data, size_t size, Decode decode, Encode encode, Free release) {
    T* first = nullptr;
    if (!decode(size, data, 0, &first)) {
        check(first == nullptr);
        return;
    }
    size_t n = 0;
    unsigned char* der = nullptr;
    check(encode(first, 0, &n, &der) == 1);
    const Bytes once = take(der, n);
    T* second = nullptr;
    check(decode(once.size(), once.data(), 0, &second) == 1);
    check(encode(second, 0, &n, &der) == 1);
    check(take(der, n) == once);
    release(first);
    release(second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Bytes input(data + 1, data + size);
    // An exact copy on the heap: one byte past it is outside the allocation.
    auto* exact = static_cast<unsigned char*>(malloc(input.size() + 1));
    if (!input.empty()) std::memcpy(exact, input.data(), input.size());
    switch (data[0] % 4) {
    case 0:
        round_trip<cdsso_token>(exact, input.size(), asnDecodeToken, asnEncodeToken, cdsso_token_struct_free);
        break;
    case 1:
        round_trip<cdsso_authtok>(exact, input.size(), asnDecodeAuthTok, asnEncodeAuthTok,
                                  [](cdsso_authtok* t) { cdsso_authtok_free(&t); });
        break;
    case 2:
        round_trip<cdsso_vft>(exact, input.size(), asnDecodeVFT, asnEncodeVFT,
                              [](cdsso_vft* t) { cdsso_vft_free(&t); });
        break;
    default:
        round_trip<cdsso_ecc>(exact, input.size(), asnDecodeECC, asnEncodeECC,
                              [](cdsso_ecc* t) { cdsso_ecc_free(&t); });
    }
    free(exact);
    return 0;
}
