// A vouch-for token as a vouching server writes it and a proxy reads it:
// user, domain, community and a few attributes, DER, signed and/or
// encrypted under a key of the key table, in a container, as base64 text.
// Arguments: protection flags (1 sign, 2 encrypt, 3 both) and ECB mode.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"

namespace {

const char* const kKey = "bench.example";

void setup_once() {
    static const bool done = [] {
        DVWNBRInit(0);
        auto* key = static_cast<unsigned char*>(std::malloc(24));
        for (int i = 0; i < 24; ++i) key[i] = static_cast<unsigned char>(37 * i + 11);
        cdsso_keytab_add_buffer(kKey, key, 24);
        return true;
    }();
    (void)done;
}

cdsso_vft* make_token() {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    cdsso_user_attr* groups = plox_create_usr_attr("groups");
    plox_add_value_to_attr("staff", groups);
    plox_add_value_to_attr("web-users", groups);
    plox_add_attr_to_list(groups, list);
    cdsso_user_attr* level = plox_create_usr_attr("AUTHENTICATION_LEVEL");
    plox_add_value_to_attr("1", level);
    plox_add_attr_to_list(level, list);
    cdsso_vft* token = nullptr;
    cdsso_vft_create("alice@example.com", "vouch.example.com", "community-one", list, &token);
    return token;
}

void mode(const benchmark::State& state) {
    setup_once();
    cdsso_set_use_ecbdes(static_cast<int>(state.range(1)));
}

void BM_VouchForEncode(benchmark::State& state) {
    mode(state);
    const int flags = static_cast<int>(state.range(0));
    cdsso_vft* token = make_token();
    size_t bytes = 0;
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        if (cdsso_token_encode(CDSSO_TYPE_VFT, kKey, flags, token, 0, &text, &length) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        bytes = length;
        benchmark::DoNotOptimize(text);
        cdsso_free(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
    cdsso_vft_free(&token);
}

void BM_VouchForDecode(benchmark::State& state) {
    mode(state);
    const int flags = static_cast<int>(state.range(0));
    cdsso_vft* token = make_token();
    char* text = nullptr;
    size_t length = 0;
    if (cdsso_token_encode(CDSSO_TYPE_VFT, kKey, flags, token, 0, &text, &length) != 0) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        void* decoded = nullptr;
        if (cdsso_token_decode(CDSSO_TYPE_VFT, kKey, flags, text, length, 0, &decoded) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        auto* vft = static_cast<cdsso_vft*>(decoded);
        benchmark::DoNotOptimize(vft->user);
        cdsso_vft_free(&vft);
    }
    cdsso_free(text);
    cdsso_vft_free(&token);
}

// {flags, ECB}: signed and encrypted in CBC (the usual), the same in ECB,
// signed only, and no protection (the pure coding cost).
#define TOKEN_ARGS ArgNames({"flags", "ecb"})->Args({3, 0})->Args({3, 1})->Args({1, 0})->Args({0, 0})

BENCHMARK(BM_VouchForEncode)->TOKEN_ARGS;
BENCHMARK(BM_VouchForDecode)->TOKEN_ARGS;

}  // namespace

BENCHMARK_MAIN();
