// Browser requests of any content. The first byte picks what is parsed: a
// whole request (then its body is read to the end and the request is
// written back and parsed again), or a URL-encoded form body. Beyond
// memory safety: whatever the writer accepts to write, the parser reads
// again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "http/post_args.h"
#include "http_fuzz_support.h"

namespace {

void parseForm(std::string& text, std::uint8_t mode) {
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(http_fuzz::kMaxMessage);
    HTTPPostArgsSet args(0, 0);
    parser.parsePostArgsSet(&in, static_cast<utf8_decode_option_e>((mode >> 1) % 3),
                            (mode >> 3) & 1, (mode >> 4) & 1, &args);
}

void parseRequest(std::string& text) {
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(http_fuzz::kMaxMessage);
    HTTPRequest request;
    if (parser.parseRequest(&in, &request, 0) != 0) return;

    BufferStream written;
    HTTPWriter writer;
    const bool wroteHead = writer.writeRequestNoBody(&request, &written) == 0;
    http_fuzz::drainBody(request.body, text.size());
    if (!wroteHead) return;

    char* data = nullptr;
    std::size_t length = 0;
    written.doRead(&data, &length);
    std::string again(data, length);
    BufferInStream in2(again.data(), again.size(), false);
    HTTPParser parser2(again.size() + 1);
    HTTPRequest reparsed;
    if (parser2.parseRequest(&in2, &reparsed, 0) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
        parseForm(text, data[0]);
    else
        parseRequest(text);
    return 0;
}
