// The basic and the advanced rewriting filter over a fuzz-chosen body, once
// whole and once cut into pieces of a fuzz-chosen size: nothing crashes,
// nothing is read outside the chunks, and the output is the same both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html_fuzz_setup.h"
#include "http/filters/client_pipe.h"
#include "http/filters/html_filter.h"
#include "http/http_response.h"

namespace {

struct Options {
    bool advanced;
    int scripting;
    Junction* junction;
    const char* type;
    int status;
};

void collect(void* state, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed,
             unsigned long* status) {
    *status = 0;
    static_cast<std::string*>(state)->append(data, length);
    *consumed = length;
}

std::string run(const Options& o, const std::string& body, size_t piece) {
    std::string out;
    client_pipe_s_t client;
    client_pipe_init(&client, nullptr, &out, nullptr, collect, nullptr);
    client_pipe_s_t stage;
    unsigned long st = 0;
    if (o.advanced) {
        init_html2_filter(&stage, &client, o.scripting, o.junction, "https", "front.example", &st);
    } else {
        init_html_filter(&stage, &client, o.scripting, o.junction, "http", nullptr, &st);
    }
    HTTPResponse response(0);
    response.statusCode = o.status;
    response.headers.put("content-type", o.type);
    client_pipe_push_headers(&stage, &response, &st);
    for (size_t at = 0; st == 0 && at < body.size(); at += piece) {
        const size_t n = std::min(piece, body.size() - at);
        // Each piece in memory of its own size, so that reading past it shows.
        std::string chunk = body.substr(at, n);
        client_pipe_push_body(&stage, chunk.data(), chunk.size(), &st);
    }
    client_pipe_cleanup(&stage, 0, &st);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const html_fuzz::Setup& setup = html_fuzz::setup();
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const size_t piece = data[1] == 0 ? 1 : data[1];
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    kxcfg.script_filtering_rewrite_absolute_with_absolute = (flags & 0x10) != 0 ? 1 : 0;
    kxcfg.server_preserve_base_href = (flags & 0x20) != 0 ? 1 : 0;
    kxcfg.server_adv_filt_force_script = (flags & 0x40) != 0 ? 1 : 0;
    const Options o{(flags & 1) != 0, (flags & 2) != 0 ? 1 : 0, (flags & 4) != 0 ? setup.cookie : setup.jct,
                    (flags & 8) != 0 ? "text/javascript" : "text/html", (flags & 0x80) != 0 ? 302 : 200};
    const std::string whole = run(o, body, body.size() + 1);
    const std::string cut = run(o, body, piece);
    if (whole != cut) std::abort();
    return 0;
}
