// The HTML rewriting stages over three generated 1 MB pages, pushed in 4 KB
// and in 64 KB pieces, against a plain copy of the bytes and a pass-through
// stage. Goals (one thread): the link-dense page 100 MB/s or more, the
// text-heavy one 300 MB/s, the script-heavy one (escaped URLs, script
// filtering on) 80 MB/s; 4 KB pushes within 15% of 64 KB pushes; the basic
// filter not slower than the advanced one. The "allocs" counter counts the
// allocations per page: per URL rewritten, never per byte.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../proxy-server/http/filters/tests/html_alias_junction.h"
#include "http/filters/URLMap.h"
#include "http/filters/client_pipe.h"
#include "http/filters/common_filter.h"
#include "http/filters/html_filter.h"
#include "http/filters/html_scan.h"
#include "http/http_response.h"
#include "junctions/JunctionTable.h"
#include "server/config/kx_config.h"

namespace {
// Shared by the malloc, calloc and realloc below, which add to it, and BM_Filter, which reads it
// before and after pushing a page and keeps the difference. It is constant-initialized, so calls
// made before main find it ready.
std::atomic<long> g_allocs{0};
}  // namespace

// The C library's own allocator under its internal names. The replacements forward to these, since
// calling malloc from within malloc would recurse without end.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
// A definition in the program takes the place of the C library's, so library code that calls
// malloc is counted too, including the usual operator new. The blocks still come from the C
// library's heap, so its free needs no replacement.
extern "C" void* malloc(size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// Counts one per call, whether the block is new, grown in place or moved.
extern "C" void* realloc(void* p, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace {

constexpr size_t kPage = 1 << 20;

// The lengths leave out the terminator: entry("A", "HREF") gives 1 and 4. The casts only satisfy
// the field types; the strings are literals and must not be written to.
config_stanza_entry_t entry(const char* name, const char* value) {
    return {const_cast<char*>(name), const_cast<char*>(value), static_cast<uint32_t>(std::strlen(name)),
            static_cast<uint32_t>(std::strlen(value))};
}

// The shipped filter configuration and a junction "/app" whose server is
// http://backend:8080, in a junction table with the URL map over it.
Junction* junction() {
    // The lambda runs once, on the first call, and later calls return the same junction. The
    // stanza arrays are static because kxcfg keeps pointers to them after the lambda returns.
    static Junction* j = [] {
        static config_stanza_entry_t urls[] = {entry("A", "HREF"),    entry("FORM", "ACTION"), entry("IMG", "SRC"),
                                               entry("LINK", "HREF"), entry("SCRIPT", "SRC"),  entry("FRAME", "SRC"),
                                               entry("IFRAME", "SRC")};
        static config_stanza_entry_t types[] = {entry("type", "text/html"), entry("type", "text/vnd.wap.wml")};
        static config_stanza_entry_t schemes[] = {entry("scheme", "http"), entry("scheme", "https"),
                                                  entry("scheme", "file"), entry("scheme", "ftp"),
                                                  entry("scheme", "mailto")};
        // Each stanza holds a count, its first entry and the end past its last, so adding an entry
        // to an array means changing both numbers here. All three are filled before
        // url_filter_setup() runs.
        kxcfg.filter_url_stanza = {nullptr, 7, urls, urls + 7};
        kxcfg.filter_content_types_stanza = {nullptr, 2, types, types + 2};
        kxcfg.filter_schemes_stanza = {nullptr, 5, schemes, schemes + 5};
        url_filter_setup();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. Being
        // static, it can be used by the exit handler without a capture.
        static char dir[] = "/tmp/kv_htmlbench.XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        auto* table = new JunctionTable(dir, false);
        table->openTable(new html_test::AliasJunction("/", {}, JCT_TYPE_LOCAL));
        auto* other = new html_test::AliasJunction("/other", {"http://other", "http://other:80"});
        auto* app = new html_test::AliasJunction("/app", {"http://backend:8080"});
        table->addJunction(other);
        table->addJunction(app);
        new URLMap(table);
        return app;
    }();
    return j;
}

// Appends whole units until the page is long enough, then cuts it to exactly kPage, so the last
// unit may end inside a tag and the body is never closed. The unit must not be empty, or the loop
// would not end.
std::string fill(const std::string& unit) {
    std::string s = "<html><head><title>generated</title></head><body>\n";
    while (s.size() < kPage) s += unit;
    s.resize(kPage);
    return s;
}

// About one absolute back-end URL every 200 bytes, in links and images.
const std::string& linkDense() {
    static const std::string page = fill(
        "<p class=\"row\"><a href=\"http://backend:8080/catalog/item?id=42\">Item 42</a> costs less than before "
        "<img src=\"/img/i.png\" alt=\"icon\"> and a few words more to read.</p>\n");
    return page;
}
// Mostly text with an occasional tag.
const std::string& textHeavy() {
    static const std::string page = fill(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
        "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
        "consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
        "pariatur. <b>Excepteur</b> sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit "
        "anim id est laborum.\n");
    return page;
}
// Scripts with escaped, percent-encoded and plain URLs.
const std::string& scriptHeavy() {
    // The same back end in three spellings, with backslash-escaped slashes, percent-encoded and
    // plain, all inside script text and not in a tag's attribute.
    static const std::string page = fill(
        "<script type=\"text/javascript\">var cfg = {home: \"http:\\/\\/backend:8080\\/home\", api: "
        "\"http%3A%2F%2Fbackend%3A8080%2Fapi\", help: \"http://backend:8080/help\"};\nfunction show(h) { return "
        "h.length > 0 ? h : 'none'; }\n</script>\n<p>Some text between the scripts.</p>\n");
    return page;
}

const std::string& page(int which) {
    switch (which) {
        case 0: return linkDense();
        case 1: return textHeavy();
        default: return scriptHeavy();
    }
}

// The end of the pipe: it reports every byte consumed and status 0, so the stage before it is
// never told that data was left over.
void discard(void*, client_pipe_s_t*, const char*, uint64_t length, uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = length;
    benchmark::ClobberMemory();
}

// One page through the filter (or, for kind 2, the pass-through stage).
void BM_Filter(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));  // 0 basic, 1 advanced, 2 pass-through
    const std::string& body = page(static_cast<int>(state.range(1)));
    const size_t push = static_cast<size_t>(state.range(2));
    Junction* app = junction();
    kxcfg.script_filtering_script_filter = 1;
    long allocs = 0;
    for (auto _ : state) {
        // Both stages are made anew for each page, so no filter state carries over between
        // iterations. Their setup and cleanup are timed, but lie outside the allocation count.
        client_pipe_s_t client, stage;
        client_pipe_init(&client, nullptr, nullptr, nullptr, discard, nullptr);
        unsigned long status = 0;
        if (kind == 0) {
            init_html_filter(&stage, &client, 1, app, "http", "proxy.example", &status);
        } else {
            init_html2_filter(&stage, &client, 1, app, "http", "proxy.example", &status);
        }
        // The pass-through case starts as an advanced filter and is then switched, so it is driven
        // by the same push calls as the filters it is compared with.
        if (kind == 2) common_filter_set_passthrough(&stage);
        HTTPResponse response(0);
        response.statusCode = 200;
        response.headers.put("content-type", kind == 2 ? "image/png" : "text/html");
        client_pipe_push_headers(&stage, &response, &status);
        const long before = g_allocs.load(std::memory_order_relaxed);
        // A page takes 256 pushes of 4096 bytes or 16 of 65536. The min keeps the last piece
        // inside the page should a push size not divide it evenly.
        for (size_t at = 0; at < body.size(); at += push) {
            client_pipe_push_body(&stage, body.data() + at, std::min(push, body.size() - at), &status);
        }
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        client_pipe_cleanup(&stage, 0, &status);
    }
    // kAvgIterations divides the sum by the number of iterations, which gives allocations per
    // page.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The baseline: the same page cut into the same pieces, each copied over the previous one in a
// single buffer allocated before timing starts.
void BM_Copy(benchmark::State& state) {
    const std::string& body = page(static_cast<int>(state.range(0)));
    const size_t push = static_cast<size_t>(state.range(1));
    std::vector<char> out(push);
    for (auto _ : state) {
        for (size_t at = 0; at < body.size(); at += push) {
            std::memcpy(out.data(), body.data() + at, std::min(push, body.size() - at));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Registers 3 x 3 x 2 = 18 runs. The order of the arguments must match the state.range() indexes
// in BM_Filter: filter, page, push.
void filterArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"filter", "page", "push"});
    for (int kind : {0, 1, 2}) {
        for (int which : {0, 1, 2}) {
            for (int push : {4096, 65536}) b->Args({kind, which, push});
        }
    }
}

// Six runs, with page as range 0 and push as range 1, as BM_Copy reads them.
void copyArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"page", "push"});
    for (int which : {0, 1, 2}) {
        for (int push : {4096, 65536}) b->Args({which, push});
    }
}

BENCHMARK(BM_Filter)->Apply(filterArgs);
BENCHMARK(BM_Copy)->Apply(copyArgs);

}  // namespace

BENCHMARK_MAIN();
