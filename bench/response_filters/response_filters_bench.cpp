// Each goal compares two figures of one run:
// - three pass-through common stages in front of the client stage add at most
//   a tenth of one memcpy of the pushed bytes (BM_Memcpy vs BM_Pipe/3 - BM_Pipe/0),
//   and the walks allocate nothing (the "allocs" counter);
// - the connection stage chunking costs at most twice one memcpy (BM_Chunking);
// - the compression stage is within 10% of a plain zlib loop with the same
//   settings (BM_Compress vs BM_Zlib at levels 1 and 6);
// - look-up and release of hot entries on 8 threads keeps at least a tenth
//   of the one-thread rate (BM_CacheHot).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/filters/ClientOutputInfo.h"
#include "http/filters/client_pipe.h"
#include "http/filters/common_filter.h"
#include "http/filters/compress.h"
#include "http/filters/conn_filter.h"
#include "http/filters/objcache.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

// Every allocation of the process passes here (operator new, xmalloc and
// the C library's own callers alike).
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* malloc(size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

namespace {

constexpr size_t kBody = 1 << 20;
constexpr size_t kPush = 16 * 1024;

const std::string& body() {
    static const std::string text = [] {
        std::string s;
        for (size_t i = 0; s.size() < kBody; ++i) s += "<tr><td>row " + std::to_string(i * 7919 % 100000) + "</td></tr>\n";
        s.resize(kBody);
        return s;
    }();
    return text;
}

// A discarding client end.
void discard(void*, client_pipe_s_t*, const char*, uint64_t length, uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = length;
    benchmark::ClobberMemory();
}

int pass_headers(void*, HTTPResponse*, unsigned long* status) {
    *status = 0;
    return 1;
}
int pass_body(void*, client_pipe_s_t* next, const char* data, uint64_t length, uint64_t* consumed,
              unsigned long* status) {
    client_pipe_push_body(next, data, length, status);
    *consumed = length;
    return 1;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<char> out(kPush);
    for (auto _ : state) {
        for (size_t at = 0; at < kBody; at += kPush) {
            std::memcpy(out.data(), body().data() + at, kPush);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Memcpy);

void BM_Pipe(benchmark::State& state) {
    const int common = static_cast<int>(state.range(0));
    client_pipe_s_t stages[4];
    client_pipe_init(&stages[0], nullptr, nullptr, nullptr, discard, nullptr);
    client_pipe_s_t* head = &stages[0];
    for (int i = 1; i <= common; ++i) {
        common_filter_init(&stages[i], head, pass_headers, pass_body, nullptr, nullptr);
        common_filter_set_passthrough(&stages[i]);
        head = &stages[i];
    }
    const long before = g_allocs.load();
    for (auto _ : state) {
        for (size_t at = 0; at < kBody; at += kPush) {
            unsigned long status = 0;
            client_pipe_push_body(head, body().data() + at, kPush, &status);
        }
    }
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - before);
    unsigned long status = 0;
    client_pipe_cleanup(head, 0, &status);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Pipe)->Arg(0)->Arg(3);

void BM_Chunking(benchmark::State& state) {
    const size_t push = static_cast<size_t>(state.range(0));
    h_s_t h;
    uint64_t chunks = 0;
    for (auto _ : state) {
        client_pipe_s_t client, conn;
        client_pipe_init(&client, nullptr, &chunks, nullptr,
                         [](void* s, client_pipe_s_t*, const char*, uint64_t length, uint64_t* consumed,
                            unsigned long* status) {
                             *status = 0;
                             *consumed = length;
                             ++*static_cast<uint64_t*>(s);
                         },
                         nullptr);
        unsigned long status = 0;
        conn_filter_init(&conn, &client, &h, nullptr, true, &status);
        for (size_t at = 0; at + push <= kBody; at += push) client_pipe_push_body(&conn, body().data() + at, push, &status);
        client_pipe_cleanup(&conn, 0, &status);
    }
    // Four pushes per chunk (size line, held bytes, new bytes, CRLF).
    state.counters["bytes_per_chunk"] =
        benchmark::Counter(static_cast<double>(kBody) * static_cast<double>(state.iterations()) / (static_cast<double>(chunks) / 4.0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Chunking)->Arg(64 * 1024)->Arg(1024);

void BM_Zlib(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    unsigned char out[6144];
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        uLong crc = crc32(0, nullptr, 0);
        for (size_t at = 0; at < kBody; at += kPush) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(body().data() + at), kPush);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body().data() + at));
            z.avail_in = kPush;
            do {
                z.next_out = out;
                z.avail_out = sizeof out;
                deflate(&z, Z_NO_FLUSH);
                benchmark::DoNotOptimize(out);
            } while (z.avail_out == 0);
        }
        int r;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            r = deflate(&z, Z_FINISH);
        } while (r == Z_OK);
        deflateEnd(&z);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Zlib)->Arg(1)->Arg(6);

void BM_Compress(benchmark::State& state) {
    const std::string value = "0:" + std::to_string(state.range(0));
    char type[] = "text/html";
    config_stanza_entry_t entry{type, const_cast<char*>(value.c_str()), 9, static_cast<uint32_t>(value.size())};
    kvlist_s_t rules{nullptr, 1, &entry, &entry + 1};
    compress_read_rules(nullptr, &rules, nullptr, nullptr);
    HTTPRequest request;
    request.method = "GET";
    request.headers.put("accept-encoding", "gzip");
    ClientOutputInfo info;
    for (auto _ : state) {
        HTTPResponse response(0);
        response.statusCode = 200;
        response.headers.put("content-type", "text/html");
        client_pipe_s_t client, stage;
        client_pipe_init(&client, nullptr, nullptr, nullptr, discard, nullptr);
        uint32_t compressed = 0;
        unsigned long status = 0;
        compressCheckRequest(&request, &response, info, &stage, &client, &compressed, &status);
        client_pipe_push_headers(&stage, &response, &status);
        for (size_t at = 0; at < kBody; at += kPush) client_pipe_push_body(&stage, body().data() + at, kPush, &status);
        client_pipe_cleanup(&stage, 0, &status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_Compress)->Arg(1)->Arg(6);

void setup_cache() {
    static bool done = false;
    if (done) return;
    done = true;
    char type[] = "text/html", value[] = "memory:65536";
    config_stanza_entry_t entry{type, value, 9, 12};
    kvlist_s_t caches{nullptr, 1, &entry, &entry + 1};
    unsigned long status = 0;
    objcache_configure(&caches, nullptr, &status);
    const std::string page(2000, 'p');
    for (int i = 0; i < 1000; ++i) {
        auto* head = new HTTPResponse(0);
        head->statusCode = 200;
        objcache_entry_s_t* e = nullptr;
        const std::string url = "/HTTP/hot" + std::to_string(i);
        objcache_entry_reserve("text/html", url.c_str(), objcache_now() + 100000, 100000, head, page.size(), &e,
                               &status);
        objcache_entry_append(e, page.size(), page.data(), &status);
        objcache_entry_release(&e, &status);
    }
}

void BM_CacheHot(benchmark::State& state) {
    setup_cache();
    std::vector<std::string> urls;
    for (int i = 0; i < 1000; ++i) urls.push_back("/HTTP/hot" + std::to_string(i));
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        objcache_found_s_t hit;
        unsigned long status = 0;
        objcache_entry_lookup(urls[i++ % urls.size()].c_str(), "gzip", OBJCACHE_ANY_USER_AGENT, &hit, &status);
        objcache_entry_release(&hit.entry, &status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHot)->Threads(1)->Threads(4)->Threads(8)->Threads(15)->UseRealTime();

// 30% misses that reserve, append and release a new entry.
void BM_CacheMix(benchmark::State& state) {
    setup_cache();
    const std::string page(2000, 'm');
    size_t i = static_cast<size_t>(state.thread_index()) * 1000003;
    for (auto _ : state) {
        ++i;
        const bool missing = i % 10 < 3;
        const std::string url = missing ? "/HTTP/miss" + std::to_string(i % 5000) : "/HTTP/hot" + std::to_string(i % 1000);
        objcache_found_s_t hit;
        unsigned long status = 0;
        objcache_entry_lookup(url.c_str(), "", OBJCACHE_ANY_USER_AGENT, &hit, &status);
        if (hit.entry != nullptr) {
            if (missing) objcache_entry_delete(hit.entry, &status);
            objcache_entry_release(&hit.entry, &status);
        }
        objcache_entry_s_t* e = nullptr;
        if (missing) {
            auto* head = new HTTPResponse(0);
            head->statusCode = 200;
            objcache_entry_reserve("text/html", url.c_str(), objcache_now() + 1000, 1000, head, page.size(), &e,
                                   &status);
            if (e != nullptr) {
                objcache_entry_append(e, page.size(), page.data(), &status);
                objcache_entry_release(&e, &status);
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMix)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
