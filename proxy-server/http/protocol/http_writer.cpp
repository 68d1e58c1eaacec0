// The HTTP/1.x writer.
#include "http/http_writer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <typeinfo>

#include "dvweb/ChunkedOutStream.h"
#include "http/http_cookie.h"
#include "http/http_header_set_iterator.h"
#include "http/http_header_token_iterator.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/url_object.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_dump.h"
#include "server/logging/transaction_timing.h"
#include "writer_head.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kRefused = QNFWA1060E;

bool breakByte(unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Some byte of the word is below 14: a line break or NUL may be among them
// (a tab, mostly, is not).
bool lowByteIn(uint64_t word) { return ((word - kOnes * 14) & ~word & kHighs) != 0; }
// Some byte of the word is a colon.
bool colonIn(uint64_t word) {
    const uint64_t x = word ^ (kOnes * ':');
    return ((x - kOnes) & ~x & kHighs) != 0;
}

// Whether `bad` holds for a byte of the text, with `suspect` (true of any
// word holding such a byte) sorting out the words worth a look byte by
// byte. Eight bytes at a time; a text of 8 bytes or more ends with the
// word of its last 8 (overlapping the one before), a shorter one of 4 or
// more is read as its first 4 and last 4: no byte outside the text is
// read, and no tail goes byte by byte.
template <typename Suspect, typename Bad>
[[gnu::always_inline]] inline bool anyByte(std::string_view text, Suspect suspect, Bad bad) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    auto look = [&](const unsigned char* at, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (bad(at[i])) return true;
        }
        return false;
    };
    if (length >= 8) {
        uint64_t word;
        std::size_t at = 0;
        for (; at + 8 <= length; at += 8) {
            std::memcpy(&word, bytes + at, sizeof word);
            if (suspect(word) && look(bytes + at, 8)) return true;
        }
        if (at == length) return false;
        std::memcpy(&word, bytes + length - 8, sizeof word);
        return suspect(word) && look(bytes + length - 8, 8);
    }
    if (length >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, bytes, sizeof first);
        std::memcpy(&last, bytes + length - 4, sizeof last);
        return suspect(uint64_t{first} | uint64_t{last} << 32) && look(bytes, length);
    }
    return look(bytes, length);
}

// CR or LF would end the line (and so the header or the message) early; NUL
// cuts the text for whoever reads it as a C string. Every value set by the
// proxy and every cookie field passes here.
bool breaksLine(std::string_view text) {
    return anyByte(text, lowByteIn, [](unsigned char c) { return breakByte(c); });
}

// A header name must neither break the line nor hold the colon that would
// end it early.
bool badName(std::string_view name) {
    return anyByte(
        name, [](uint64_t word) { return lowByteIn(word) || colonIn(word); },
        [](unsigned char c) { return breakByte(c) || c == ':'; });
}

// A blank or a control byte: never part of a word of the request line.
bool blankOrControl(unsigned char c) { return c <= ' ' || c == 127; }

// Some byte of the word is a blank, below it or DEL.
bool blankOrControlIn(uint64_t word) {
    const uint64_t del = word ^ (kOnes * 127);
    return ((word - kOnes * 33) & ~word & kHighs) != 0 || ((del - kOnes) & ~del & kHighs) != 0;
}

// A method or version goes between the blanks of the request line.
bool isWord(std::string_view text) {
    return !anyByte(text, blankOrControlIn, blankOrControl);
}

// The length of the URL's start without a byte to encode or refuse, found
// eight bytes a step.
std::size_t plainRun(std::string_view url) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(url.data());
    std::size_t at = 0;
    for (; at + 8 <= url.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        if (blankOrControlIn(word)) break;
    }
    while (at < url.size() && !blankOrControl(bytes[at])) ++at;
    return at;
}

unsigned long put(OutByteStream* stream, std::string_view text) {
    if (text.empty()) return 0;
    return stream->doWrite(text.data(), text.size());
}

// Fills a head on the stream: appended in place when the stream is a head
// being gathered, else put together here (in the connection's write buffer
// when it has room) and handed to the stream at once. A refusal stops the
// filling at a line's start; what was gathered before it still goes out,
// as it would have line by line (a trace dump shows the head up to the
// refused line).
template <typename Fill>
unsigned long gathered(OutByteStream* stream, Fill fill) {
    if (WriterHead* head = WriterHead::of(stream)) return fill(*head);
    WriterHead head(stream);
    const unsigned long status = fill(head);
    const unsigned long written = head.finish(stream);
    return status != 0 ? status : written;
}

// The URL as sent: blanks encoded, any other control byte refused.
template <typename Text>
bool wireUrl(std::string_view url, Text* out) {
    // Every URL of every request passes here, nearly always without a byte
    // to encode: the run before the first such byte goes in one piece.
    const std::size_t plain = plainRun(url);
    out->append(url.substr(0, plain));
    for (unsigned char c : url.substr(plain)) {
        if (c == ' ') {
            out->append("%20");
        } else if (c == '\t') {
            out->append("%09");
        } else if (c < 32 || c == 127) {
            return false;
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

bool cookieBreaksLine(const Cookie* cookie) {
    const ZUTF8String_7_0_0* fields[] = {&cookie->name,   &cookie->value,   &cookie->comment,
                                         &cookie->domain, &cookie->maxAge,  &cookie->expires,
                                         &cookie->path,   &cookie->version};
    for (const ZUTF8String_7_0_0* field : fields) {
        if (breaksLine(field->view())) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

namespace {

// Copies a request body to the stream; a failed read is the body's (and so
// its sender's) failure and is reported apart from a failed write.
unsigned long copyBody(HTTPMsgBody& body, OutByteStream* out, bool flushEach,
                       unsigned long* bodyStatus) {
    for (;;) {
        char* data = nullptr;
        size_t got = 0;
        const unsigned long status = body.doRead(&data, &got);
        if (status != 0) {
            *bodyStatus = status;
            return status;
        }
        if (got == 0) return 0;
        unsigned long written = out->doWrite(data, got);
        if (written == 0 && flushEach) written = out->doWrite(data, 0);
        if (written != 0) return written;
    }
}

}  // namespace

unsigned long HTTPWriter::writeRequest(HTTPRequest* request, OutByteStream* stream,
                                       unsigned long* bodyStatus) {
    unsigned long ignored = 0;
    if (bodyStatus == nullptr) bodyStatus = &ignored;
    *bodyStatus = 0;
    debugLogJunctionRequest(request);
    set_timing_point(9);

    HTTPMsgBody& body = request->body;
    const bool hasBody = body.hasStream();
    bool chunks = false;
    if (hasBody && body.isChunked()) {
        // The client's chunks were checked and decoded on the way in; the
        // back end gets a framing the proxy made itself. The whole body in
        // hand goes with its length, a longer one in chunks of our own.
        uint8_t complete = 0;
        const unsigned long status = body.prefetch(&complete);
        if (status != 0) {
            *bodyStatus = status;
            return status;
        }
        request->headers.remove(HDR_TRANSFER_ENCODING);
        request->headers.remove(HDR_CONTENT_LENGTH);
        const char* data = nullptr;
        size_t length = 0;
        if (complete && body.peekDechunkedBody(&data, &length, &complete) == 0 && complete) {
            request->headers.put(HDR_CONTENT_LENGTH, static_cast<uint64_t>(length));
        } else if (request->version.view() == "HTTP/1.1") {
            request->headers.put(HDR_TRANSFER_ENCODING, "chunked");
            chunks = true;
        } else {
            // An HTTP/1.0 back end knows no chunks, and a body longer than
            // the read-ahead has no length yet.
            *bodyStatus = QNFWA1072E;
            return QNFWA1072E;
        }
    } else if (hasBody && body.getBytesRead() == 0) {
        // A sender that stops before the end of a short body is known
        // before the back end is sent anything.
        uint8_t complete = 0;
        const unsigned long status = body.prefetch(&complete);
        if (status != 0) {
            *bodyStatus = status;
            return status;
        }
    }

    unsigned long status = writeRequestNoBody(request, stream);
    if (status != 0) return status;
    if (hasBody) {
        const bool flushEach = request->isStreaming() != 0;
        if (chunks) {
            ChunkedOutStream chunked(stream);
            status = copyBody(body, &chunked, flushEach, bodyStatus);
            if (status == 0) status = chunked.finish();
        } else {
            status = copyBody(body, stream, flushEach, bodyStatus);
        }
        if (status != 0) return status;
    }
    status = stream->flushOutput();
    if (status != 0) return status;
    set_timing_point(10);
    return 0;
}

namespace {
unsigned long appendHeaderLines(HTTPMessage* message, WriterHead& head);
}  // namespace

unsigned long HTTPWriter::writeRequestNoBody(HTTPRequest* request, OutByteStream* stream) {
    if (!isWord(request->method.view()) || !isWord(request->version.view())) return kRefused;
    return gathered(stream, [&](WriterHead& head) {
        // A refused URL leaves nothing of its line.
        const std::size_t lineStart = head.size();
        head.appendAll({request->method.view(), " "});
        if (!wireUrl(request->url.origUrl(), &head)) {
            head.truncate(lineStart);
            return kRefused;
        }
        head.appendAll({" ", request->version.view(), "\r\n"});
        // A derived writer's own header lines go its way.
        unsigned long status =
            typeid(*this) == typeid(HTTPWriter) ? appendHeaderLines(request, head) : writeHeaders(request, &head);
        if (status == 0) status = writeRequestCookies(request, &head);
        if (status == 0) head.append("\r\n");
        return status;
    });
}

unsigned long HTTPWriter::writeUrl(const HTTPUrl* url, OutByteStream* stream) {
    std::string wire;
    if (!wireUrl(url->origUrl(), &wire)) return kRefused;
    return put(stream, wire);
}

unsigned long HTTPWriter::writeRequestCookies(HTTPRequest* request, OutByteStream* stream) {
    if (request->cookies.count() == 0) return 0;
    // Every cookie is checked before the line starts, so a refused cookie
    // leaves no half-written line behind.
    // The set is only read: a back end's request's borrowed cookies, and
    // the views of the received line, are written where they lie. A view
    // holds no CR, LF or NUL: only objects are looked at.
    bool refused = false;
    request->cookies.visitHeld([&](const CookieSet::Held& held) {
        refused = refused || (held.cookie != nullptr && cookieBreaksLine(held.cookie));
    });
    if (refused) return kRefused;
    return gathered(stream, [&](WriterHead& head) {
        head.append("Cookie: ");
        bool first = true;
        request->cookies.visitHeld([&](const CookieSet::Held& held) {
            if (held.cookie != nullptr) {
                appendCookie(first, false, held.cookie, head);
            } else {
                // As appendCookie writes a cookie of a name and a value
                // alone, from where they lie.
                if (!first) head.append("; ");
                if (!held.name.empty() || !held.value.empty())
                    head.appendAll({held.name, "=", held.value});
            }
            first = false;
        });
        head.append("\r\n");
        return 0ul;
    });
}

// ---------------------------------------------------------------------------
// Headers

namespace {

// One challenge per line. Digest challenges were stored with their commas
// turned into 0x7F so the list split leaves them whole.
[[gnu::noinline]] void appendChallenges(std::string_view name, std::string_view value, WriterHead& head) {
    const std::string valueCopy(value);
    for (HTTPHeaderTokenIterator tokens(valueCopy.c_str(), 1); tokens.hasMore(); tokens.moveNext()) {
        std::string challenge(tokens.getToken(), tokens.getTokenLen());
        if (challenge.size() >= 6 && strncasecmp(challenge.c_str(), "digest", 6) == 0) {
            for (char& c : challenge) {
                if (c == '\x7f') c = ',';
            }
        }
        head.appendLine(name, challenge);
    }
}

// The line (or, for "www-authenticate", lines) of one header, appended to
// the head being gathered; a refused header appends nothing. Every header
// of every head comes here: inline in the walk, the rare cases out of line.
[[gnu::always_inline]] inline unsigned long appendHeader(uint32_t index, std::string_view name,
                                                         std::string_view value, bool inHead, WriterHead& head) {
    // A well-known header's name is the table's own spelling, and a value
    // still a slice of the received head was split from it at its line
    // ends, which ended every one: neither can hold a line break. Any other
    // name or value may have been set by anyone.
    if (index == 0 && badName(name)) return kRefused;
    if (!inHead && breaksLine(value)) return kRefused;
    if (index == HDR_CONTENT_LENGTH && kxcfg.server_capitalize_content_length != 0) {
        name = "Content-Length";
    }
    if (index == HDR_WWW_AUTHENTICATE) [[unlikely]] {
        appendChallenges(name, value, head);
        return 0;
    }
    head.appendLine(name, value);
    return 0;
}

}  // namespace

unsigned long HTTPWriter::writeHeaders(HTTPMessage* message, OutByteStream* stream) {
    // Straight from the set's slots and named table into the head: no
    // walker object, no call per header to read what it holds.
    return gathered(stream, [&](WriterHead& head) {
        return message->headers.forEachLine(
            [&head](uint32_t index, std::string_view name, std::string_view value, bool inHead) {
                return appendHeader(index, name, value, inHead, head);
            });
    });
}

unsigned long HTTPWriter::writeHeader(HTTPHeaderSetIterator* iterator, OutByteStream* stream) {
    const uint32_t index = iterator->getHeaderIndex();
    const ZUTF8String_7_0_0* nameText = iterator->getHeaderName();
    const std::string_view name = nameText != nullptr ? nameText->view() : std::string_view();
    // Written as held: a value still a slice of the head is not copied.
    const std::string_view value = iterator->getHeaderValueView();
    const bool inHead = iterator->valueInHead();
    return gathered(stream, [&](WriterHead& head) { return appendHeader(index, name, value, inHead, head); });
}

void HTTPWriter::appendCookie(bool first, bool setCookie, const Cookie* cookie, WriterHead& text) {
    const bool named = !cookie->name.view().empty() || !cookie->value.view().empty();
    auto attribute = [&text](const char* label, const ZUTF8String_7_0_0& field) {
        if (!field.view().empty()) text.append(label).append(field.view());
    };
    if (!setCookie) {
        if (first) {
            if (!cookie->version.view().empty()) {
                text.append(kxcfg.junction_leave_dollar_off_version != 0 ? "Version=" : "$Version=");
                text.append(cookie->version.view());
                if (named) text.append("; ");
            }
        } else {
            text.append("; ");
        }
    }
    if (named) {
        text.append(cookie->name.view()).append("=").append(cookie->value.view());
    }
    if (setCookie) {
        attribute("; Comment=", cookie->comment);
        attribute("; Max-Age=", cookie->maxAge);
        attribute("; Version=", cookie->version);
        attribute("; Domain=", cookie->domain);
        attribute("; Path=", cookie->path);
        attribute("; Expires=", cookie->expires);
        if (cookie->secure == 1) text.append("; Secure");
        if (cookie->httpOnly == 1) text.append("; HttpOnly");
        if (cookie->sameSite != nullptr && *cookie->sameSite != '\0') text.append("; SameSite=").append(cookie->sameSite);
    } else {
        attribute("; $Path=", cookie->path);
        attribute("; $Domain=", cookie->domain);
    }
}

unsigned long HTTPWriter::writeCookieToStream(bool first, bool setCookie, const Cookie* cookie,
                                              OutByteStream* stream) {
    if (cookieBreaksLine(cookie)) return kRefused;
    return gathered(stream, [&](WriterHead& head) {
        appendCookie(first, setCookie, cookie, head);
        return 0ul;
    });
}

// ---------------------------------------------------------------------------
// Responses

namespace {

// The status line, for a reason phrase already checked: exactly three
// digits go out, whatever the number (a larger value must not push the
// reason phrase along; a smaller one has zeros before), without printf.
// The line's start is put as a header line's name is, in one block of the
// width the head copies whole, and the reason phrase after it as a value.
void appendStatusLine(const HTTPResponse* response, WriterHead& head) {
    unsigned number = static_cast<unsigned>(response->statusCode);
    while (number > 999) number /= 10;
    alignas(16) char line[WriterHead::kPrefixWidth] = "HTTP/1.1 000 ";
    line[9] = static_cast<char>('0' + number / 100);
    line[10] = static_cast<char>('0' + number / 10 % 10);
    line[11] = static_cast<char>('0' + number % 10);
    head.appendPrefixedLine(line, sizeof "HTTP/1.1 000 " - 1, response->reasonPhrase.view());
}

// Each well-known header's name and the ": " after it, in a block of the
// width the head copies whole: an answer's line of a well-known header
// starts with one fixed copy. A length of 0 leaves the header to the
// general way (the named ones, slot 0).
struct LinePrefix {
    char text[WriterHead::kPrefixWidth];
    std::size_t length;
};

// appendHeader out of line, for the lines a walk sends the general way.
[[gnu::noinline]] unsigned long appendHeaderApart(uint32_t index, std::string_view name, std::string_view value,
                                                  bool inHead, WriterHead& head) {
    return appendHeader(index, name, value, inHead, head);
}

struct LinePrefixes {
    std::array<LinePrefix, HTTP_HDR_MAX + 1> slots;
    // Bit i set: slot i's lines take the general way (slot 0, a name too
    // long for a block, "www-authenticate").
    uint64_t general;
};

const LinePrefixes& linePrefixes() {
    static const LinePrefixes table = [] {
        HTTPMessageSetup();
        LinePrefixes made{};
        made.general = uint64_t{1} | uint64_t{1} << HDR_WWW_AUTHENTICATE;
        for (uint32_t index = 1; index <= HTTP_HDR_MAX; ++index) {
            LinePrefix& prefix = made.slots[index];
            const std::string_view name = gintToName[index] != nullptr ? gintToName[index]->view() : std::string_view();
            if (name.empty() || name.size() + 2 > sizeof prefix.text) {
                made.general |= uint64_t{1} << index;
                continue;
            }
            std::memcpy(prefix.text, name.data(), name.size());
            prefix.text[name.size()] = ':';
            prefix.text[name.size() + 1] = ' ';
            prefix.length = name.size() + 2;
        }
        return made;
    }();
    return table;
}

// The header lines of a message as writeHeaders writes them, the lines of
// well-known headers each begun with its name's block.
unsigned long appendHeaderLines(HTTPMessage* message, WriterHead& head) {
    const LinePrefixes& prefixes = linePrefixes();
    // One bit test a header tells the plain lines from the rest.
    const uint64_t general = prefixes.general | (kxcfg.server_capitalize_content_length != 0
                                                     ? uint64_t{1} << HDR_CONTENT_LENGTH
                                                     : uint64_t{0});
    // Inline in the walk: the plain line of a well-known header is the
    // path of nearly every header, anything else one call away.
    return message->headers.forEachLine(
        [&](uint32_t index, std::string_view name, std::string_view value, bool inHead) -> unsigned long {
            if (((general >> index) & 1) == 0) [[likely]] {
                if (!inHead && breaksLine(value)) return kRefused;
                const LinePrefix& prefix = prefixes.slots[index];
                head.appendPrefixedLine(prefix.text, prefix.length, value);
                return 0;
            }
            return appendHeaderApart(index, name, value, inHead, head);
        });
}

}  // namespace

unsigned long HTTPWriter::appendSetCookies(HTTPResponse* response, WriterHead& head) {
    CookieSetIterator it(response->cookies);
    while (it.moveNext()) {
        const Cookie* cookie = it.current();
        if (cookieBreaksLine(cookie)) return kRefused;
        head.append("Set-Cookie: ");
        appendCookie(true, true, cookie, head);
        head.append("\r\n");
    }
    return 0;
}

unsigned long HTTPWriter::writeResponseStatus(HTTPResponse* response, OutByteStream* stream) {
    if (breaksLine(response->reasonPhrase.view())) return kRefused;
    return gathered(stream, [&](WriterHead& head) {
        appendStatusLine(response, head);
        return 0ul;
    });
}

unsigned long HTTPWriter::writeResponseCookies(HTTPResponse* response, OutByteStream* stream) {
    // Most answers set no cookie.
    if (response->cookies.count() == 0) return 0;
    return gathered(stream, [&](WriterHead& head) { return appendSetCookies(response, head); });
}

unsigned long HTTPWriter::writeResponseNoBody(HTTPResponse* response, OutByteStream* stream) {
    // The status line and the cookie lines go straight into the head being
    // gathered; only the header lines take the (overridable) header writer.
    return gathered(stream, [&](WriterHead& head) {
        if (breaksLine(response->reasonPhrase.view())) return kRefused;
        appendStatusLine(response, head);
        // A derived writer's own header lines go its way.
        unsigned long status =
            typeid(*this) == typeid(HTTPWriter) ? appendHeaderLines(response, head) : writeHeaders(response, &head);
        if (status == 0 && response->cookies.count() != 0) status = appendSetCookies(response, head);
        if (status == 0) head.append("\r\n");
        return status;
    });
}

unsigned long HTTPWriter::writeResponseBody(HTTPResponse* response, OutByteStream* stream,
                                            bool flush) {
    unsigned long status = 0;
    if (response->body.hasStream()) status = stream->doWrite(&response->body, flush);
    if (status == 0) status = stream->flushOutput();
    return status;
}

unsigned long HTTPWriter::writeResponse(HTTPResponse* response, OutByteStream* stream) {
    unsigned long status = writeResponseNoBody(response, stream);
    if (status == 0) status = writeResponseBody(response, stream, false);
    resp_stopTimer(response);
    return status;
}

void HTTPWriter::resp_stopTimer(HTTPResponse* response) {
    if (response->jctStats == nullptr) return;
    kx_stats_jct_time_stop(response->jctStats, &response->jctTimer);
    response->jctStats = nullptr;
}
