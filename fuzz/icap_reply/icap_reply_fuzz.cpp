// ICAP replies of any content, read from memory as from the exchange's
// connection: the ICAP head, the encapsulated head and the body of the
// message it replaces, read to its end. The first byte picks whether the
// reply answers a REQMOD or a RESPMOD (the message the parser may replace
// is the same either way: the Encapsulated header decides). Beyond memory
// safety: a body never yields more bytes than the reply held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/icap/ICAPParser.h"

namespace {

void drain(HTTPMessage& message, size_t limit) {
    char buffer[512];
    size_t total = 0;
    for (;;) {
        size_t got = 0;
        if (message.body.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) return;
        total += got;
        if (total > limit) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool small = (data[0] & 1) != 0;
    auto* inner = new BufferStream();
    inner->OutByteStream::doWrite(reinterpret_cast<const char*>(data + 1), size - 1);
    // Small buffers make the parser meet the ends of reads often.
    auto* stream = new BufferedDuplexStream(inner, small ? 7 : 4096, 64, true);
    HTTPRequest request;
    request.method = "GET";
    request.url.buildUrl("/app/x");
    request.headers.put("host", "127.0.0.1");
    HTTPResponse response(0);
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    response.clearMessageBody();
    ICAPParser parser;
    bool answered = false;
    BufferedDuplexStream* connection = stream;
    parser.parseICAPResponse(connection, &request, &response, &answered);
    drain(request, size);
    drain(response, size);
    // Taken over by the replaced message, or still the exchange's.
    if (connection != nullptr) delete connection;
    return 0;
}
