// A response head and a body cut at fuzz-chosen points go through the cache,
// compression and connection stages into a collecting client end, with a
// cache configured. Whatever the head says, nothing crashes, and the
// dechunked, inflated output is the body.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../proxy-server/http/filters/tests/pipe_test_support.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/cache_filter.h"
#include "http/filters/client_pipe.h"
#include "http/filters/compress.h"
#include "http/filters/conn_filter.h"
#include "http/filters/objcache.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

// Shared by every run in the process: take_body appends to it, and each input has to clear it
// before its first write.
std::string g_out;

// Reports the whole piece as consumed with status 0, so the stage above never has a remainder to
// offer again.
void take_body(void*, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed, unsigned long* status) {
    *status = 0;
    g_out.append(data, length);
    *consumed = length;
}

// The static flag lets the configuration happen on the first input only; later inputs reuse it.
void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    static char type[] = "text/html", cache[] = "memory:64";
    static char any[] = "*/*", rule[] = "0:6";
    // The numbers are the string lengths, 9 for both texts here and 3 for both below, so they
    // change with the strings.
    static config_stanza_entry_t cacheEntry{type, cache, 9, 9};
    static config_stanza_entry_t ruleEntry{any, rule, 3, 3};
    kvlist_s_t caches{nullptr, 1, &cacheEntry, &cacheEntry + 1};
    kvlist_s_t rules{nullptr, 1, &ruleEntry, &ruleEntry + 1};
    unsigned long status = 0;
    objcache_configure(&caches, nullptr, &status);
    compress_read_rules(nullptr, &rules, nullptr, nullptr);
    kxcfg.server_chunk_responses = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (size < 2) return 0;
    // A zero step would keep the write loop at the same offset forever, so cut stays within 1 to
    // 255.
    const uint8_t cut = data[0] == 0 ? 1 : data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first blank line divides the text: "a:1\n\nxyz" has split 3, head "a:1" and body "xyz".
    // Without one, substr takes everything as head and the body is empty.
    const size_t split = text.find("\n\n");
    const std::string head = text.substr(0, split);
    const std::string body = split == std::string::npos ? std::string() : text.substr(split + 2);

    h_s_t h;
    h.flags = H_FLAG_KEEPALIVE;
    HTTPRequest request;
    request.method = "GET";
    request.version = "HTTP/1.1";
    request.headers.put("accept-encoding", "gzip");
    HTTPResponse response(0);
    response.statusCode = 200;
    response.headers.put("content-type", "text/html");
    size_t pos = 0;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        // A last line without a newline ends at head.size(), and pos then moves past the end and
        // stops the loop.
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            const std::string name = line.substr(0, colon);
            // The body's length is the pipe's own business here. Field names
            // are compared as HTTP compares them, without regard to case: the
            // header set below takes "transfer-encodinG" for the framing field.
            if (strcasecmp(name.c_str(), "content-length") != 0 && strcasecmp(name.c_str(), "transfer-encoding") != 0) {
                response.headers.put(name.c_str(), line.substr(colon + 1).c_str());
            }
        }
        pos = eol + 1;
    }
    ClientOutputInfo info;
    info.setCacheFilterEnabled(true);
    info.setCacheURL("/HTTP/fuzz");
    g_out.clear();
    // Built from the client end upwards, since each stage is given the next one down. Body bytes
    // travel compression, cache, connection, client.
    client_pipe_s_t client, conn, cacheStage, compressStage;
    client_pipe_init(&client, nullptr, nullptr, nullptr, take_body, nullptr);
    uint32_t compressed = 0;
    unsigned long status = 0;
    conn_filter_init(&conn, &client, &h, &request, false, &status);
    cache_filter_init(&cacheStage, &conn, false, &compressed, &status);
    client_pipe_s_t* headStage = &cacheStage;
    // The compression stage becomes the entry point only when this check accepts; otherwise writes
    // enter at the cache stage.
    if (compressCheckRequest(&request, &response, info, &compressStage, &cacheStage, &compressed, &status)) {
        headStage = &compressStage;
    }
    unsigned long written = 1;
    {
        // The inner block destroys the stream before the pipe under it is cleaned up.
        ClientOutputStream out(headStage, nullptr, &cacheStage, info);
        written = out.filterHeaders(&response);
        // A 10-byte body with cut 4 goes out as 4, 4 and 2 bytes; the first nonzero result ends
        // the writing.
        for (size_t at = 0; written == 0 && at < body.size(); at += cut) {
            written = out.OutByteStream::doWrite(body.data() + at, std::min<size_t>(cut, body.size() - at));
        }
    }
    client_pipe_cleanup(headStage, written != 0 ? 1 : 0, &status);
    if (written == 0) {
        std::string plain = g_out;
        const char* te = response.headers.get("transfer-encoding");
        // The input's own transfer-encoding was dropped above, so one found here was set during
        // filtering. Chunking is the outer layer and comes off before gzip.
        if (te != nullptr) {
            plain.clear();
            if (!pipe_test::dechunk(g_out, &plain)) std::abort();
        }
        if (compressed != 0) {
            std::string inflated;
            if (!pipe_test::gunzip(plain, &inflated)) std::abort();
            plain = inflated;
        }
        if (plain != body) std::abort();
    }
    unsigned long ignored = 0;
    // Every input uses the same cache URL, so the cache is emptied to keep one run's entry from
    // reaching the next.
    objcache_flush(&ignored);
    return 0;
}
