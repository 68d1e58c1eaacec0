// The HTTP/1.x parser: character delivery over the stream's own chunks, the
// token readers, and the request, response and header-block grammars.
#include "http/http_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "http/http_cookie_parse.h"
#include "http/http_head_text.h"
#include "http/http_header_args.h"
#include "http/json_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/post_args.h"
#include "http/url_decode.h"
#include "kv/kv_svc.h"
#include "server/logging/kx_dump.h"
#include "server/logging/kx_trace_setup.h"
#include "server/logging/transaction_timing.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// The token characters: 33..126 without the separators, one table look-up
// per character of every field name.
struct TokenTable {
    bool token[256] = {};
    constexpr TokenTable() {
        for (int c = 33; c <= 126; ++c) token[c] = true;
        for (const char* p = "()<>@,;\\\"/[]?={}:"; *p != '\0'; ++p) token[static_cast<unsigned char>(*p)] = false;
    }
};
constexpr TokenTable kTokenTable;

bool isTokenChar(unsigned char c) { return kTokenTable.token[c]; }

bool isTextChar(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

bool isVersionChar(unsigned char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || c == 'H' || c == 'P' || c == 'T';
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isFormChar(unsigned char c) { return c >= 32 && c <= 127 && c != '&' && c != '='; }

bool isLineChar(unsigned char c) { return c != '\r' && c != '\n'; }

// Parser traces go to the HTTP component; nothing happens before the trace
// set-up made it.
#define PARSER_TRACE(level, ...) DVWTRACE(g_dvw_trace_components[KX_TRACE_HTTP], (level), __VA_ARGS__)

// A malformed request is the client's mistake: noted, but kept out of the
// error log, which a stream of bad requests would otherwise fill. What a
// back end sends wrong is an error of the proxy's service.
void logError(unsigned long code, bool clientFault = false) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_http, clientFault ? svc_c_sev_notice_verbose : svc_c_sev_error,
               code);
}

// The largest body length the proxy takes: the body's byte counts are
// signed 64-bit numbers further on.
constexpr uint64_t kMaxBodyLength = static_cast<uint64_t>(INT64_MAX);

enum class LengthCheck { ok, malformed, tooLarge };

// A Content-Length value as one decimal number: leading blanks and a plus
// sign are allowed, nothing may follow the digits. A minus sign is refused
// ("-0" too: no recipient should have to decide what it means), and so is
// a number no 64-bit field holds (2^64 and more), which a reader that wraps
// would take for a small length. A value beyond the largest body the proxy
// takes but within 64 bits is refused as too large. A repeated header
// arrives here joined with ", " and so is malformed: two lengths cannot
// both be believed.
LengthCheck strictContentLength(const char* text, uint64_t* result) {
    const char* p = text;
    while (isBlank(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return LengthCheck::malformed;
    if (*p == '+') ++p;
    if (!isDigit(static_cast<unsigned char>(*p))) return LengthCheck::malformed;
    uint64_t value = 0;
    bool beyond64 = false;
    for (; isDigit(static_cast<unsigned char>(*p)); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (beyond64 || value > (UINT64_MAX - digit) / 10) {
            beyond64 = true;  // the rest must still be digits
            continue;
        }
        value = value * 10 + digit;
    }
    if (*p != '\0' || beyond64) return LengthCheck::malformed;
    if (value > kMaxBodyLength) return LengthCheck::tooLarge;
    *result = value;
    return LengthCheck::ok;
}

// Checks a Content-Length header and leaves it in plain digits, so that
// everything reading the length later (which knows only digits) finds the
// same number the check accepted: "+5" must not read as 0 there.
LengthCheck normaliseContentLength(HTTPMessage* message) {
    const char* text = message->headers.get(HDR_CONTENT_LENGTH);
    uint64_t value = 0;
    if (text == nullptr) return LengthCheck::ok;
    const LengthCheck check = strictContentLength(text, &value);
    if (check != LengthCheck::ok) return check;
    const std::string plain = std::to_string(value);
    if (plain != text) message->headers.put(HDR_CONTENT_LENGTH, plain.c_str());
    return LengthCheck::ok;
}

// Whether the text is a decimal number of at most 18 digits without a
// leading zero (or "0" alone): a length strictContentLength takes and
// writes back unchanged.
bool plainDecimal(const char* text) {
    if (text[0] == '0') return text[1] == '\0';
    size_t digits = 0;
    while (isDigit(static_cast<unsigned char>(text[digits]))) {
        if (++digits > 18) return false;
    }
    return digits != 0 && text[digits] == '\0';
}

// A response's Content-Length: one number, or the same number repeated
// (a list of equal values says one thing); anything else leaves the end of
// the body in doubt.
bool responseContentLength(HTTPMessage* message) {
    const char* text = message->headers.get(HDR_CONTENT_LENGTH);
    if (text == nullptr) return true;
    // Nearly every answer's length is one number in its plain digits, well
    // below the largest body: already what the rules below leave, so it is
    // taken as it is without splitting it and writing it again.
    if (plainDecimal(text)) return true;
    std::string_view all(text);
    std::string first;
    size_t start = 0;
    for (;;) {
        const size_t comma = all.find(',', start);
        std::string item(all.substr(start, comma == std::string_view::npos ? all.npos : comma - start));
        while (!item.empty() && isBlank(static_cast<unsigned char>(item.back()))) item.pop_back();
        uint64_t value = 0;
        if (strictContentLength(item.c_str(), &value) != LengthCheck::ok) return false;
        const std::string plain = std::to_string(value);
        if (first.empty()) first = plain;
        else if (plain != first) return false;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (first != text) message->headers.put(HDR_CONTENT_LENGTH, first.c_str());
    return true;
}

// Takes new memory from the URL decoder into a string.
bool decodeForm(const std::string& text, int option, std::string* out) {
    if (text.empty()) {
        out->clear();
        return true;
    }
    size_t length = 0;
    char* decoded = uridecode_full(text.c_str(), option, 0, 0, &length);
    if (decoded == nullptr) return false;
    out->assign(decoded, length);
    std::free(decoded);
    return true;
}

}  // namespace

HTTPParser::HTTPParser(uint64_t maxMessageSize) : maxSize(maxMessageSize) {}

// ---------------------------------------------------------------------------
// Character delivery

void HTTPParser::init(InByteStream* input) {
    stream = input;
    consumed = 0;
    cur = nullptr;
    last = nullptr;
    putBackPending = 0;
    hasToken = 0;
    atEnd = 0;
}

void HTTPParser::finish() {
    returnUnusedChars();
    stream = nullptr;
}

bool HTTPParser::nextChar() {
    if (putBackPending) {
        putBackPending = 0;
        return true;
    }
    if (cur != nullptr && cur < last) {
        // Within a chunk too: with large stream buffers a whole oversized
        // head can arrive in one chunk.
        if (consumed >= maxSize) return false;
        ++cur;
        ++consumed;
        return true;
    }
    return extendedNextChar();
}

void HTTPParser::putBack() { putBackPending = 1; }

bool HTTPParser::extendedNextChar() {
    if (atEnd) return false;
    if (consumed >= maxSize) {
        PARSER_TRACE(2, "Message is too long");
        return false;
    }
    char* data = nullptr;
    size_t got = 0;
    const unsigned long status = stream->doRead(&data, &got);
    if (status != 0) {
        PARSER_TRACE(2, "doRead failed with status = 0x%08lx", status);
        atEnd = 1;
        return false;
    }
    if (got == 0 || data == nullptr) {
        PARSER_TRACE(9, "End of data reached.");
        atEnd = 1;
        return false;
    }
    cur = data;
    last = data + got - 1;
    ++consumed;
    return true;
}

void HTTPParser::returnUnusedChars() {
    if (atEnd || cur == nullptr || stream == nullptr) {
        putBackPending = 0;
        return;
    }
    if (putBackPending) {
        putBackPending = 0;
        stream->rewindInput(static_cast<int>(last - cur + 1));
    } else if (cur < last) {
        stream->rewindInput(static_cast<int>(last - cur));
    }
    cur = nullptr;
    last = nullptr;
}

template <typename InClass>
bool HTTPParser::gather(InClass inClass, bool leaveCurrent) {
    // Gathered straight into the token, whose buffer stays from token to
    // token: no allocation per header once it has grown.
    token = "";
    hasToken = 0;
    for (;;) {
        if (!nextChar()) {
            if (!atEnd) return false;
            break;
        }
        // Scan the run inside the current chunk and append it whole.
        const char* start = cur;
        bool ended = false;
        bool limited = false;
        for (;;) {
            if (!inClass(static_cast<unsigned char>(*cur))) {
                ended = true;
                break;
            }
            if (cur == last) break;
            if (consumed >= maxSize) {
                limited = true;
                break;
            }
            ++cur;
            ++consumed;
        }
        if (limited) {
            token.append(std::string_view(start, static_cast<size_t>(cur - start + 1)));
            return false;
        }
        if (ended) {
            token.append(std::string_view(start, static_cast<size_t>(cur - start)));
            if (!leaveCurrent) putBack();
            break;
        }
        token.append(std::string_view(start, static_cast<size_t>(cur - start + 1)));
    }
    hasToken = token.view().empty() ? 0 : 1;
    return true;
}

bool HTTPParser::skipWhiteSpace(bool required) {
    hasToken = 0;
    for (;;) {
        if (!nextChar()) {
            if (!atEnd) return false;
            break;
        }
        if (!isBlank(static_cast<unsigned char>(*cur))) {
            putBack();
            break;
        }
        hasToken = 1;
    }
    return required ? hasToken != 0 : true;
}

bool HTTPParser::skipEndOfLine() {
    if (!nextChar()) return false;
    if (*cur == '\n') return true;
    if (*cur != '\r') return false;
    if (!nextChar()) return false;
    if (*cur == '\n') return true;
    if (*cur != '\r') return false;
    if (!nextChar()) return false;
    return *cur == '\n';
}

bool HTTPParser::skipHeaderDelim() {
    if (!skipWhiteSpace(false)) return false;
    if (!nextChar()) return false;
    delimColon = *cur == ':' ? 1 : 0;
    return true;
}

bool HTTPParser::readOptionalToken() {
    colonEnded = 0;
    controlEnded = 0;
    spaceEnded = 0;
    if (!gather(isTokenChar, false)) return false;
    if (atEnd) return true;
    const unsigned char end = static_cast<unsigned char>(*cur);
    if (end == ':') {
        colonEnded = 1;
    } else if (end == ' ') {
        spaceEnded = 1;
    } else if (end < 32 || end > 126) {
        controlEnded = 1;
    }
    return true;
}

bool HTTPParser::readToken() { return readOptionalToken() && hasToken; }

bool HTTPParser::readOptionalText() { return gather(isTextChar, false); }

bool HTTPParser::readText() { return readOptionalText() && hasToken; }

bool HTTPParser::readStatusCode() { return gather(isDigit, false) && hasToken; }

bool HTTPParser::readHTTPVersion() {
    return gather(isVersionChar, false) && token.view().starts_with("HTTP/");
}

bool HTTPParser::readPostToken() {
    if (!gather(isFormChar, true)) return false;
    if (token.view().find('+') != std::string_view::npos) {
        std::string text(token.view());
        for (char& c : text) {
            if (c == '+') c = ' ';
        }
        token = ZUTF8String_7_0_0(std::move(text));
    }
    return true;
}

bool HTTPParser::readQuotedString() {
    std::string text = "\"";
    for (;;) {
        if (!nextChar()) return false;
        if (*cur == '"') break;
        text.push_back(*cur);
    }
    text.push_back('"');
    token = ZUTF8String_7_0_0(std::move(text));
    hasToken = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Requests

unsigned long HTTPParser::parseRequest(InByteStream* input, HTTPRequest* request,
                                       uint8_t bodyFlag) {
    init(input);
    const unsigned long status = parseRequestInternal(request, bodyFlag, false);
    finish();
    if (status == 0) debugLogClientRequest(request);
    return status;
}

unsigned long HTTPParser::parseRequestLine(InByteStream* input, HTTPRequest* request) {
    init(input);
    const unsigned long status = parseRequestInternal(request, 0, true);
    finish();
    return status;
}

namespace {

// A head of at most this many fields is read in one pass.
constexpr size_t kPlainFields = 96;
// A request line longer than this goes the general way.
constexpr size_t kPlainLine = 4096;

// Plain pointers, so that the array of them costs nothing to set up.
struct FieldSlice {
    const char* name;
    size_t nameLength;
    const char* value;
    size_t valueLength;
};

// The first byte from p on that is no token character, or end. Names are
// nearly always letters, digits and "-": those are passed sixteen bytes at
// a time where a whole group is in the buffer, and the byte that stops a
// group is judged by the token table (a name may hold "_", "." and the
// like, which the groups leave to it).
const char* scanToken(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i beforeA = _mm_set1_epi8('a' - 1);
    const __m128i afterZ = _mm_set1_epi8('z' + 1);
    const __m128i before0 = _mm_set1_epi8('0' - 1);
    const __m128i after9 = _mm_set1_epi8('9' + 1);
    const __m128i dash = _mm_set1_epi8('-');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed comparisons: a byte of 0x80 or above is below every bound.
        const __m128i lower = _mm_or_si128(v, caseBit);
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, beforeA), _mm_cmplt_epi8(lower, afterZ));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, before0), _mm_cmplt_epi8(v, after9));
        const __m128i plain = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, dash));
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xffffu;
        if (mask == 0) {
            p += 16;
            continue;
        }
        p += __builtin_ctz(mask);
        if (!isTokenChar(static_cast<unsigned char>(*p))) return p;
        ++p;
    }
#endif
    while (p < end && isTokenChar(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first byte from p on that is no field-value text (isTextChar), or
// end: sixteen bytes at a time where a whole group is in the buffer.
const char* scanText(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i high3 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i del = _mm_set1_epi8(0x7f);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Below 32 (but a tab), or DEL.
        const __m128i control = _mm_cmpeq_epi8(_mm_and_si128(v, high3), zero);
        const __m128i bad = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, tab), control), _mm_cmpeq_epi8(v, del));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && isTextChar(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first CR, LF or NUL from p on, or end.
const char* scanLine(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                          _mm_cmpeq_epi8(v, zero));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
    return p;
}

// The end of a line at p ("\r\n" or "\n"), or null when p holds another
// byte; *after is then past it.
bool plainLineEnd(const char* p, const char* end, const char** after) {
    if (p < end && *p == '\n') {
        *after = p + 1;
        return true;
    }
    if (p + 1 < end && p[0] == '\r' && p[1] == '\n') {
        *after = p + 2;
        return true;
    }
    return false;
}

// The header lines of a head from p on, up to and past the empty line that
// ends it, into fields (*count of them); *p is then past that line. False
// when the head is not of the plain shape (a fold, a blank before the colon,
// an empty name, a stray byte, more fields than the array holds, a line
// not in the buffer, a head from `headStart` as long as `maxSize` or
// longer, which the general grammar counts against its size limit): the
// general grammar then decides, and says what is wrong.
bool scanPlainFields(const char** at, const char* end, const char* headStart, uint64_t maxSize,
                     FieldSlice* fields, size_t* count) {
    const char* p = *at;
    const char* after = nullptr;
    *count = 0;
    for (;;) {
        if (plainLineEnd(p, end, &after)) {
            *at = after;
            // the empty line that ends the head
            return static_cast<uint64_t>(after - headStart) < maxSize;
        }
        if (p == end || *count == kPlainFields) return false;
        const char* nameStart = p;
        p = scanToken(p, end);
        if (p == end || *p != ':' || p == nameStart) return false;
        const size_t nameLength = static_cast<size_t>(p - nameStart);
        ++p;
        while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        const char* valueStart = p;
        p = scanText(p, end);
        const char* valueEnd = p;
        if (!plainLineEnd(p, end, &after)) return false;
        p = after;
        // A continuation line would add to this value.
        if (p < end && isBlank(static_cast<unsigned char>(*p))) return false;
        fields[(*count)++] = {nameStart, nameLength, valueStart, static_cast<size_t>(valueEnd - valueStart)};
    }
}

// Files the fields of a head read whole through `add` (slot, name, value,
// and the value's text in the copy, null without one). The first body read
// refills the stream's buffer: the message keeps a copy of its head, and
// its values are slices of that copy, each ended in place (the byte after
// a value is its line's CR or LF).
template <typename Add>
void fileHeadFields(HTTPMessage* message, const char* begin, uint64_t headLength, const FieldSlice* fields,
                    size_t count, Add add) {
    HTTPMessageSetup();
    HTTPHeadText* head = nullptr;
    if (count > 0 && headLength < UINT32_MAX) {
        head = HTTPHeadText::copyOf(begin, static_cast<size_t>(headLength));
        message->headers.holdHead(head);
    }
    for (size_t i = 0; i < count; ++i) {
        const FieldSlice& f = fields[i];
        char* copied = nullptr;
        if (head != nullptr) {
            copied = head->bytes() + (f.value - begin);
            copied[f.valueLength] = '\0';
        }
        add(HTTPHeaderSlot(f.name, f.nameLength), std::string_view(f.name, f.nameLength),
            std::string_view(copied != nullptr ? copied : f.value, f.valueLength), copied);
    }
    // The set holds the head now (or copied every value out of it).
    if (head != nullptr) head->release();
}

}  // namespace

bool HTTPParser::parsePlainHead(HTTPRequest* request, unsigned long* status) {
    *status = 0;
    if (stream == nullptr || cur != nullptr || putBackPending || atEnd) return false;
    if (!extendedNextChar()) {
        // Nothing to read (or no room at all): what the general grammar
        // would find at its first character.
        *status = QNFWA1086E;
        return true;
    }
    const char* const begin = cur;
    const char* const end = last + 1;
    auto general = [&] {
        // The general grammar starts again at the chunk's first character.
        putBack();
        return false;
    };
    const char* p = begin;
    const char* after = nullptr;
    // One empty line before the request line is tolerated.
    if (plainLineEnd(p, end, &after)) p = after;
    const char* lineStart = p;
    p = scanLine(p, end);
    if (p == end || *p == '\0' || p == lineStart) return general();
    const size_t lineLength = static_cast<size_t>(p - lineStart);
    if (lineLength >= kPlainLine || !plainLineEnd(p, end, &after)) return general();
    p = after;

    FieldSlice fields[kPlainFields];
    size_t count = 0;
    if (!scanPlainFields(&p, end, begin, maxSize, fields, &count)) return general();
    const uint64_t headLength = static_cast<uint64_t>(p - begin);

    char line[kPlainLine];
    std::memcpy(line, lineStart, lineLength);
    line[lineLength] = '\0';
    char* parts[3] = {nullptr, nullptr, nullptr};
    if (argifyRequestHeader(line, parts) != 3) return general();
    request->method = parts[0];
    request->version = parts[2];
    *status = request->url.buildUrl(parts[1]);
    if (*status != 0) {
        // Refused where the general grammar refuses it: after the request
        // line's text, before its line end.
        const char* const lineEnd = lineStart + lineLength;
        consumed += static_cast<uint64_t>(lineEnd - 1 - begin);
        cur = lineEnd - 1;
        return true;
    }
    // The head is taken: the last byte consumed is its final line end.
    consumed += headLength - 1;
    cur = p - 1;
    fileHeadFields(request, begin, headLength, fields, count,
                   [this, request](uint32_t index, std::string_view name, std::string_view value, char* copied) {
                       addSlicedHeader(request, index, name, value, 1, copied);
                   });
    token = "";
    return true;
}

unsigned long HTTPParser::parseRequestInternal(HTTPRequest* request, uint8_t bodyFlag,
                                               bool lineOnly) {
    if (!lineOnly) {
        unsigned long plainStatus = 0;
        if (parsePlainHead(request, &plainStatus)) {
            if (plainStatus != 0) return plainStatus;
            return finishRequestHead(request, bodyFlag);
        }
    }
    // One empty line before the request line is tolerated; a character that
    // is not a line end belongs to the request line.
    if (!skipEndOfLine()) {
        if (atEnd || cur == nullptr) return QNFWA1086E;
        putBack();
    }
    if (!gather(isLineChar, false)) {
        // The size limit stopped the line: longer than any head may be.
        logError(QNFWA1077E, true);
        return QNFWA1077E;
    }
    if (atEnd) return QNFWA1086E;
    std::string line(token.view());
    token = "";
    // A NUL would silently cut the line short for everything that reads it
    // as text afterwards.
    char* parts[3] = {nullptr, nullptr, nullptr};
    if (line.find('\0') != std::string::npos || argifyRequestHeader(line.data(), parts) != 3) {
        logError(QNFWA1086E, true);
        return QNFWA1060E;
    }
    request->method = parts[0];
    request->version = parts[2];
    const unsigned long urlStatus = request->url.buildUrl(parts[1]);
    if (urlStatus != 0) return urlStatus;
    if (!skipEndOfLine()) {
        PARSER_TRACE(2, "Problem reading request line.");
        logError(QNFWA1086E, true);
        return QNFWA1086E;
    }
    if (lineOnly) return 0;

    if (parseHeaderSetInternal(request, 1) != 0) {
        if (!atEnd && consumed >= maxSize) {
            // Well-formed as far as it went, but larger than the limit.
            logError(QNFWA1078E, true);
            return QNFWA1078E;
        }
        PARSER_TRACE(2, "Badly formatted request.");
        logError(QNFWA1086E, true);
        return QNFWA1086E;
    }
    return finishRequestHead(request, bodyFlag);
}

unsigned long HTTPParser::finishRequestHead(HTTPRequest* request, uint8_t bodyFlag) {
    // Framing: the body's end must be certain, or a second request could be
    // hidden in it (or a body read as the next request). Only plain
    // "chunked" or a single decimal length is believed.
    const char* coding = request->headers.get(HDR_TRANSFER_ENCODING);
    const char* length = request->headers.get(HDR_CONTENT_LENGTH);
    unsigned long framing = 0;
    if (coding != nullptr) {
        if (strcasecmp(coding, "chunked") != 0 || length != nullptr) framing = QNFWA1072E;
        // An HTTP/1.0 sender knows no transfer codings: its framing is in
        // doubt whatever the field says.
        else if (request->version.view() == "HTTP/1.0") framing = QNFWA1060E;
    } else if (length != nullptr) {
        const LengthCheck check = normaliseContentLength(request);
        if (check == LengthCheck::malformed) framing = QNFWA1117E;
        if (check == LengthCheck::tooLarge) framing = QNFWA1127E;
    }
    if (framing != 0) {
        PARSER_TRACE(2, "Request refused: transfer-encoding [%s], content-length [%s].",
                     coding != nullptr ? coding : "", length != nullptr ? length : "");
        request->headers.put(HDR_CONNECTION, "close");
        return framing;
    }

    returnUnusedChars();
    request->setMessageBody(stream, bodyFlag != 0);
    if (request->body.isChunked()) {
        // Whoever reads the body gets its data; the chunk framing is the
        // client's wire form only, checked here and never passed on.
        unsigned char on = 1;
        request->body.IOCtlInput(IOCtlChunkedInput, &on);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Responses

unsigned long HTTPParser::parseStatusLine(InByteStream* input, HTTPResponse* response) {
    init(input);
    const unsigned long status = parseStatusLineInternal(response);
    finish();
    return status;
}

unsigned long HTTPParser::parseStatusLineInternal(HTTPResponse* response) {
    if (!skipWhiteSpace(false) || !readHTTPVersion()) return QNFWA1083E;
    response->version = token;
    if (!skipWhiteSpace(true) || !readStatusCode()) return QNFWA1083E;
    uint64_t code = 0;
    for (char c : token.view()) {
        code = code * 10 + static_cast<uint64_t>(c - '0');
        if (code > 999) break;
    }
    if (code < 100 || code > 999) return QNFWA1082E;
    response->statusCode = static_cast<uint32_t>(code);
    if (!skipWhiteSpace(false)) return QNFWA1083E;
    if (hasToken) {
        if (!readOptionalText()) return QNFWA1083E;
        if (hasToken) response->reasonPhrase = token;
    }
    if (!skipEndOfLine()) return QNFWA1083E;
    return 0;
}

bool HTTPParser::parsePlainResponseHead(HTTPResponse* response) {
    if (stream == nullptr || cur != nullptr || putBackPending || atEnd) return false;
    // Nothing to read, or no room: the general grammar meets it again at
    // its first character and says so.
    if (!extendedNextChar()) return false;
    const char* const begin = cur;
    const char* const end = last + 1;
    auto general = [&] {
        // The general grammar starts again at the chunk's first character.
        putBack();
        return false;
    };
    auto blank = [](char c) { return isBlank(static_cast<unsigned char>(c)); };
    auto digit = [](char c) { return isDigit(static_cast<unsigned char>(c)); };

    // "HTTP/" and version characters, ended by a blank: a version token
    // that ends otherwise, or a derived parser's other versions, are the
    // general grammar's to judge.
    const char* p = begin;
    if (end - p < 5 || std::memcmp(p, "HTTP/", 5) != 0) return general();
    p += 5;
    while (p < end && isVersionChar(static_cast<unsigned char>(*p))) ++p;
    const char* const versionEnd = p;
    if (p == end || !blank(*p)) return general();
    while (p < end && blank(*p)) ++p;
    // Exactly three digits, 100 to 999; leading zeros, other lengths and
    // codes out of range get the general grammar's verdict.
    if (end - p < 4 || *p < '1' || *p > '9' || !digit(p[1]) || !digit(p[2]) || digit(p[3])) return general();
    const uint32_t code = static_cast<uint32_t>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
    p += 3;
    const char* reasonStart = p;
    const char* reasonEnd = p;
    if (blank(*p)) {
        while (p < end && blank(*p)) ++p;
        reasonStart = p;
        p = scanText(p, end);
        reasonEnd = p;
    }
    const char* after = nullptr;
    if (!plainLineEnd(p, end, &after)) return general();
    p = after;

    FieldSlice fields[kPlainFields];
    size_t count = 0;
    if (!scanPlainFields(&p, end, begin, maxSize, fields, &count)) return general();
    const uint64_t headLength = static_cast<uint64_t>(p - begin);

    // A back end answers in the same version every time, which the kept
    // text mostly holds already.
    const std::string_view version(begin, static_cast<size_t>(versionEnd - begin));
    if (response->version.view() != version) response->version.assign(version);
    response->statusCode = code;
    // An empty reason leaves the phrase as it was, as the general grammar
    // does.
    if (reasonEnd != reasonStart)
        response->reasonPhrase.assign(std::string_view(reasonStart, static_cast<size_t>(reasonEnd - reasonStart)));
    // The head is taken: the last byte consumed is its final line end.
    consumed += headLength - 1;
    cur = p - 1;
    fileHeadFields(response, begin, headLength, fields, count,
                   [this, response](uint32_t index, std::string_view name, std::string_view value, char* copied) {
                       // What addSlicedHeader does with a well-known field
                       // of an answer other than its cookies and its type
                       // (a later type replaces the earlier), inline.
                       if (index != 0 && index != HDR_SET_COOKIE && index != HDR_CONTENT_TYPE) [[likely]] {
                           response->headers.appendSlice(index, value);
                           return;
                       }
                       addSlicedHeader(response, index, name, value, 0, copied);
                   });
    // Nothing of this head went through the token.
    if (!token.view().empty()) token = "";
    return true;
}

unsigned long HTTPParser::parseResponse(InByteStream* input, HTTPResponse* response,
                                        uint8_t bodyFlag) {
    set_timing_point(11);
    init(input);
    unsigned long status = 0;
    // The common head is read in one pass; whatever follows an interim
    // answer, and anything unusual, through the general grammar.
    bool plain = parsePlainResponseHead(response);
    for (;;) {
        if (!plain) {
            status = parseStatusLineInternal(response);
            if (status != 0) break;
            status = parseHeaderSetInternal(response, 0);
            if (status != 0) break;
        }
        plain = false;
        if (response->statusCode != 100) break;
        PARSER_TRACE(9, "Response code 100 found.");
        debugLogJunctionResponse(response);
        // An interim answer: the real one follows on the same stream. The
        // size limit covers all of them together.
        response->headers.removeAll();
        response->cookies.empty();
        response->reasonPhrase = "";
    }
    if (status != 0) {
        finish();
        return status;
    }

    const char* coding = response->headers.get(HDR_TRANSFER_ENCODING);
    std::string lowered = coding != nullptr ? coding : "";
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A length beside chunked coding, or lengths that disagree, leave the
    // end of the body in doubt: such a response is refused whole rather
    // than read one way while the back end meant another.
    if ((coding != nullptr && response->headers.get(HDR_CONTENT_LENGTH) != nullptr) ||
        !responseContentLength(response)) {
        PARSER_TRACE(2, "Response refused: transfer-encoding [%s], content-length [%s].",
                     coding != nullptr ? coding : "",
                     response->headers.get(HDR_CONTENT_LENGTH) != nullptr
                         ? response->headers.get(HDR_CONTENT_LENGTH)
                         : "");
        logError(QNFWA1084E);
        finish();
        return QNFWA1084E;
    }
    if (coding != nullptr && lowered.find("chunked") != std::string::npos) {
        returnUnusedChars();
        unsigned char on = 1;
        status = stream->IOCtlInput(IOCtlChunkedInput, &on);
        if (status != 0) {
            finish();
            return status;
        }
        response->headers.remove(HDR_TRANSFER_ENCODING);
    }

    returnUnusedChars();
    response->setMessageBody(stream, bodyFlag != 0);
    finish();
    set_timing_point(12);
    debugLogJunctionResponse(response);
    return 0;
}

// ---------------------------------------------------------------------------
// Header blocks

unsigned long HTTPParser::parseHeaderSet(InByteStream* input, HTTPMessage* message,
                                         uint8_t isRequest) {
    init(input);
    const unsigned long status = parseHeaderSetInternal(message, isRequest);
    finish();
    return status;
}

unsigned long HTTPParser::parseHeaderSetInternal(HTTPMessage* message, uint8_t isRequest) {
    headerPending = 0;
    requestHead = isRequest != 0 ? 1 : 0;
    std::string pendingName;
    std::string pendingValue;
    ZUTF8String_7_0_0 name;
    ZUTF8String_7_0_0 value;
    for (;;) {
        name = "";
        value = "";
        bool ordinary = true;
        if (!parseHeaderLine(name, value, &ordinary)) {
            if (ordinary) logError(QNFWA1084E, isRequest != 0);
            return QNFWA1084E;
        }
        if (endOfHeaders) break;
        if (foldedText) {
            // A fold is only a line break inside the value: it becomes one
            // space, so no line break travels on to back ends or logs.
            if (!pendingValue.empty()) pendingValue.push_back(' ');
            pendingValue.append(value.view());
        } else if (colonEnded) {
            if (headerPending) {
                addHeaderToSet(message, pendingName.c_str(), pendingValue.c_str(), isRequest);
            }
            pendingName.assign(name.view());
            pendingValue.assign(value.view());
            headerPending = 1;
        }
    }
    if (headerPending) {
        addHeaderToSet(message, pendingName.c_str(), pendingValue.c_str(), isRequest);
        headerPending = 0;
    }
    token = "";
    return 0;
}

bool HTTPParser::parseHeaderLine(ZUTF8String_7_0_0& name, ZUTF8String_7_0_0& value,
                                 bool* ordinaryLine) {
    endOfHeaders = 0;
    colonEnded = 0;
    controlEnded = 0;
    delimColon = 0;
    foldedText = 0;
    *ordinaryLine = true;
    if (!skipWhiteSpace(false)) return false;
    if (hasToken) {
        // A continuation line. A line of blanks alone is no field line at
        // all: taken as the end of the head (as old parsers did) it would
        // hand the rest of the head to the body, and a recipient that reads
        // it otherwise would see another message. Neither is believed.
        *ordinaryLine = false;
        if (!readOptionalText()) return false;
        if (!hasToken) {
            PARSER_TRACE(2, "Invalid header.  Line of blanks only.");
            return false;
        }
        if (headerPending) {
            value = token;
            foldedText = 1;
        }
        return skipEndOfLine();
    }
    if (!readOptionalToken()) return false;
    if (colonEnded && !nextChar()) return false;
    if (!hasToken && controlEnded) {
        if (!skipEndOfLine()) return false;
        endOfHeaders = 1;
        return true;
    }
    if (spaceEnded) {
        if (!skipHeaderDelim()) return false;
        // "Content-Length : 5" is a field that a recipient stripping the
        // blank and one that does not read apart: a request with it is
        // refused, as RFC 9112 asks (a response's is read as its name).
        if (delimColon && requestHead) {
            PARSER_TRACE(2, "Invalid header.  Blank before the colon.");
            return false;
        }
        if (delimColon) colonEnded = 1;
    }
    if (!colonEnded) {
        PARSER_TRACE(2, "Invalid header.  Found token but no colon.");
        return false;
    }
    if (token.view().empty()) {
        // A field without a name means nothing to anybody downstream.
        PARSER_TRACE(2, "Invalid header.  Empty name.");
        return false;
    }
    name = token;
    if (!skipWhiteSpace(false) || !readOptionalText()) return false;
    if (hasToken) value = token;
    return skipEndOfLine();
}

void HTTPParser::addHeaderToSet(HTTPMessage* message, std::string_view name, std::string_view value,
                                uint8_t isRequest) {
    addSlicedHeader(message, HTTPHeaderSet::getHeaderIndex(name), name, value, isRequest);
}

void HTTPParser::addSlicedHeader(HTTPMessage* message, uint32_t index, std::string_view name,
                                 std::string_view value, uint8_t isRequest, char* copied) {
    if ((isRequest && index == HDR_COOKIE) || (!isRequest && index == HDR_SET_COOKIE)) {
        if (value.empty()) return;
        if (isRequest) {
            // A value within the held head: a plain line's cookies stay
            // views of it.
            addCookieToSet(message->cookies, value, copied != nullptr ? message->headers.heldHead() : nullptr);
            return;
        }
        // The set-cookie parser reads text that ends in a NUL, and writes
        // its terminators into it: the head's copy is the message's own,
        // and no header value lies in a set-cookie line.
        if (copied != nullptr) {
            addSetCookieToSetInPlace(message->cookies, copied);
            return;
        }
        thread_local std::string text;
        text.assign(value);
        addSetCookieToSet(message->cookies, text.c_str());
        return;
    }
    if (index == HDR_CONTENT_TYPE) message->headers.remove(HDR_CONTENT_TYPE);
    if (index != 0) {
        // A value within the message's held head stays where it is.
        message->headers.appendSlice(index, value);
    } else {
        message->headers.appendUnlisted(name, value);
    }
}

void HTTPParser::addHeaderToSet(HTTPMessage* message, const char* name, const char* value,
                                uint8_t isRequest) {
    const uint32_t index = HTTPHeaderSet::getHeaderIndex(name);
    if (isRequest && index == HDR_COOKIE) {
        if (*value != '\0') addCookieToSet(message->cookies, value);
        return;
    }
    if (!isRequest && index == HDR_SET_COOKIE) {
        if (*value != '\0') addSetCookieToSet(message->cookies, value);
        return;
    }
    if (index == HDR_CONTENT_TYPE) message->headers.remove(HDR_CONTENT_TYPE);
    if (index != 0) {
        message->headers.append(index, value);
    } else {
        message->headers.append(name, value);
    }
}

// ---------------------------------------------------------------------------
// Form bodies

unsigned long HTTPParser::parsePostArgsSet(InByteStream* input, utf8_decode_option_e option,
                                           uint8_t truncatedOk, uint8_t allowMalformed,
                                           HTTPPostArgsSet* args) {
    init(input);
    unsigned long status = 0;
    auto fail = [](unsigned long code) {
        logError(code);
        return QNFWA1060E;
    };
    if (!skipWhiteSpace(false)) {
        status = fail(QNFWA1121E);
    } else if (!atEnd) {
        std::string name;
        std::string value;
        for (;;) {
            if (!readPostToken()) {
                status = fail(QNFWA1121E);
                break;
            }
            if (!hasToken) break;  // nothing more that looks like a pair
            if (atEnd) {
                if (!truncatedOk) status = fail(QNFWA1120E);
                break;
            }
            if (*cur != '=') {
                status = fail(QNFWA1120E);
                break;
            }
            if (!decodeForm(std::string(token.view()), option, &name)) {
                if (!allowMalformed) {
                    status = fail(QNFWA1115E);
                    break;
                }
                name.clear();
            }
            if (!readPostToken()) {
                status = fail(QNFWA1121E);
                break;
            }
            if (!atEnd && *cur == '=') {
                status = fail(QNFWA1120E);
                break;
            }
            if (!decodeForm(std::string(token.view()), option, &value)) {
                if (atEnd && truncatedOk) break;
                if (!allowMalformed) {
                    status = fail(QNFWA1120E);
                    break;
                }
                value.clear();
            }
            args->put(name.c_str(), value.c_str());
            if (atEnd || *cur != '&') break;
        }
    }
    finish();
    return status;
}

unsigned long HTTPParser::parseJSONRequest(const char* text, uint64_t length, _JSONOBJECT** out) {
    *out = parseJSONData(text, static_cast<size_t>(length));
    return 0;
}
