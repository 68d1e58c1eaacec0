// The HTTP parser and writer on the messages every request meets: a
// browser's GET with the usual dozen headers and a few cookies (also as the
// proxy passes it on: parsed, copied into the back-end request, written),
// and a back-end response head of similar size read from the back end and
// written back to the browser.
// Beside the parser, a reference parse of the same bytes that only finds
// the request line and the header names and values in place (what a
// zero-copy parser costs at least), a minimal splitter of lines with memchr,
// and Debian's libhttp-parser whose callbacks copy their slices into one
// buffer (as a server must keep them); for each the heap allocations per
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

#if KV_HAVE_HTTP_PARSER
#include <http_parser.h>
#endif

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

// The proxy's common path for a browser's request: parsed, copied into
// the back-end request as a junction does, and that request's head written.
void BM_ProxyBrowserRequestHead(benchmark::State& state) {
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
        HTTPRequest backend;
        backend.copyFrom(request, HTTPMessage::copyAll);
        BufferStream out;
        HTTPWriter writer;
        if (writer.writeRequestNoBody(&backend, &out) != 0) {
            state.SkipWithError("request not written");
            break;
        }
        benchmark::DoNotOptimize(out.dataLength());
    }
}
BENCHMARK(BM_ProxyBrowserRequestHead);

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

// Request line and header lines found with memchr, no validation at all.
bool memchr_split(const char* p, size_t n, ReferenceHead* h) {
    const char* end = p + n;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', n));
    if (eol == nullptr) return false;
    const char* sp1 = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(eol - p)));
    if (sp1 == nullptr) return false;
    const char* sp2 = static_cast<const char*>(std::memchr(sp1 + 1, ' ', static_cast<size_t>(eol - sp1 - 1)));
    if (sp2 == nullptr) return false;
    h->method = std::string_view(p, static_cast<size_t>(sp1 - p));
    h->target = std::string_view(sp1 + 1, static_cast<size_t>(sp2 - sp1 - 1));
    h->version = std::string_view(sp2 + 1, static_cast<size_t>(eol - sp2 - 2));
    h->count = 0;
    for (const char* line = eol + 1; line < end && h->count < 64;) {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (next == nullptr) return false;
        if (next - line <= 1) return true;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(next - line)));
        if (colon == nullptr) return false;
        h->names[h->count] = std::string_view(line, static_cast<size_t>(colon - line));
        h->values[h->count] = std::string_view(colon + 2, static_cast<size_t>(next - colon - 3));
        ++h->count;
        line = next + 1;
    }
    return false;
}

void BM_MemchrSplitBrowserRequest(benchmark::State& state) {
    const std::string text = kBrowserRequest;
    AllocationCount count(state);
    for (auto _ : state) {
        ReferenceHead head;
        if (!memchr_split(text.data(), text.size(), &head)) {
            state.SkipWithError("request refused");
            break;
        }
        benchmark::DoNotOptimize(head.count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrSplitBrowserRequest);

#if KV_HAVE_HTTP_PARSER
// What a server keeps of libhttp-parser's callbacks: every slice copied
// into one buffer, with the places of the URL and of each name and value.
struct CopiedHead {
    char bytes[8192];
    size_t used = 0;
    size_t url = 0, urlLength = 0;
    size_t marks[128][2];
    int fields = 0;
    bool inValue = false;
    bool done = false;
};

int copy_slice(http_parser* p, const char* at, size_t length, bool value) {
    auto* h = static_cast<CopiedHead*>(p->data);
    if (h->used + length > sizeof h->bytes) return 1;
    // A name or value may come in several slices; a new one starts when the
    // kind changes.
    if (h->fields == 0 || h->inValue != value) {
        if (h->fields == 128) return 1;
        h->marks[h->fields][0] = h->used;
        h->marks[h->fields][1] = 0;
        ++h->fields;
        h->inValue = value;
    }
    std::memcpy(h->bytes + h->used, at, length);
    h->used += length;
    h->marks[h->fields - 1][1] += length;
    return 0;
}

int on_url(http_parser* p, const char* at, size_t length) {
    auto* h = static_cast<CopiedHead*>(p->data);
    if (h->used + length > sizeof h->bytes) return 1;
    h->url = h->used;
    std::memcpy(h->bytes + h->used, at, length);
    h->used += length;
    h->urlLength += length;
    return 0;
}
int on_field(http_parser* p, const char* at, size_t length) { return copy_slice(p, at, length, false); }
int on_value(http_parser* p, const char* at, size_t length) { return copy_slice(p, at, length, true); }
int on_headers_complete(http_parser* p) {
    static_cast<CopiedHead*>(p->data)->done = true;
    return 0;
}

void BM_LibHttpParserBrowserRequest(benchmark::State& state) {
    const std::string text = kBrowserRequest;
    http_parser_settings settings{};
    settings.on_url = on_url;
    settings.on_header_field = on_field;
    settings.on_header_value = on_value;
    settings.on_headers_complete = on_headers_complete;
    AllocationCount count(state);
    for (auto _ : state) {
        CopiedHead head;
        http_parser parser;
        http_parser_init(&parser, HTTP_REQUEST);
        parser.data = &head;
        const size_t parsed = http_parser_execute(&parser, &settings, text.data(), text.size());
        if (parsed != text.size() || !head.done) {
            state.SkipWithError("request refused");
            break;
        }
        benchmark::DoNotOptimize(head.fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibHttpParserBrowserRequest);
#endif

// The back-end response head every proxied request reads.
void BM_ParseBackendResponse(benchmark::State& state) {
    std::string text = kBackendResponse;
    AllocationCount count(state);
    for (auto _ : state) {
        BufferInStream in(text.data(), text.size(), false);
        HTTPParser parser(65536);
        HTTPResponse response(0);
        if (parser.parseResponse(&in, &response, 0) != 0) {
            state.SkipWithError("response refused");
            break;
        }
        benchmark::DoNotOptimize(response.headers);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBackendResponse);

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
