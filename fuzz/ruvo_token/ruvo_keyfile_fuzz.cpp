// The key-file reader over any file content: a set read must be whole (a
// 24-byte or longer secret key, a 128-byte modulus, realm and version) and
// usable for a token that decodes back to its user.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ruvo/ruvo_token.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

const std::string& path() {
    static const std::string p = "ruvo-keyfile-" + std::to_string(getpid());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    ruvo_key_set* keys = nullptr;
    const int status = ruvo_read_key_file(path().c_str(), "fuzz", &keys);
    check((status == 0) == (keys != nullptr));
    if (keys != nullptr) {
        check(keys->secret_key_length >= 24 && keys->modulus_length == 128);
        check(keys->realm != nullptr && keys->version != nullptr && std::strncmp(keys->version, "1.0", 3) == 0);
        char* token = nullptr;
        if (ruvo_token_encode2(keys, "user", 60, &token) == 0) {
            char* user = nullptr;
            check(ruvo_token_decode2(keys, token, std::strlen(token), &user, nullptr, nullptr, nullptr, nullptr) == 0);
            check(user != nullptr && std::strcmp(user, "user") == 0);
            ruvo_free(user);
        }
        ruvo_free(token);
    }
    ruvo_delete_keys(keys);
    return 0;
}
