// End of a request head, and its announced body, in the bytes received so far.
#include "http/server/kx_request_head.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "http/ascii_case.h"

namespace {

bool has_prefix_nocase(const char* p, const char* end, std::string_view name) {
    if (static_cast<size_t>(end - p) < name.size()) return false;
    return ascii_iequals(std::string_view(p, name.size()), name);
}

// The body length a head announces; 0 for none, for one we can't size here
// (chunked, malformed, signed, or more than 18 digits, which no body the
// proxy takes has: the parser decides at once) and when the client waits
// for "100 Continue" before it sends the body.
uint64_t announced_body(const char* head, size_t length) {
    const char* end = head + length;
    uint64_t body = 0;
    for (const char* line = static_cast<const char*>(std::memchr(head, '\n', length)); line != nullptr && line + 1 < end;
         line = static_cast<const char*>(std::memchr(line + 1, '\n', static_cast<size_t>(end - line - 1)))) {
        const char* p = line + 1;
        // Most lines are told apart by their first letter alone.
        switch (*p | 0x20) {
            case 'e':
                if (has_prefix_nocase(p, end, "expect:")) return 0;
                continue;
            case 't':
                if (has_prefix_nocase(p, end, "transfer-encoding:")) return 0;
                continue;
            case 'c':
                if (has_prefix_nocase(p, end, "content-length:")) break;
                continue;
            default:
                continue;
        }
        p += 15;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        uint64_t value = 0;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            if (p - digits == 18) return 0;
            value = value * 10 + static_cast<uint64_t>(*p++ - '0');
        }
        if (p == digits) return 0;
        body = value;
    }
    return body;
}

}  // namespace

size_t kx_request_head_length(const char* bytes, size_t length) {
    // One line end before the request line is skipped, as the parser does;
    // a second one is the (empty, refused) request line itself.
    size_t start = 0;
    if (length >= 2 && bytes[0] == '\r' && bytes[1] == '\n') start = 2;
    else if (length >= 1 && bytes[0] == '\n') start = 1;
    const char* line = bytes + start;
    const char* end = bytes + length;
    const char* eol = static_cast<const char*>(std::memchr(line, '\n', length - start));
    if (eol == nullptr) return 0;
    // A request line without "HTTP/" ends the head by itself. Nearly every
    // one ends in "HTTP/1.1": that is looked at first.
    const char* last = eol > line && eol[-1] == '\r' ? eol - 1 : eol;
    bool versioned = last - line >= 8 && std::memcmp(last - 8, "HTTP/", 5) == 0;
    if (!versioned) {
        const std::string_view requestLine(line, static_cast<size_t>(eol - line));
        versioned = requestLine.find("HTTP/") != std::string_view::npos;
    }
    if (!versioned) return static_cast<size_t>(eol + 1 - bytes);
    // A line end followed by an empty line (CRLF or bare LF).
    for (const char* p = eol; p != nullptr && p + 1 < end;
         p = static_cast<const char*>(std::memchr(p + 1, '\n', static_cast<size_t>(end - p - 1)))) {
        const char* next = p + 1;
        if (*next == '\n') return static_cast<size_t>(next + 1 - bytes);
        if (next + 1 < end && next[0] == '\r' && next[1] == '\n') return static_cast<size_t>(next + 2 - bytes);
    }
    return 0;
}

bool kx_request_ready(const char* bytes, size_t length, size_t window) {
    if (length >= window) return true;
    const size_t head = kx_request_head_length(bytes, length);
    if (head == 0) return false;
    const uint64_t body = announced_body(bytes, head);
    return length - head >= body;
}
