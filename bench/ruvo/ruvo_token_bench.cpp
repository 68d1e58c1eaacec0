// Version-2 tokens as the proxy makes them after a login and a partner (or
// the proxy) reads them back; run with --benchmark_filter and threads to
// see the rate of fifteen workers. A token costs one RSA-1024 private-key
// operation; one thread's encode rate should come near the "sign/s" figure
// of `openssl speed -seconds 3 rsa1024` on the same machine.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ruvo/ruvo_token.h"

namespace {

ruvo_key_set* keys() {
    static ruvo_key_set* set = [] {
        char dir[] = "/tmp/ruvo-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        const std::string pw = std::string(dir) + "/pw", kdb = std::string(dir) + "/bench.kdb";
        {
            std::ofstream out(pw);
            out << "bench password\n";
        }
        chmod(pw.c_str(), 0600);
        const std::string command = std::string(KV_RUVOKEYFILE) + " --realm bench.example --out " + kdb +
                                    " --password-file " + pw;
        if (std::system(command.c_str()) != 0) std::abort();
        ruvo_key_set* k = nullptr;
        if (ruvo_read_key_file(kdb.c_str(), "bench password", &k) != 0) std::abort();
        unlink(kdb.c_str());
        unlink(pw.c_str());
        rmdir(dir);
        return k;
    }();
    return set;
}

void BM_RuvoTokenEncode2(benchmark::State& state) {
    ruvo_key_set* k = keys();
    for (auto _ : state) {
        char* token = nullptr;
        if (ruvo_token_encode2(k, "cn=alice,o=bench,c=us", 3600, &token) != 0) state.SkipWithError("encode");
        benchmark::DoNotOptimize(token);
        ruvo_free(token);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuvoTokenEncode2)->Threads(1)->Threads(15)->UseRealTime();

void BM_RuvoTokenDecode2(benchmark::State& state) {
    ruvo_key_set* k = keys();
    char* token = nullptr;
    if (ruvo_token_encode2(k, "cn=alice,o=bench,c=us", 3600, &token) != 0) std::abort();
    const size_t length = std::strlen(token);
    for (auto _ : state) {
        char* user = nullptr;
        long expiry = 0;
        if (ruvo_token_decode2(k, token, length, &user, nullptr, nullptr, &expiry, nullptr) != 0)
            state.SkipWithError("decode");
        benchmark::DoNotOptimize(user);
        ruvo_free(user);
    }
    ruvo_free(token);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuvoTokenDecode2)->Threads(1)->Threads(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
