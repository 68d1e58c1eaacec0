// Header lines and header blocks, read in place into a header set.
#include <string.h>

#include "zkn/zkn_http_parser.h"

uint32_t ZKNHTTPParser::parseHeader(ZKNBufferCursor& c, ZKNStringRefT<char>* name, ZKNStringRefT<char>* value) {
    uint32_t st = parseToken(c, name);
    if (st != 0) return st;
    if (c.getRemaining() == 0) return ZKN_HTTP_UNEXPECTED_END;
    if (c.peek() != ':') return ZKN_HTTP_BAD_HEADER_NAME;
    c.advance(1);
    c.setMark();
    wasteWhiteSpace(c);
    c.setMark();
    if (parseText(c, value) != 0) value->set(c.getText(), 0, false);
    return 0;
}

uint32_t ZKNHTTPParser::parseHeaderSet(ZKNBufferCursor& c, ZKNHTTPHeaderSet* headers) {
    for (;;) {
        c.setMark();
        wasteWhiteSpace(c);
        c.setMark();
        ZKNHTTPHdrNameRef name;
        ZKNNCPStringRef value;
        uint32_t st = parseHeader(c, &name, &value);
        if (st == ZKN_HTTP_NOT_AVAILABLE) return 0;
        if (st != 0) return st;
        if (headers->add(name, value) != 0) return ZKN_HTTP_NO_MEMORY;
        if (!wasteTerminator(c)) return ZKN_HTTP_HEADER_UNTERMINATED;
        c.setMark();
    }
}

uint32_t ZKNHTTPParser::rebuildHeaderSet(ZKNHTTPHeaderSet* headers, ZKNAllocator* allocator,
                                         char** text) {
    uint64_t size = 0;
    headers->forEach([&](const ZKNHTTPHdrNameRef& name, const ZKNNCPStringRef& value) {
        size += static_cast<uint64_t>(name.getLen()) + zkn_str_header_sep.getLen() +
                static_cast<uint64_t>(value.getLen()) + zkn_str_crlf.getLen();
    });
    if (size == 0) {
        if (text != nullptr) *text = nullptr;
        return 0;
    }
    if (size > 0x7FFFFFFF) return ZKN_HTTP_NO_MEMORY;
    auto* out = static_cast<char*>(ZKNAllocator::allocate(allocator, size));
    if (out == nullptr) return ZKN_HTTP_NO_MEMORY;
    char* p = out;
    auto put = [&p](const char* data, int length) {
        memcpy(p, data, static_cast<size_t>(length));
        p += length;
    };
    headers->forEach([&](const ZKNHTTPHdrNameRef& name, const ZKNNCPStringRef& value) {
        put(name.getData(), name.getLen());
        put(zkn_str_header_sep.getData(), zkn_str_header_sep.getLen());
        put(value.getData(), value.getLen());
        put(zkn_str_crlf.getData(), zkn_str_crlf.getLen());
    });
    headers->clear();
    ZKNBufferCursor cursor(out, static_cast<int>(size));
    if (parseHeaderSet(cursor, headers) != 0 || cursor.getRemaining() != 0) {
        // The entries read so far point into the text that goes away: the
        // set is left empty rather than holding dangling references.
        headers->clear();
        ZKNAllocator::deallocate(allocator, out);
        return ZKN_HTTP_INTERNAL;
    }
    if (text != nullptr) *text = out;
    return 0;
}
