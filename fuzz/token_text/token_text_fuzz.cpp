// cdsso_token_decode on arbitrary text under a fixed key. The first byte
// picks the token type (bits 0-1), the required protection (bits 2-3), ECB
// mode (bit 4) and the variant base64 alphabet (bit 5); the rest is the
// text. A decoded structure is freed; the status must be one of the token
// interface's codes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

bool known_status(int rc) {
    switch (rc) {
    case CDSSO_OK:
    case CDSSO_KEY_NOT_FOUND:
    case CDSSO_BAD_ARGUMENT:
    case CDSSO_DECODE_FAILED:
    case CDSSO_DECRYPT_FAILED:
    case CDSSO_VERIFY_FAILED:
    case CDSSO_PROTECTION_MISMATCH:
    case CDSSO_VERSION_MISMATCH: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DVWNBRInit(0);
    // The seed corpus was written under this key.
    auto* key = static_cast<unsigned char*>(malloc(24));
    for (int i = 0; i < 24; ++i) key[i] = static_cast<unsigned char>(0x11 * (i % 8) + i);
    cdsso_keytab_add_buffer("fuzz", key, 24);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int type = data[0] & 3;
    const int flags = (data[0] >> 2) & 3;
    cdsso_set_use_ecbdes((data[0] >> 4) & 1);
    cdsso_set_use_pre510_tokens((data[0] >> 5) & 1);
    const size_t length = size - 1;
    char* text = static_cast<char*>(malloc(length + 1));
    if (length != 0) std::memcpy(text, data + 1, length);
    void* structure = nullptr;
    const int rc = cdsso_token_decode(type, "fuzz", flags, text, length, 0, &structure);
    free(text);
    check(known_status(rc));
    check((rc == CDSSO_OK) == (structure != nullptr));
    if (structure != nullptr) {
        if (type == CDSSO_TYPE_ECC) {
            auto* t = static_cast<cdsso_ecc*>(structure);
            check(t->host != nullptr && t->attributes != nullptr);
            cdsso_ecc_free(&t);
        } else if (type == CDSSO_TYPE_VFT) {
            auto* t = static_cast<cdsso_vft*>(structure);
            check(t->user != nullptr && t->attributes != nullptr);
            cdsso_vft_free(&t);
        } else {
            auto* t = static_cast<cdsso_authtok*>(structure);
            check(t->principal != nullptr && t->attributes != nullptr);
            cdsso_authtok_free(&t);
        }
    }
    return 0;
}
