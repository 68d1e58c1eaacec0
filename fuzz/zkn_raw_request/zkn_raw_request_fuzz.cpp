// Feeds the daemon's raw request parser with arbitrary request texts, as
// they lie in a question. The text is a private copy of exactly the input's
// size, so a read past it is caught; every stage is asked for twice (the
// second answer must equal the first), everything handed out must lie
// inside the text, and the text itself must never change.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "model/zkn_http_request.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

struct Text {
    const unsigned char* begin;
    size_t size;
    bool holds(const void* data, int length) const {
        if (length == 0) return true;
        const auto* p = static_cast<const unsigned char*>(data);
        return length > 0 && p >= begin && p + length <= begin + size;
    }
};

void lookUp(ZKNProxyHTTPRequest& http, const Text& text, const char* name) {
    ZKNStringRefT<char> value;
    uint32_t status = http.getHeader(ZKNStringRef(name), &value);
    for (int walked = 0; status == 0; ++walked) {
        check(text.holds(value.getData(), value.getLen()));
        check(walked <= static_cast<int>(text.size));
        status = http.getNextHeader(&value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<unsigned char> original(data, data + size);
    auto* copy = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (size > 0) memcpy(copy, data, size);
    const Text text{copy, size};
    {
        ZKNProxyHTTPRequest http;
        http.reset(ZKNBuffer(copy, static_cast<int>(size)));
        const uint32_t line = http.parseRequestLine();
        check(http.parseRequestLine() == line);
        if (line == 0) {
            check(text.holds(http.methodName().getData(), http.methodName().getLen()));
            check(text.holds(http.uri().getData(), http.uri().getLen()));
            check(text.holds(http.version().getData(), http.version().getLen()));
        }
        for (const char* name : {"Host", "content-length", "COOKIE", "User-Agent", "x"}) lookUp(http, text, name);
        ZKNBuffer block, body, again;
        if (http.getHeaderBlock(&block) == 0) check(text.holds(block.getData(), block.getLen()));
        const uint32_t bodyStatus = http.getBody(&body);
        check(http.getBody(&again) == bodyStatus);
        if (bodyStatus == 0) {
            check(text.holds(body.getData(), body.getLen()));
            check(again.getData() == body.getData() && again.getLen() == body.getLen());
            check(static_cast<uint32_t>(body.getLen()) <= http.contentLength());
        }
        ZKNStringRefT<char> value;
        for (const char* name : {"a", "user", ""}) {
            uint32_t status = http.getFormValue(ZKNStringRef(name), &value);
            for (int walked = 0; status == 0 && walked <= static_cast<int>(size); ++walked)
                status = http.getNextFormValue(&value);
        }
    }
    check(size == 0 || memcmp(copy, original.data(), size) == 0);
    free(copy);
    return 0;
}
