// Shared pieces of the HTTP parser fuzz targets.
#ifndef FUZZ_HTTP_PARSER_HTTP_FUZZ_SUPPORT_H
#define FUZZ_HTTP_PARSER_HTTP_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdlib>

#include "dvweb/ByteStream.h"

namespace http_fuzz {

// Small enough that the size limit is met often.
constexpr std::size_t kMaxMessage = 4096;

// Reads a body to its end; it can never yield more bytes than the input had
// (chunked framing only removes bytes).
inline void drainBody(InByteStream& body, std::size_t inputSize) {
    char buffer[512];
    std::size_t total = 0;
    for (;;) {
        std::size_t got = 0;
        if (body.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) break;
        total += got;
        if (total > inputSize) abort();
    }
}

}  // namespace http_fuzz

#endif
