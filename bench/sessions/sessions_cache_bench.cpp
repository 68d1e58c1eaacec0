// A session cache of 100 000 sessions keyed by cookie-like identifiers under
// 1 and 15 threads: 90% look-ups (found, locked, released) and 10% stores
// of a fresh session under an existing key (the old one is replaced).
// Arguments: the number of buckets (51, what every session module uses, and
// a wider cache for comparison).
#include <stdio.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kv/kv_svc.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace {

constexpr int kSessions = 100000;

struct World {
    ZKNLWLockMgr locks;
    ZKNTime clock{1};
    std::vector<std::string> keys;
    ZKNSessionCache* cache = nullptr;
    World() {
        unsigned long status = 0;
        if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &status);
        ZKNTraceRegistry::initialize();
        locks.initialize(1024);
        keys.reserve(kSessions);
        char text[32];
        for (int i = 0; i < kSessions; ++i) {
            snprintf(text, sizeof text, "K%07dxxxxxxxxxxxxxxxx==", i);
            keys.emplace_back(text);
        }
    }
    ZKNSession* session() { return new (nullptr) ZKNSession(&locks, &clock, 0, nullptr, nullptr); }
    void put(int i) {
        auto* key = new ZKNStringSessionKey;
        key->set(ZKNStringRef(keys[static_cast<size_t>(i)].c_str()), true);
        ZKNSession* s = session();
        if (cache->put(key, s) == 0) s->unlock();
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

void BM_SessionCacheMix(benchmark::State& state) {
    World& w = world();
    if (state.thread_index() == 0) {
        w.cache = new ZKNSessionCache;
        w.cache->initialize(nullptr, 3600, 7200, static_cast<int>(state.range(0)), kSessions, 50);
        for (int i = 0; i < kSessions; ++i) w.put(i);
    }
    std::mt19937 random(static_cast<unsigned>(state.thread_index()) + 1);
    long misses = 0;
    for (auto _ : state) {
        const int i = static_cast<int>(random() % kSessions);
        if (random() % 10 == 0) {
            w.put(i);
        } else {
            ZKNStringSessionKey key;
            key.set(ZKNStringRef(w.keys[static_cast<size_t>(i)].c_str()), false);
            ZKNSessionRef ref;
            if (w.cache->get(&key, &ref) != 0) ++misses;
            benchmark::DoNotOptimize(ref.getSession());
        }
    }
    state.counters["misses"] = benchmark::Counter(static_cast<double>(misses));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Every thread has left the timed loop: the cache goes.
        w.cache->shutdown();
        delete w.cache;
        w.cache = nullptr;
    }
}

BENCHMARK(BM_SessionCacheMix)->Arg(51)->Arg(4099)->Threads(1)->Threads(15)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
