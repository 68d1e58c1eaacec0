// Both token decoders and the user information parser under a fixed key
// set. The first byte picks the reader: 0 and 1 decode the rest as a token
// of version 1 or 2; 2 and 3 encrypt the rest as that version's plaintext
// first, so the separator and signature checks see chosen texts; 4 parses
// the rest as user information. A decoded token hands out its user and
// realm; a failed one hands out nothing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ruvo_internal.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

ruvo_key_set* keys() {
    static ruvo_key_set* set = [] {
        ruvo_key_set* k = nullptr;
        check(ruvo_read_key_file(KV_FUZZ_RUVO_KEYS, "fuzz", &k) == 0);
        return k;
    }();
    return set;
}

void decode(int version, const std::string& token) {
    char* user = nullptr;
    char* realm = nullptr;
    long expiry = 0;
    const int status =
        version == 1 ? ruvo_token_decode(keys(), token.data(), token.size(), &user, &realm, nullptr, &expiry, nullptr)
                     : ruvo_token_decode2(keys(), token.data(), token.size(), &user, &realm, nullptr, &expiry, nullptr);
    check((status == 0) == (user != nullptr && realm != nullptr));
    ruvo_free(user);
    ruvo_free(realm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: decode(1, rest); break;
        case 1: decode(2, rest); break;
        case 2:
        case 3: {
            const bool v1 = data[0] % 5 == 2;
            std::string plain = rest, sealed;
            if (v1) plain.append(8 - plain.size() % 8, static_cast<char>(8 - plain.size() % 8));
            const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
            const int rc = v1 ? ruvo::runCipher("DES-EDE3", true, false, keys()->secret_key, nullptr, in, plain.size(), sealed)
                              : ruvo::runCipher("AES-128-CBC", true, true, keys()->secret_key, keys()->secret_key, in,
                                                plain.size(), sealed);
            if (rc == 0) decode(v1 ? 1 : 2, ruvo::base64(sealed.data(), sealed.size()));
            break;
        }
        default: {
            char* user = nullptr;
            char* realm = nullptr;
            long expiry = 0;
            if (ruvo::parseUserInfoAndExpiration(rest.c_str(), &user, &realm, &expiry)) {
                check(user != nullptr && realm != nullptr);
            } else {
                check(user == nullptr && realm == nullptr && expiry == 0);
            }
            ruvo_free(user);
            ruvo_free(realm);
        }
    }
    return 0;
}
