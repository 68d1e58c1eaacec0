// Session look-ups under load: the cache core with 1 K to 1 M entries on 1
// and 15 threads, and the in-process cache's whole road from a cookie
// value to a held session and back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/ses_cache.h"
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

}  // namespace

BENCHMARK_MAIN();
