// The generic HTML stage over a fuzz-chosen body cut into pieces of a
// fuzz-chosen size, with a plug-in that looks at every value it is given:
// the output is the input, byte for byte, and the tags reported do not
// depend on the cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html_fuzz_setup.h"
#include "http/filters/client_pipe.h"
#include "http/filters/genhtml_filter.h"
#include "http/http_response.h"

namespace {

// Gathers what leaves the filter stage: state is the out string of run(), and pieces are appended
// in the order they arrive. The sink reports the full length as consumed and status 0, so it never
// holds back or refuses data.
void collect(void* state, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed,
             unsigned long* status) {
    *status = 0;
    static_cast<std::string*>(state)->append(data, length);
    *consumed = length;
}

void attribute(void* state, const char* name, const expbuf_s_t* tag, unsigned long offset, unsigned long length,
               unsigned long* status) {
    *status = 0;
    // Subtracting instead of adding offset and length keeps a huge length from wrapping round the
    // check; the first test keeps the subtraction from going below zero. With a tag of 10 bytes
    // and offset 4, a length of 6 passes and 7 aborts.
    if (offset > tag->length || length > tag->length - offset) std::abort();
    auto* seen = static_cast<std::string*>(state);
    seen->append(name).append("=").append(tag->data + offset, length).append("\n");
}
// Fills two slots of the plug-in, which therefore leave the same kind of mark in the log. The name
// is cut by length, and a null name logs a bare "<".
void begin(void* state, const char* name, unsigned long length) {
    static_cast<std::string*>(state)->append("<").append(name != nullptr ? std::string(name, length) : "").append("\n");
}

html_tag_attribute_t table() {
    // Built on the first call and never freed, so all runs in the process share one table.
    static html_tag_attribute_t t = [] {
        html_tag_attribute_t made = nullptr;
        html_tag_attribute_create(&made);
        html_tag_attribute_add_map(&made, "FORM", "ACTION", nullptr);
        html_tag_attribute_add_map(&made, "/FORM", nullptr, nullptr);
        html_tag_attribute_add_map(&made, "INPUT", "NAME", nullptr);
        html_tag_attribute_add_map(&made, "INPUT", "VALUE", nullptr);
        html_tag_attribute_add_map(&made, "BASE", "HREF", nullptr);
        return made;
    }();
    return t;
}

std::string run(const std::string& body, size_t piece, std::string* seen) {
    std::string out;
    client_pipe_s_t client;
    client_pipe_init(&client, nullptr, &out, nullptr, collect, nullptr);
    // The log goes in as the plug-in's state, while the client pipe above carries out, so reported
    // tags and output bytes stay apart.
    genhtml_plugin_s_t plugin{attribute, begin, nullptr, begin, nullptr, nullptr, seen};
    client_pipe_s_t stage;
    unsigned long st = 0;
    genhtml_filter_init(&stage, &client, table(), &plugin, &st);
    HTTPResponse response(0);
    response.headers.put("content-type", "text/html");
    client_pipe_push_headers(&stage, &response, &st);
    // piece must not be 0, or the loop would never advance. An empty body pushes nothing and goes
    // from the headers straight to cleanup.
    for (size_t at = 0; at < body.size(); at += piece) {
        std::string chunk = body.substr(at, std::min(piece, body.size() - at));
        client_pipe_push_body(&stage, chunk.data(), chunk.size(), &st);
    }
    // Comes before out is returned, so any bytes the stage passes on only at cleanup are compared
    // too.
    client_pipe_cleanup(&stage, 0, &st);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    html_fuzz::setup();
    if (size < 1) return 0;
    // Cuts are 1 to 255 bytes long; 0 is raised to 1 to keep the loop in run() moving.
    const size_t piece = data[0] == 0 ? 1 : data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string seenWhole, seenCut;
    // One more than the body's size gives a single push, and stays above 0 for an empty body.
    if (run(body, body.size() + 1, &seenWhole) != body) std::abort();
    if (run(body, piece, &seenCut) != body) std::abort();
    if (seenWhole != seenCut) std::abort();
    return 0;
}
