// Arguments of queries and form bodies, and percent-decoding.
#include <string.h>

#include <atomic>

#include "kv/zkn_svc_support.h"
#include "nqe/nqe.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_trace.h"

int atox(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// The "kvsarnik.http" component, looked up once the registry exists.
ZKNTrace* http_trace() {
    static std::atomic<ZKNTrace*> trace{nullptr};
    ZKNTrace* t = trace.load(std::memory_order_acquire);
    if (t == nullptr && ZKNTraceRegistry::instance() != nullptr) {
        t = ZKNTraceRegistry::instance()->get("kvsarnik.http");
        trace.store(t, std::memory_order_release);
    }
    return t;
}

uint32_t rejected(const char* why) {
    if (ZKNTrace* t = http_trace()) t->trace(8, __FILE__, __LINE__, why, -1);
    return ZKN_HTTP_REJECTED;
}

// Adds pairs until the first failure; "no name here" is the normal end.
template <class Value, class Set>
uint32_t parse_pairs(ZKNBufferCursor& c, Set* set, bool skip_white) {
    for (;;) {
        c.setMark();
        if (skip_white) {
            ZKNHTTPParser::wasteWhiteSpace(c);
            c.setMark();
        }
        ZKNStringRef name, value;
        uint32_t st = ZKNHTTPParser::parsePostData(c, &name, &value);
        if (st == ZKN_HTTP_NOT_AVAILABLE) return 0;
        if (st != 0) return st;
        Value decoded(set->getAllocator());
        st = ZKNHTTPParser::decodeURI(value, &decoded);
        if (st != 0) return st;
        if (set->add(name, decoded) != 0) return ZKN_HTTP_NO_MEMORY;
        if (c.getRemaining() > 0 && c.peek() == '&') {
            c.advance(1);
            c.setMark();
        }
    }
}

}  // namespace

uint32_t ZKNHTTPParser::parsePostData(ZKNBufferCursor& c, ZKNStringRefT<char>* name,
                                      ZKNStringRefT<char>* value) {
    uint32_t st = parseToken(c, name);
    if (st != 0) return st;
    if (c.getRemaining() == 0) return ZKN_HTTP_UNEXPECTED_END;
    if (c.peek() != '=') return ZKN_HTTP_BAD_POST_DATA;
    c.advance(1);
    c.setMark();
    // The value is rewritten in place: '+' stands for a blank.
    auto* p = const_cast<char*>(c.getText());
    int left = c.getRemaining(), n = 0;
    while (n < left) {
        auto b = static_cast<unsigned char>(p[n]);
        if (b < 0x20 || b == 0x7f || b == '&') break;
        if (b == '+') p[n] = ' ';
        ++n;
    }
    value->set(p, n, false);
    if (n > 0) {
        c.advance(n);
        c.setMark();
    }
    return 0;
}

uint32_t ZKNHTTPParser::decodeURI(const ZKNStringRefT<char>& encoded, ZKNStringT<char>* out) {
    const char* in = encoded.getData();
    int len = encoded.getLen();
    if (!out->reserve(static_cast<uint64_t>(len) + 1)) return ZKN_HTTP_NO_MEMORY;
    bool escaped = false;
    int i = 0;
    while (i < len) {
        if (in[i] != '%') {
            if (escaped && !out->append(in + i, 1)) return ZKN_HTTP_NO_MEMORY;
            ++i;
            continue;
        }
        if (!escaped) {
            out->set(in, i);
            escaped = true;
        }
        if (i + 1 >= len) return rejected("Found invalid % sequence - bad request");
        char next = in[i + 1];
        if (next == 'u' || next == 'U') {
            if (i + 6 > len) return rejected("Found invalid %uhhhh sequence - bad request");
            int value = 0;
            for (int k = 2; k < 6; ++k) {
                int d = atox(static_cast<unsigned char>(in[i + k]));
                if (d < 0) return rejected("Found invalid %uhhhh sequence - bad request");
                value = value * 16 + d;
            }
            if (value == 0) return rejected("Found invalid %uhhhh sequence - bad request");
            char bytes[8];
            int made = nqe_wctomb(zknsvc_get_local_code_page(), bytes, static_cast<nqe_unit_t>(value));
            if (made < 0) return rejected("Found invalid %uhhhh sequence - bad request");
            if (made > 0 && !out->append(bytes, made)) return ZKN_HTTP_NO_MEMORY;
            i += 6;
            continue;
        }
        if (next == '%') {
            if (!out->append("%", 1)) return ZKN_HTTP_NO_MEMORY;
            i += 2;
            continue;
        }
        int hi = atox(static_cast<unsigned char>(next));
        int lo = i + 2 < len ? atox(static_cast<unsigned char>(in[i + 2])) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return rejected("Found invalid %hh sequence - bad request");
        char byte = static_cast<char>(hi * 16 + lo);
        if (!out->append(&byte, 1)) return ZKN_HTTP_NO_MEMORY;
        i += 3;
    }
    if (!escaped) out->set(in, len);
    return 0;
}

uint32_t ZKNHTTPParser::parseQueryArgsSet(const ZKNStringRefT<char>& url, ZKNHTTPQuerySet* set) {
    const char* text = url.getData();
    int len = url.getLen();
    const void* q = memchr(text, '?', static_cast<size_t>(len));
    if (q == nullptr) return 0;
    int start = static_cast<int>(static_cast<const char*>(q) - text) + 1;
    ZKNBufferCursor c(text + start, len - start);
    return parse_pairs<ZKNString>(c, set, false);
}

uint32_t ZKNHTTPParser::parsePostDataSet(ZKNBufferCursor& c, ZKNHTTPPostDataSet* set) {
    wasteTerminator(c);
    return parse_pairs<ZKNNCPString>(c, set, true);
}

uint32_t ZKNHTTPParser::parseArgSet(ZKNBufferCursor& c, ZKNHTTPQuerySet* set) {
    for (;;) {
        const char* p = c.getText();
        int left = c.getRemaining();
        const void* eq = memchr(p, '=', static_cast<size_t>(left));
        if (eq == nullptr) return 0;
        int name_len = static_cast<int>(static_cast<const char*>(eq) - p);
        ZKNStringRef name(p, name_len);
        c.advance(name_len + 1);
        p = c.getText();
        left = c.getRemaining();
        const void* amp = memchr(p, '&', static_cast<size_t>(left));
        int value_len = amp != nullptr ? static_cast<int>(static_cast<const char*>(amp) - p) : left;
        if (set->add(name, ZKNStringRef(p, value_len)) != 0) {
            c.resetToMark();
            return ZKN_HTTP_NO_MEMORY;
        }
        c.advance(amp != nullptr ? value_len + 1 : value_len);
        c.setMark();
    }
}
