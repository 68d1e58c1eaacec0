// The HTTP parser and writer on the messages every request meets: a
// browser's GET with the usual dozen headers and a few cookies, and a
// back-end response head of similar size written back to the browser.
// Beside the parser, a reference parse of the same bytes that only finds
// the request line and the header names and values in place (what a
// zero-copy parser costs at least), and for each the heap allocations per
// message, counted by the program's own malloc.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"

// Every malloc of the program and its libraries passes here.
extern "C" void* __libc_malloc(size_t);
namespace {
std::atomic<uint64_t> g_mallocs{0};
}
extern "C" void* malloc(size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

namespace {

// Allocations per iteration as a counter of the benchmark.
struct AllocationCount {
    explicit AllocationCount(benchmark::State& s) : state(s), start(g_mallocs.load()) {}
    ~AllocationCount() {
        const double n = static_cast<double>(g_mallocs.load() - start);
        state.counters["mallocs/msg"] = state.iterations() > 0 ? n / static_cast<double>(state.iterations()) : 0;
    }
    benchmark::State& state;
    uint64_t start;
};

const std::string kBrowserRequest =
    "GET /portal/app/index.html?tab=home&lang=en HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: max-age=0\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Referer: https://www.example.com/portal/app/login.html\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n"
    "Cookie: PD-S-SESSION-ID=1_2_0_aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ; theme=dark; _ga=GA1.2.3.4\r\n"
    "\r\n";

const std::string kBackendResponse =
    "HTTP/1.1 200 OK\r\n"
    "Date: Thu, 17 Dec 2026 20:00:00 GMT\r\n"
    "Server: backend\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 0\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Pragma: no-cache\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n"
    "Strict-Transport-Security: max-age=31536000\r\n"
    "Set-Cookie: app-state=abc123; Path=/portal; HttpOnly\r\n"
    "Vary: Accept-Encoding\r\n"
    "\r\n";

void BM_ParseBrowserRequest(benchmark::State& state) {
    std::string text = kBrowserRequest;
    AllocationCount count(state);
    for (auto _ : state) {
        BufferInStream in(text.data(), text.size(), false);
        HTTPParser parser(65536);
        HTTPRequest request;
        if (parser.parseRequest(&in, &request, 0) != 0) {
            state.SkipWithError("request refused");
            break;
        }
        benchmark::DoNotOptimize(request.headers);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBrowserRequest);

// The least a parser must do: find the request line's three parts and each
// header's name and value, in place, with no copy.
struct ReferenceHead {
    std::string_view method, target, version;
    std::string_view names[64], values[64];
    int count = 0;
};

bool reference_parse(std::string_view in, ReferenceHead* h) {
    size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return false;
    const std::string_view line = in.substr(0, eol);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    h->method = line.substr(0, sp1);
    h->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h->version = line.substr(sp2 + 1);
    h->count = 0;
    size_t at = eol + 2;
    for (;;) {
        eol = in.find("\r\n", at);
        if (eol == std::string_view::npos) return false;
        if (eol == at) return true;
        const std::string_view field = in.substr(at, eol - at);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || h->count == 64) return false;
        size_t v = colon + 1;
        while (v < field.size() && (field[v] == ' ' || field[v] == '\t')) ++v;
        h->names[h->count] = field.substr(0, colon);
        h->values[h->count] = field.substr(v);
        ++h->count;
        at = eol + 2;
    }
}

void BM_ReferenceParseBrowserRequest(benchmark::State& state) {
    const std::string text = kBrowserRequest;
    AllocationCount count(state);
    for (auto _ : state) {
        ReferenceHead head;
        if (!reference_parse(text, &head)) {
            state.SkipWithError("request refused");
            break;
        }
        benchmark::DoNotOptimize(head.count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceParseBrowserRequest);

void BM_WriteResponse(benchmark::State& state) {
    std::string text = kBackendResponse;
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(65536);
    HTTPResponse response(0);
    if (parser.parseResponse(&in, &response, 0) != 0) {
        state.SkipWithError("response refused");
        return;
    }
    AllocationCount count(state);
    for (auto _ : state) {
        BufferStream out;
        HTTPWriter writer;
        if (writer.writeResponseNoBody(&response, &out) != 0) {
            state.SkipWithError("response not written");
            break;
        }
        benchmark::DoNotOptimize(out.dataLength());
    }
}
BENCHMARK(BM_WriteResponse);

}  // namespace

BENCHMARK_MAIN();
