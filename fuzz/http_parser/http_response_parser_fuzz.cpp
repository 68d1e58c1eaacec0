// Back-end responses of any content: status line, interim "100" responses,
// headers and the body (chunked or not) read to its end. Beyond memory
// safety: the body never yields more bytes than the input held.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_parser.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "http_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(http_fuzz::kMaxMessage);
    HTTPResponse response(0);
    if (parser.parseResponse(&in, &response, 0) != 0) return 0;
    BufferStream written;
    HTTPWriter writer;
    writer.writeResponseNoBody(&response, &written);
    http_fuzz::drainBody(response.body, text.size());
    return 0;
}
