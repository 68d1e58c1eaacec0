// processResponse of a response (a dozen headers, two cookies) by a rule
// that adds one header, against a bare Xalan-C transformation of the same
// view text with the same compiled style sheet (a transformer made for the
// run, as the engine does, and one kept across runs), and the proxy's own
// share without the processor: writing the view and applying the change
// document. Goals: 1000 transformations per second or more per core, at
// least 0.7 of the bare transformation, the view and the changes under
// 20 us.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <xalanc/XSLT/XSLTInputSource.hpp>
#include <xalanc/XSLT/XSLTResultTarget.hpp>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>

#include "dvweb/runtime_msg.h"
#include "http/http_cookie.h"
#include "http/http_response.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "http/transformation/HTTPTransformationRule.h"
#include "http/transformation/XMLHTTPResponse.h"

namespace {

constexpr const char* kSheet =
    "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"xml\" indent=\"no\"/>\n<xsl:template match=\"/\"><HTTPResponseChange>"
    "<Header action=\"add\" name=\"x-rule\">1</Header></HTTPResponseChange></xsl:template>\n</xsl:stylesheet>\n";

void fill(HTTPResponse& response) {
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    const char* headers[][2] = {{"content-type", "text/html; charset=utf-8"},
                                {"content-length", "10240"},
                                {"date", "Mon, 01 Jan 2024 00:00:00 GMT"},
                                {"last-modified", "Mon, 01 Jan 2024 00:00:00 GMT"},
                                {"etag", "\"5f3a-10240\""},
                                {"cache-control", "max-age=60"},
                                {"server", "nginx"},
                                {"vary", "accept-encoding"},
                                {"x-frame-options", "SAMEORIGIN"},
                                {"x-content-type-options", "nosniff"},
                                {"strict-transport-security", "max-age=31536000"},
                                {"x-request-id", "7b2f9e0c-4c1d-4b8a-9f1e-0a3c5d7e9b21"}};
    for (const auto& h : headers) response.headers.put(h[0], h[1]);
    for (const char* name : {"sid", "pref"}) {
        auto* c = new Cookie();
        c->name = name;
        c->value = "0123456789abcdef";
        c->path = "/";
        response.cookies.put(c, alwaysAppend);
    }
}

struct World {
    World() {
        webmsg_init("bench_transformation");
        char pattern[] = "/tmp/bench_xslt_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/addhdr.xsl";
        std::ofstream(path) << kSheet;
        static std::string name = "addhdr";
        entry.name = name.data();
        entry.value = path.data();
        stanza.count = 1;
        stanza.entries = &entry;
        stanza.next = &entry + 1;
        if (engine.loadRules(&stanza) != 0) std::abort();
        HTTPResponse response(0);
        fill(response);
        XMLHTTPResponse view(&engine.traceObject());
        view.import(&response);
        viewText = view.view();
        if (!engine.transform(engine.rule("addhdr"), viewText, &output)) std::abort();
    }
    ~World() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir, path, viewText, output;
    config_stanza_entry_t entry{};
    kvlist_s_t stanza{};
    HTTPTransformationEngine engine;
};

World& world() {
    static World w;
    return w;
}

void BM_ProcessResponse(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        HTTPResponse response(0);
        fill(response);
        if (w.engine.processResponse("Response=addhdr", &response) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(response.headers.get("x-rule"));
    }
}
BENCHMARK(BM_ProcessResponse)->Unit(benchmark::kMicrosecond);

// One transformation as the processor does it alone: the view text in, the
// document out, a transformer made for the run.
void BM_BareXalanFreshTransformer(benchmark::State& state) {
    World& w = world();
    const xalanc::XalanCompiledStylesheet* sheet = w.engine.rule("addhdr")->stylesheet();
    for (auto _ : state) {
        xalanc::XalanTransformer transformer;
        std::istringstream in(w.viewText);
        std::ostringstream out;
        transformer.transform(xalanc::XSLTInputSource(&in), sheet, xalanc::XSLTResultTarget(out));
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_BareXalanFreshTransformer)->Unit(benchmark::kMicrosecond);

// The same with one transformer for every run (the processor's best case).
void BM_BareXalanKeptTransformer(benchmark::State& state) {
    World& w = world();
    const xalanc::XalanCompiledStylesheet* sheet = w.engine.rule("addhdr")->stylesheet();
    xalanc::XalanTransformer transformer;
    for (auto _ : state) {
        std::istringstream in(w.viewText);
        std::ostringstream out;
        transformer.transform(xalanc::XSLTInputSource(&in), sheet, xalanc::XSLTResultTarget(out));
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_BareXalanKeptTransformer)->Unit(benchmark::kMicrosecond);

// The proxy's share: the view written and the change document applied.
void BM_ViewAndChanges(benchmark::State& state) {
    World& w = world();
    HTTPResponse response(0);
    fill(response);
    std::string document = w.output;
    for (auto _ : state) {
        XMLHTTPResponse view(&w.engine.traceObject());
        view.import(&response);
        if (view.applyChanges(document.data()) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(view.view().size());
        response.headers.remove("x-rule");
    }
}
BENCHMARK(BM_ViewAndChanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
