// Session look-ups under load: the cache core with 1 K to 1 M entries on 1
// and 15 threads, the in-process cache's whole road from a cookie value to a
// held session and back, and the find and release of a current session in
// the in-process cache beside the same pair on a front copy of the remote
// (session-server backed) cache, which must cost no call to the server (the
// stand-in session server counts them: "server_calls"). Six threads on one
// session and on their own, holding it exclusively or shared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXCacheEntryFactory.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/ses_cache.h"
#include "dvvuruz/VUruz.h"
#include "dvweb/session/KXRemoteCache.h"
#include "dvweb/session/KXRemoteCacheConfig.h"
#include "dvweb/session/KXRemoteCacheKey.h"
#include "vuruz_server.h"
#include "webcore/dvwnbr.h"

namespace {

// Keys shaped like the local cache's: 48 identifier characters, ":" and an
// empty replica set; kept side by side so that picking one costs the
// benchmark a single memory access.
constexpr int kKeyLength = 49;

std::vector<char> makeKeys(std::size_t n) {
    std::vector<char> keys(n * kKeyLength);
    std::mt19937_64 random(42);
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    for (std::size_t i = 0; i < n; ++i) {
        char* key = &keys[i * kKeyLength];
        for (int c = 0; c < kKeyLength - 1; ++c) key[c] = alphabet[random() % 64];
        key[kKeyLength - 1] = ':';
    }
    return keys;
}

// The keys again, in a random order: the look-ups walk this copy from
// start to end, so that each look-up hits a random entry of the cache while
// its key, like a cookie just read from a request, is at hand.
std::vector<char> shuffled(const std::vector<char>& keys, std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    std::vector<char> probes(n * kKeyLength);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&probes[i * kKeyLength], &keys[order[i] * kKeyLength], kKeyLength);
    }
    return probes;
}

struct CoreFixture {
    ses_cache_t* cache = nullptr;
    std::vector<char> keys;
    std::vector<char> probes;
    std::size_t count = 0;
};

// One cache per size, made once and kept for the process.
CoreFixture& coreOf(std::size_t n) {
    static std::mutex mutex;
    static std::map<std::size_t, CoreFixture*> made;
    std::lock_guard<std::mutex> lock(mutex);
    CoreFixture*& f = made[n];
    if (f == nullptr) {
        f = new CoreFixture();
        // The proxy's session cache: an hour's lifetime, ten minutes'
        // inactivity, no entry limit.
        ses_cache_create(3600, 600, 0, 0, 0, 0, 0, nullptr, &f->cache);
        f->keys = makeKeys(n);
        f->count = n;
        for (std::size_t i = 0; i < n; ++i) {
            ses_cache_entry* e = nullptr;
            char* key = &f->keys[i * kKeyLength];
            ses_cache_add(f->cache, 1, key, kKeyLength, nullptr, 0, nullptr, key, &e);
            ses_cache_release(f->cache, e);
        }
        f->probes = shuffled(f->keys, n);
    }
    return *f;
}

void BM_ses_cache_lookup_release(benchmark::State& state) {
    CoreFixture& f = coreOf(static_cast<std::size_t>(state.range(0)));
    const std::size_t n = f.count;
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * (n / 15);
    for (auto _ : state) {
        const char* key = &f.probes[next * kKeyLength];
        if (++next == n) next = 0;
        ses_cache_entry* e = nullptr;
        ses_cache_lookup(f.cache, 1, key, kKeyLength, 1, 1, &e);
        benchmark::DoNotOptimize(e);
        ses_cache_release(f.cache, e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ses_cache_lookup_release)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Threads(1)
    ->UseRealTime();
BENCHMARK(BM_ses_cache_lookup_release)->Arg(100000)->Threads(15)->UseRealTime();

// Six request threads reading sessions as a browser's parallel connections
// do, the session held exclusively (the way every request held it before)
// or shared: all six on one session, three on one and three on their own,
// or each on its own. While it holds the session a request reads it for a
// while (range 2: rounds of reading the key, 0 for none); a round is some
// 30 ns.
void BM_session_hold_six_threads(benchmark::State& state) {
    CoreFixture& f = coreOf(1000);
    const bool shared = state.range(0) != 0;
    const int layout = static_cast<int>(state.range(1));
    const int rounds = static_cast<int>(state.range(2));
    const int thread = state.thread_index();
    int session = 0;
    if (layout == 1) session = thread < 3 ? 0 : thread;
    if (layout == 2) session = thread + 1;
    const char* key = &f.keys[static_cast<std::size_t>(session) * kKeyLength];
    static const char* const kLayouts[] = {"one session", "3 on one + 3 own", "6 own"};
    if (thread == 0) state.SetLabel(std::string(shared ? "shared, " : "exclusive, ") + kLayouts[layout]);
    for (auto _ : state) {
        ses_cache_entry* e = nullptr;
        if (shared) {
            ses_cache_lookup_shared(f.cache, 1, key, kKeyLength, 1, 1, &e);
        } else {
            ses_cache_lookup(f.cache, 1, key, kKeyLength, 1, 1, &e);
        }
        const auto* value = static_cast<const unsigned char*>(ses_cache_get_data(e));
        std::uint32_t sum = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < kKeyLength; ++i) sum = sum * 31 + value[i];
            benchmark::DoNotOptimize(sum);
        }
        ses_cache_release(f.cache, e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_session_hold_six_threads)
    ->ArgNames({"shared", "layout", "rounds"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 40}})
    ->Threads(6)
    ->UseRealTime();

// A plain session entry: timers as fields, as the session layer keeps them.
class BenchEntry : public KXCacheEntry {
  public:
    explicit BenchEntry(KXSessionDataRegistry* registry) : KXCacheEntry(registry) {}
    long getLifetimeTimeout(bool* own) override {
        if (own != nullptr) *own = false;
        return lifetime_;
    }
    int getInactivityTimeout(bool* own) override {
        if (own != nullptr) *own = false;
        return inactivity_;
    }
    void setCreateTime(long t) override { created_ = t; }
    long getCreateTime() override { return created_; }
    unsigned getIsInactive() override { return inactive_; }
    void setIsInactive(unsigned v) override { inactive_ = v; }
    void setLifetimeTimeout(long t, bool) override { lifetime_ = t; }
    void setInactivityTimeout(int s, bool) override { inactivity_ = s; }
    unsigned canReplicate() override { return 0; }
    void setUserAttribute(const ZUTF8String_7_0_0&, const ZUTF8String_7_0_0&, bool) override {}

  private:
    long lifetime_ = 0;
    int inactivity_ = 0;
    long created_ = ses_cache_now();
    unsigned inactive_ = 0;
};

struct LocalFixture {
    KXLocalCache* cache = nullptr;
    std::vector<std::string> cookies;
};

LocalFixture& localOf(std::size_t n) {
    static std::once_flag once;
    static LocalFixture f;
    std::call_once(once, [n] {
        // Messages as a proxy has them, so that trace checks cost what
        // they cost there.
        char root[] = "/tmp/kvbench_root.XXXXXX";
        if (mkdtemp(root) != nullptr) setenv("KV_INSTALL_ROOT", root, 1);
        webmsg_init("bench_session_cache");
        unsigned long status = 0;
        KXLocalCache::setup(&status);
        KXCacheEntry::setup(&status);
        static KXSessionDataRegistry registry;
        KXCacheEntry::setupData(&registry);
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        config.trackOwners = 1;
        static const char* names[] = {"unauth", "auth", nullptr};
        config.cacheNames = names;
        f.cache = KXLocalCache::makeLocalCache(&config, &status);
        std::vector<std::string> made;
        for (std::size_t i = 0; i < n; ++i) {
            KXLocalCacheKey key("");
            key.initKey(1, nullptr, 0, &status);
            key.setCacheIndex(1);
            auto* entry = new BenchEntry(&registry);
            f.cache->addEntry(&key, entry, 0, &status);
            ZUTF8String_7_0_0 cookie;
            key.getCookieFromKey(&cookie);
            made.emplace_back(cookie.view());
            f.cache->unlockEntry(entry, nullptr, &status);
        }
        // Walked in a random order, each cookie next to the one before.
        std::shuffle(made.begin(), made.end(), std::mt19937_64(7));
        for (const std::string& cookie : made) f.cookies.push_back(cookie);
    });
    return f;
}

void BM_local_cache_find_unlock_cookie(benchmark::State& state) {
    LocalFixture& f = localOf(static_cast<std::size_t>(state.range(0)));
    const std::size_t n = f.cookies.size();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * (n / 15);
    unsigned long status = 0;
    for (auto _ : state) {
        KXLocalCacheKey key("");
        key.initKeyFromCookie(f.cookies[next].c_str(), &status);
        if (++next == n) next = 0;
        KXCacheEntry* entry = nullptr;
        f.cache->findEntry(&key, KXCache::EXTEND_BOTH, &entry, &status);
        if (entry == nullptr) {
            state.SkipWithError("session not found");
            break;
        }
        f.cache->unlockEntry(entry, nullptr, &status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_local_cache_find_unlock_cookie)->Arg(100000)->Threads(1)->Threads(15)->UseRealTime();

// --- a held session and back, from a key already read -----------------------------

constexpr std::size_t kPairSessions = 1000;

// Entries of the remote cache are written to the server when they change.
class ReplicatedEntry : public BenchEntry {
  public:
    using BenchEntry::BenchEntry;
    unsigned canReplicate() override { return 1; }
};

class ReplicatedFactory : public KXCacheEntryFactory {
  public:
    explicit ReplicatedFactory(KXSessionDataRegistry* registry) : registry_(registry) {}
    KXCacheEntry* getNewEntry(unsigned long* status) override {
        *status = 0;
        return new ReplicatedEntry(registry_);
    }

  private:
    KXSessionDataRegistry* registry_;
};

struct PairFixture {
    KXCache* cache = nullptr;
    // Keys whose look-up key is built already: the loop only reads them.
    std::vector<KXCacheKey*> keys;
    kvtest::VuruzServer* server = nullptr;
    int baseline = 0;
};

int sessionCalls(kvtest::VuruzServer* server) {
    int n = 0;
    for (const char* op : {"createSession", "getSession", "changeSession", "terminateSession", "idleTimeout"})
        n += server->count(op);
    return n;
}

void fillPairs(PairFixture& f, KXSessionDataRegistry* registry, bool remote) {
    unsigned long status = 0;
    for (std::size_t i = 0; i < kPairSessions; ++i) {
        KXCacheKey* key = f.cache->getNewKey("default", &status);
        key->initKey(remote ? 2 : 1, nullptr, 0, &status);
        key->setCacheIndex(1);
        auto* entry = new ReplicatedEntry(registry);
        f.cache->addEntry(key, entry, 0, &status);
        KXCacheEntry* held = entry;
        f.cache->maintainSessionPolicy(&held, &status);
        KXCacheKey* fresh = nullptr;
        f.cache->unlockEntry(entry, &fresh, &status);
        if (fresh != nullptr) {
            delete key;
            key = fresh;
        }
        key->getSesCacheIndex(nullptr, nullptr, nullptr);
        f.keys.push_back(key);
    }
    std::shuffle(f.keys.begin(), f.keys.end(), std::mt19937_64(11));
}

PairFixture& pairsOf(bool remote) {
    static std::mutex mutex;
    static PairFixture local, distributed;
    std::lock_guard<std::mutex> lock(mutex);
    PairFixture& f = remote ? distributed : local;
    if (f.cache != nullptr) return f;
    localOf(1);  // messages and the class set-up
    static KXSessionDataRegistry registry;
    static std::once_flag once;
    std::call_once(once, [] { KXCacheEntry::setupData(&registry); });
    unsigned long status = 0;
    if (!remote) {
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        static const char* names[] = {"unauth", "auth", nullptr};
        config.cacheNames = names;
        f.cache = KXLocalCache::makeLocalCache(&config, &status);
        fillPairs(f, &registry, false);
        return f;
    }
    setenv("KV_TEST_SOURCE_DIR", KV_SOURCE_DIR, 0);
    f.server = new kvtest::VuruzServer(DV_VURUZ_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>(1));
    char dir[] = "/tmp/kvbench_vuruz.XXXXXX";
    const std::string file = std::string(mkdtemp(dir)) + "/remote.conf";
    FILE* out = std::fopen(file.c_str(), "w");
    std::fprintf(out,
                 "[aznapi-configuration]\nazn-server-name = bench\n[vuruz]\nvuruz-sess-id-pool-size = 8\n"
                 "vuruz-cluster-name = qlv\n[vuruz-cluster:qlv]\nserver = %s\nresponse-by = 30\n"
                 "handle-pool-size = 4\ntimeout = 10\nhandle-idle-timeout = 300\n",
                 f.server->url(0).c_str());
    std::fclose(out);
    KXRemoteCache::setup(&status);
    KXRemoteCacheKey::setSoleKeyType(2);
    KXRemoteCacheConfig config;
    config.lifetime = 3600;
    config.inactivityTimeout = 600;
    config.replicaName = "bench";
    config.replicaSets = {"default"};
    config.configFile = file.c_str();
    config.factory = new ReplicatedFactory(&registry);
    config.registry = &registry;
    static const char* names[] = {"unauth", "auth", nullptr};
    config.partitionNames = names;
    f.cache = KXRemoteCache::makeRemoteCache(&config, &status);
    if (f.cache == nullptr) return f;
    fillPairs(f, &registry, true);
    f.baseline = sessionCalls(f.server);
    return f;
}

void findUnlock(benchmark::State& state, bool remote) {
    PairFixture& f = pairsOf(remote);
    if (f.cache == nullptr) {
        state.SkipWithError("no cache (is python3 there?)");
        return;
    }
    const std::size_t n = f.keys.size();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * (n / 15);
    unsigned long status = 0;
    for (auto _ : state) {
        KXCacheEntry* entry = nullptr;
        f.cache->findEntry(f.keys[next], KXCache::EXTEND_BOTH, &entry, &status);
        if (++next == n) next = 0;
        if (entry == nullptr) {
            state.SkipWithError("session not found");
            break;
        }
        f.cache->unlockEntry(entry, nullptr, &status);
    }
    state.SetItemsProcessed(state.iterations());
    if (remote && state.thread_index() == 0) state.counters["server_calls"] = sessionCalls(f.server) - f.baseline;
}

void BM_local_cache_find_unlock(benchmark::State& state) { findUnlock(state, false); }
void BM_remote_cache_find_unlock(benchmark::State& state) { findUnlock(state, true); }
BENCHMARK(BM_local_cache_find_unlock)->Threads(15)->UseRealTime();
BENCHMARK(BM_remote_cache_find_unlock)->Threads(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
