// The message model's per-request work: finding headers by name, walking a
// header's tokens, reading a Cookie line and reading dates. The fixed HTTP
// date forms are meant to cost a fraction of the free-form grammar.
#include <benchmark/benchmark.h>

#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "http/http_date.h"
#include "http/http_header_set.h"
#include "http/http_header_token_iterator.h"

namespace {

// The set is filled before timing, so only the lookup is measured. The name asked for differs in
// case from the one stored.
void HeaderLookUpWellKnown(benchmark::State& state) {
    HTTPHeaderSet set;
    set.put("Host", "www.example.com");
    set.put("User-Agent", "bench");
    for (auto _ : state) benchmark::DoNotOptimize(set.get("USER-AGENT"));
}
BENCHMARK(HeaderLookUpWellKnown);

// Twelve names with a common prefix, X-Header-0 to X-Header-11; the one wanted was the eighth put
// in.
void HeaderLookUpNamed(benchmark::State& state) {
    HTTPHeaderSet set;
    for (int i = 0; i < 12; ++i) set.put(("X-Header-" + std::to_string(i)).c_str(), "v");
    for (auto _ : state) benchmark::DoNotOptimize(set.get("X-Header-7"));
}
BENCHMARK(HeaderLookUpNamed);

// The iterator is built anew in each iteration, so its construction is timed too. The wanted token
// is the last of three and differs in case.
void ConnectionTokens(benchmark::State& state) {
    for (auto _ : state) {
        HTTPHeaderTokenIterator it("TE, close, Keep-Alive", 0);
        benchmark::DoNotOptimize(it.hasTokenIgnoreCase("keep-alive"));
    }
}
BENCHMARK(ConnectionTokens);

// A new set each time keeps cookies from piling up across iterations. The line includes a $Path
// attribute and a quoted value containing a semicolon.
void CookieLine(benchmark::State& state) {
    for (auto _ : state) {
        CookieSet set;
        addCookieToSet(set, "SESSION=0123456789abcdef; theme=dark; lang=en; $Path=/; tracking=\"a;b\"");
        benchmark::DoNotOptimize(set.count());
    }
}
BENCHMARK(CookieLine);

void DateFixedForm(benchmark::State& state) {
    const timeinfo_s_t reference{1773570030, 0, 0};
    int64_t out = 0;
    for (auto _ : state) benchmark::DoNotOptimize(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", &reference, &out));
}
BENCHMARK(DateFixedForm);

// Without a weekday and with a numeric zone, this date matches none of the fixed HTTP forms.
void DateGrammar(benchmark::State& state) {
    const timeinfo_s_t reference{1773570030, 0, 0};
    int64_t out = 0;
    for (auto _ : state) benchmark::DoNotOptimize(parse_http_date("6 Nov 1994 08:49:37 +0100", &reference, &out));
}
BENCHMARK(DateGrammar);

}  // namespace

BENCHMARK_MAIN();
