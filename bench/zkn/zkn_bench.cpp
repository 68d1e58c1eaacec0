// Benchmarks of the plug-in utility library. The pool request cycle (take
// 20 blocks, give them all back with one garbage collection) is compared
// with the same allocations through malloc/free; run both and compare.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

void BM_PoolAllocFree(benchmark::State& state) {
    zkn_allocator_t* a = nullptr;
    unsigned long st = 0;
    zkn_allocator_new(ZKN_ALLOC_GROW, 0, "bench", 64, 16, &a, &st);
    for (auto _ : state) {
        void* block = zkn_alloc(a);
        benchmark::DoNotOptimize(block);
        zkn_free(block);
    }
    zkn_allocator_gc(a);
    zkn_allocator_delete(a, &st);
}
BENCHMARK(BM_PoolAllocFree);

void BM_RequestCyclePool(benchmark::State& state) {
    zkn_allocator_t* a = nullptr;
    unsigned long st = 0;
    zkn_allocator_new(ZKN_ALLOC_VARIABLE | ZKN_ALLOC_GROW | ZKN_ALLOC_NO_LOCK, 0, "request", 128, 32, &a, &st);
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(zkn_alloc_var(a, 128));
        zkn_allocator_gc(a);
    }
    zkn_allocator_delete(a, &st);
}
BENCHMARK(BM_RequestCyclePool);

void BM_RequestCycleCachingAllocator(benchmark::State& state) {
    ZKNCachingAllocatorPool pool;
    pool.initialize(zkn_mt_proxy_request, 4, 32, 128, 0);
    for (auto _ : state) {
        ZKNCachingAllocator* a = pool.getAllocator();
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(ZKNAllocator::allocate(a, 128));
        pool.returnAllocator(a);
    }
}
BENCHMARK(BM_RequestCycleCachingAllocator);

void BM_RequestCycleMalloc(benchmark::State& state) {
    void* blocks[20];
    for (auto _ : state) {
        for (auto& b : blocks) {
            b = malloc(128);
            benchmark::DoNotOptimize(b);
        }
        for (auto* b : blocks) free(b);
    }
}
BENCHMARK(BM_RequestCycleMalloc);

std::string request_600() {
    std::string r =
        "GET /portal/app/index.html?user=someone&lang=en HTTP/1.1\r\n"
        "Host: www.example.com\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.5\r\n"
        "Accept-Encoding: gzip, deflate, br\r\n"
        "Connection: keep-alive\r\n"
        "Referer: https://www.example.com/portal/\r\n"
        "Cookie: SESSION=abcdef0123456789\r\n"
        "Upgrade-Insecure-Requests: 1\r\n"
        "Cache-Control: max-age=0\r\n"
        "Pragma: no-cache\r\n"
        "X-Forwarded-For: 192.0.2.1\r\n"
        "\r\n";
    return r;
}

void BM_RequestLineAndHeaders(benchmark::State& state) {
    std::string request = request_600();
    ZKNHTTPHeaderSet headers;
    for (auto _ : state) {
        ZKNBufferCursor c(request.data(), static_cast<int>(request.size()));
        ZKNHTTPMethod method;
        ZKNStringRef name, uri, version;
        ZKNHTTPParser::parseRequestLine(c, &method, &name, &uri, &version);
        ZKNHTTPParser::parseHeaderSet(c, &headers);
        headers.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.size()));
}
BENCHMARK(BM_RequestLineAndHeaders);

void BM_ProcessURIFolded(benchmark::State& state) {
    std::string path = "/Portal/Applications/Finance/Reports/2024/Quarterly/Summary/Overview/Index.HTML";
    path.resize(100, 'x');
    ZKNString out;
    for (auto _ : state) {
        out.clear();
        ZKNHTTP::processURI(false, false, ZKNStringRef(path.data(), static_cast<int>(path.size())), &out);
        benchmark::DoNotOptimize(out.getData());
    }
}
BENCHMARK(BM_ProcessURIFolded);

void BM_TenCookieRequestSet(benchmark::State& state) {
    std::string header;
    for (int i = 0; i < 10; ++i) header += "cookie" + std::to_string(i) + "=value" + std::to_string(i) + "; ";
    header.resize(header.size() - 2);
    for (auto _ : state) {
        ZKNReqCookieSet set;
        set.setFromHeaderValue(ZKNStringRef(header.data(), static_cast<int>(header.size())));
        benchmark::DoNotOptimize(set.getCount());
    }
}
BENCHMARK(BM_TenCookieRequestSet);

}  // namespace

BENCHMARK_MAIN();
