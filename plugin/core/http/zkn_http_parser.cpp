// The HTTP element parsers: tokens, texts, quoted strings, versions, start
// lines and chunks, read in place through a cursor.
#include "zkn/zkn_http_parser.h"

#include <errno.h>
#include <string.h>

#include "zkn/zkn_number.h"

namespace {

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_hex_digit(unsigned char b) {
    return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

void take(ZKNBufferCursor& c, int n, ZKNStringRefT<char>* out) {
    if (out != nullptr) out->set(c.getText(), n, false);
    c.advance(n);
    c.setMark();
}

}  // namespace

uint32_t ZKNHTTPParser::parseClassRun(ZKNBufferCursor& c, const int32_t* delimiters,
                                      ZKNStringRefT<char>* out) {
    // Every header name and value, and each cookie's value, of every
    // request is scanned here: four bytes a step while as many are left,
    // so that the end is not compared for each byte.
    const unsigned char* const p = c.getPosition();
    const unsigned char* const end = p + c.getRemaining();
    const unsigned char* q = p;
    while (end - q >= 4 && delimiters[q[0]] == 0 && delimiters[q[1]] == 0 && delimiters[q[2]] == 0 &&
           delimiters[q[3]] == 0)
        q += 4;
    while (q < end && delimiters[*q] == 0) ++q;
    const int n = static_cast<int>(q - p);
    if (n == 0) return ZKN_HTTP_NOT_AVAILABLE;
    take(c, n, out);
    return 0;
}

uint32_t ZKNHTTPParser::parseToken(ZKNBufferCursor& c, ZKNStringRefT<char>* token) {
    return parseClassRun(c, zkn_http_token_delimiter, token);
}
uint32_t ZKNHTTPParser::parseText(ZKNBufferCursor& c, ZKNStringRefT<char>* text) {
    return parseClassRun(c, zkn_http_text_delimiter, text);
}
uint32_t ZKNHTTPParser::parseURI(ZKNBufferCursor& c, ZKNStringRefT<char>* uri) {
    return parseClassRun(c, zkn_http_uri_delimiter, uri);
}
uint32_t ZKNHTTPParser::parseReasonPhrase(ZKNBufferCursor& c, ZKNStringRefT<char>* reason) {
    return parseClassRun(c, zkn_http_reason_delimiter, reason);
}
uint32_t ZKNHTTPParser::parseUnquotedCookieValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value) {
    return parseClassRun(c, zkn_http_unquoted_cookie_value_delimiter, value);
}

uint32_t ZKNHTTPParser::parseQuotedString(ZKNBufferCursor& c, ZKNStringRefT<char>* text) {
    int left = c.getRemaining();
    if (left < 2 || c.peek() != '"') return ZKN_HTTP_NOT_AVAILABLE;
    const unsigned char* p = c.getPosition();
    bool escaped = false;
    for (int i = 1; i < left; ++i) {
        unsigned char b = p[i];
        if (b == '\\') {
            escaped = !escaped;
            continue;
        }
        if (b == '"' && !escaped) {
            take(c, i + 1, text);
            return 0;
        }
        if (b == '\t') {
            escaped = false;
            continue;
        }
        if ((!escaped && (b < 0x20 || b == 0x7f)) || (escaped && b == 0)) return ZKN_HTTP_NOT_AVAILABLE;
        escaped = false;
    }
    return ZKN_HTTP_NOT_AVAILABLE;
}

// 'Wdy, DD-Mon-YYYY HH:MM:SS GMT': only the punctuation and "GMT" are checked.
uint32_t ZKNHTTPParser::parseCookieExpiresParam(ZKNBufferCursor& c, ZKNStringRefT<char>* date) {
    if (c.getRemaining() < 29) return ZKN_HTTP_NOT_AVAILABLE;
    const unsigned char* p = c.getPosition();
    if (p[3] != ',' || p[4] != ' ' || p[7] != '-' || p[11] != '-' || p[16] != ' ' ||
        p[19] != ':' || p[22] != ':' || p[25] != ' ' || memcmp(p + 26, "GMT", 3) != 0)
        return ZKN_HTTP_NOT_AVAILABLE;
    take(c, 29, date);
    return 0;
}

uint32_t ZKNHTTPParser::parseCookieValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value) {
    if (parseQuotedString(c, value) == 0) return 0;
    if (parseCookieExpiresParam(c, value) == 0) return 0;
    return parseUnquotedCookieValue(c, value);
}

uint32_t ZKNHTTPParser::parseStatusCode(ZKNBufferCursor& c, ZKNStringRefT<char>* code) {
    ZKNStringRef token;
    uint32_t st = parseToken(c, &token);
    if (st != 0) return st;
    if (code != nullptr) code->set(token.getData(), token.getLen(), false);
    const char* t = token.getData();
    if (token.getLen() != 3 || !is_digit(t[0]) || !is_digit(t[1]) || !is_digit(t[2]))
        return ZKN_HTTP_BAD_STATUS_CODE;
    return 0;
}

uint32_t ZKNHTTPParser::parseMethod(ZKNBufferCursor& c, ZKNHTTPMethod* method, ZKNStringRefT<char>* name) {
    ZKNStringRef token;
    uint32_t st = parseToken(c, &token);
    if (st != 0) return st;
    if (name != nullptr) name->set(token.getData(), token.getLen(), false);
    ZKNHTTP::getMethod(token, method);
    return *method == ZKN_HTTP_UNRECOGNIZED ? ZKN_HTTP_METHOD_UNKNOWN : 0;
}

uint32_t ZKNHTTPParser::parseVersion(ZKNBufferCursor& c, ZKNStringRefT<char>* version) {
    int left = c.getRemaining();
    if (left <= 5 || memcmp(c.getPosition(), "HTTP/", 5) != 0) return ZKN_HTTP_BAD_VERSION;
    const char* start = c.getText();
    c.advance(5);
    const unsigned char* p = c.getPosition();
    left = c.getRemaining();
    int i = 0;
    while (i < left && is_digit(p[i])) ++i;
    if (i >= left || p[i] != '.') return ZKN_HTTP_BAD_VERSION;
    ++i;
    if (i >= left || !is_digit(p[i])) return ZKN_HTTP_BAD_VERSION;
    while (i < left && is_digit(p[i])) ++i;
    if (version != nullptr) version->set(start, 5 + i, false);
    c.advance(i);
    c.setMark();
    return 0;
}

bool ZKNHTTPParser::wasteTerminator(ZKNBufferCursor& c) {
    int left = c.getRemaining();
    const unsigned char* p = c.getPosition();
    if (left >= 2 && p[0] == '\r' && p[1] == '\n') {
        c.advance(2);
        return true;
    }
    if (left >= 1 && p[0] == '\n') {
        c.advance(1);
        return true;
    }
    if (left >= 3 && p[0] == '\r' && p[1] == '\r' && p[2] == '\n') {
        c.advance(3);
        return true;
    }
    return false;
}

// One line break may start white space only when blanks follow it (a folded
// line); otherwise the cursor goes back to the mark the caller set.
int ZKNHTTPParser::wasteWhiteSpace(ZKNBufferCursor& c) {
    wasteTerminator(c);
    int n = 0, left = c.getRemaining();
    const unsigned char* p = c.getPosition();
    while (n < left && (p[n] == ' ' || p[n] == '\t')) ++n;
    if (n == 0) {
        c.resetToMark();
        return 0;
    }
    c.advance(n);
    return n;
}

uint32_t ZKNHTTPParser::parseRequestLine(ZKNBufferCursor& c, ZKNHTTPMethod* method,
                                         ZKNStringRefT<char>* method_name, ZKNStringRefT<char>* uri,
                                         ZKNStringRefT<char>* version) {
    c.setMark();
    wasteWhiteSpace(c);
    c.setMark();
    uint32_t method_status = parseMethod(c, method, method_name);
    if (method_status != 0 && method_status != ZKN_HTTP_METHOD_UNKNOWN) return method_status;
    if (wasteWhiteSpace(c) < 1) return ZKN_HTTP_BAD_URI;
    c.setMark();
    uint32_t st = parseURI(c, uri);
    if (st != 0) return st;
    if (wasteWhiteSpace(c) < 1) return ZKN_HTTP_NO_VERSION;
    c.setMark();
    st = parseVersion(c, version);
    if (st != 0) return st;
    if (!wasteTerminator(c)) return ZKN_HTTP_REQUEST_UNTERMINATED;
    c.setMark();
    return method_status;
}

uint32_t ZKNHTTPParser::parseStatusLine(ZKNBufferCursor& c, ZKNStringRefT<char>* version, ZKNStringRefT<char>* code,
                                        ZKNStringRefT<char>* reason) {
    c.setMark();
    wasteWhiteSpace(c);
    c.setMark();
    uint32_t st = parseVersion(c, version);
    if (st != 0) return st;
    if (wasteWhiteSpace(c) < 1) return ZKN_HTTP_NO_VERSION;
    c.setMark();
    uint32_t code_status = parseStatusCode(c, code);
    if (code_status != 0 && code_status != ZKN_HTTP_BAD_STATUS_CODE) return code_status;
    if (wasteWhiteSpace(c) < 1) return ZKN_HTTP_NO_REASON;
    c.setMark();
    st = parseReasonPhrase(c, reason);
    if (st != 0) return st;
    if (!wasteTerminator(c)) return ZKN_HTTP_STATUS_UNTERMINATED;
    c.setMark();
    return code_status;
}

// Strict framing: the size must start with a hexadecimal digit (no blanks or
// sign before it), and it must fit.
uint32_t ZKNHTTPParser::parseChunk(ZKNBufferCursor& c, ZKNStringRefT<char>* chunk) {
    int left = c.getRemaining();
    if (left < 1 || !is_hex_digit(c.peek())) return ZKN_HTTP_NOT_AVAILABLE;
    ZKNStringRef digits(c.getText(), left);
    int32_t used = 0;
    errno = 0;
    uint64_t size = zkn_strtoul(digits, &used, 16);
    if (errno == ERANGE || used <= 0 || used > left) return ZKN_HTTP_NOT_AVAILABLE;
    c.advance(used);
    // Chunk extensions run to the line end.
    const unsigned char* p = c.getPosition();
    left = c.getRemaining();
    int i = 0;
    while (i + 1 < left && !(p[i] == '\r' && p[i + 1] == '\n')) ++i;
    if (i + 1 >= left) return ZKN_HTTP_NOT_AVAILABLE;
    c.advance(i + 2);
    if (c.getRemaining() < 1) return ZKN_HTTP_NOT_AVAILABLE;
    if (size == 0) {
        if (chunk != nullptr) chunk->set(c.getText(), 0, false);
        c.setMark();
        return 0;
    }
    if (size + 2 > static_cast<uint64_t>(c.getRemaining())) return ZKN_HTTP_NOT_AVAILABLE;
    int n = static_cast<int>(size);
    const unsigned char* data = c.getPosition();
    if (data[n] != '\r' || data[n + 1] != '\n') return ZKN_HTTP_NOT_AVAILABLE;
    if (chunk != nullptr) chunk->set(c.getText(), n, false);
    c.advance(n + 2);
    c.setMark();
    return 0;
}
