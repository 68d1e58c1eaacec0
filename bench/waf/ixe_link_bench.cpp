// The hooks the connection runtime runs for every request while the
// inspection link is off: the worker's and the "x-forwarded-for" test of
// the link's flag, and the test of the request's inspection on each read
// and write of the client stream (two reads and a write here).
#include <benchmark/benchmark.h>

#include "http/server/h_s_t.h"
#include "waf/ixe/KXIxeMgr.h"

namespace {

void BM_LinkOffHooksOfOneRequest(benchmark::State& state) {
    h_s_t h;
    const char* forwarded = "10.0.0.1";
    benchmark::DoNotOptimize(forwarded);
    unsigned long inspected = 0;
    for (auto _ : state) {
        KXIxeMgr* ixe = KXIxeMgr::theIxeMgr();
        benchmark::DoNotOptimize(ixe);
        if (ixe->isEnabled()) ++inspected;
        if (forwarded != nullptr && KXIxeMgr::theIxeMgr()->isEnabled()) ++inspected;
        for (int io = 0; io < 3; ++io) {
            benchmark::DoNotOptimize(h.inspection);
            if (h.inspection != nullptr) ++inspected;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(inspected);
}
BENCHMARK(BM_LinkOffHooksOfOneRequest);

}  // namespace

BENCHMARK_MAIN();
