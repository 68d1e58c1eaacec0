// The HTTP parser and writer on the messages every request meets: a
// browser's GET with the usual dozen headers and a few cookies, and a
// back-end response head of similar size written back to the browser.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"

namespace {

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

void BM_WriteResponse(benchmark::State& state) {
    std::string text = kBackendResponse;
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(65536);
    HTTPResponse response(0);
    if (parser.parseResponse(&in, &response, 0) != 0) {
        state.SkipWithError("response refused");
        return;
    }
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
