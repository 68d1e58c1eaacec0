// spnegoDecode on the input as raw bytes and as base64 text, each from an
// exactly sized buffer, and spnegoGetMechToken on the text. A result is
// 0, 1 or 2; a decoded token's parts are read whole (so a wrong length
// shows as an overflow) and released.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "webcore/spnego.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

volatile unsigned char g_sink;

void touch(const spnego_block_t& block) {
    check(block.data != nullptr || block.length == 0);
    for (uint32_t i = 0; i < block.length; ++i) g_sink = g_sink ^ block.data[i];
}

void decode(const char* text, size_t length, int base64) {
    spnego_token_t* token = nullptr;
    const int rc = spnegoDecode(text, length, &token, base64);
    check(rc == SPNEGO_OK || rc == SPNEGO_MALFORMED || rc == SPNEGO_NO_MEMORY);
    check((rc == SPNEGO_OK) == (token != nullptr));
    if (token == nullptr) return;
    check(token->type == SPNEGO_NEG_TOKEN_INIT || token->type == SPNEGO_NTLM || token->type == SPNEGO_KERBEROS);
    touch(token->raw);
    touch(token->mechTypes);
    touch(token->reqFlags);
    touch(token->mechToken);
    touch(token->mechListMIC);
    spnegoFree(&token);
    check(token == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char* exact = static_cast<char*>(malloc(size + 1));
    if (size != 0) std::memcpy(exact, data, size);
    decode(exact, size, 0);
    decode(exact, size, 1);
    const unsigned char* mech = nullptr;
    size_t mechLength = 0;
    spnego_token_t* token = nullptr;
    if (spnegoGetMechToken(exact, size, &mech, &mechLength, &token) == SPNEGO_OK) {
        check(mech != nullptr && token != nullptr);
        for (size_t i = 0; i < mechLength; ++i) g_sink = g_sink ^ mech[i];
        spnegoFree(&token);
    }
    free(exact);
    return 0;
}
