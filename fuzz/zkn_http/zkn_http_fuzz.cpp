// Feeds the plug-in library's HTTP parsers with arbitrary text. Each parser
// reads a private copy of exactly the input's size, so a read past it is
// caught; what parses is written back and must agree with its lengths.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_http_parser.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

void request(const char* data, int size) {
    ZKNBufferCursor c(data, size);
    ZKNHTTPMethod method;
    ZKNStringRef name, uri, version;
    uint32_t st = ZKNHTTPParser::parseRequestLine(c, &method, &name, &uri, &version);
    if (st != 0 && st != ZKN_HTTP_METHOD_UNKNOWN) return;
    ZKNHTTPHeaderSet headers;
    ZKNHTTPParser::parseHeaderSet(c, &headers);
    char* text = nullptr;
    if (ZKNHTTPParser::rebuildHeaderSet(&headers, nullptr, &text) == 0) free(text);
}

void status(const char* data, int size) {
    ZKNBufferCursor c(data, size);
    ZKNStringRef version, code, reason;
    ZKNHTTPParser::parseStatusLine(c, &version, &code, &reason);
}

void chunks(const char* data, int size) {
    ZKNBufferCursor c(data, size);
    ZKNStringRef chunk;
    while (ZKNHTTPParser::parseChunk(c, &chunk) == 0 && chunk.getLen() > 0) check(chunk.getLen() <= size);
}

void request_cookies(const char* data, int size) {
    // Header values never hold a NUL byte (the request parser refuses
    // control bytes), and the written text is compared by its C length.
    if (memchr(data, '\0', static_cast<size_t>(size)) != nullptr) return;
    ZKNReqCookieSet set;
    set.setFromHeaderValue(ZKNStringRef(data, size));
    int length = 0;
    if (set.getLen(&length) != 0) return;
    std::vector<char> out(static_cast<size_t>(length) + 1);
    if (set.getHeaderValue(out.data()) == 0) check(strlen(out.data()) == static_cast<size_t>(length));
}

void response_cookies(const char* data, int size) {
    ZKNRespCookieSet set;
    set.setFromHeaderValue(ZKNStringRef(data, size));
    set.forEach([](ZKNRespCookie& cookie) {
        ZKNNCPString text;
        int length = 0;
        if (cookie.getLen(&length) == 0 && cookie.get(&text) == 0) check(text.getLen() == length);
    });
}

void arguments(char* data, int size) {
    ZKNHTTPQuerySet query;
    ZKNHTTPParser::parseQueryArgsSet(ZKNStringRef(data, size), &query);
    ZKNNCPString decoded;
    if (ZKNHTTPParser::decodeURI(ZKNStringRef(data, size), &decoded) == 0) check(decoded.getLen() <= size);
    ZKNBufferCursor c(data, size);
    ZKNHTTPQuerySet raw;
    ZKNHTTPParser::parseArgSet(c, &raw);
}

void urls(const char* data, int size) {
    ZKNString canonical;
    ZKNHTTP::processURI(false, true, ZKNStringRef(data, size), &canonical);
    ZKNBufferCursor c(data, size);
    ZKNStringRef parts[5];
    ZKNHTTPParser::parseHTTPURL(c, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]);
    ZKNString absolute;
    ZKNHTTP::buildAbsoluteURL(ZKNStringRef("http://h/d/p"), ZKNStringRef(data, size), &absolute);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    if (length < 1 || length > 65536) return 0;
    int size = static_cast<int>(length - 1);
    std::vector<char> copy(input + 1, input + length);  // exactly the size: no terminator
    char* data = copy.empty() ? nullptr : copy.data();
    static char empty[1];
    if (data == nullptr) data = empty;
    switch (input[0] % 7) {
        case 0: request(data, size); break;
        case 1: status(data, size); break;
        case 2: chunks(data, size); break;
        case 3: request_cookies(data, size); break;
        case 4: response_cookies(data, size); break;
        case 5: arguments(data, size); break;
        case 6: urls(data, size); break;
    }
    return 0;
}
