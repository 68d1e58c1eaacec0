// The HTTP parser: request and status lines, header blocks, framing of
// bodies (strict lengths, chunked coding, refused codings), interim
// responses, form bodies and the size limit. Every stream case runs with
// several chunk sizes, so a token that straddles two chunks is covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_header_set_iterator.h"
#include "http/http_parser.h"
#include "http/json_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/post_args.h"
#include "http_msg_capture.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "loopback_pair.h"

namespace {

// Hands out its bytes at most `chunk` at a time, in place, and steps back
// on request like a buffered socket stream does.
class ChunkedSource : public InByteStream {
public:
    using InByteStream::doRead;
    ChunkedSource(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

    unsigned long doRead(char* buffer, size_t length, size_t* got) override {
        const size_t n = std::min({length, chunk_, data_.size() - position_});
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        *got = n;
        return 0;
    }
    unsigned long doRead(char** data, size_t* got) override {
        const size_t n = std::min(chunk_, data_.size() - position_);
        *data = data_.data() + position_;
        position_ += n;
        *got = n;
        ++reads;
        return 0;
    }
    bool rewindInput(int count) override {
        if (count <= 0 || static_cast<size_t>(count) > position_) return false;
        position_ -= static_cast<size_t>(count);
        return true;
    }
    std::string rest() const { return data_.substr(position_); }
    int reads = 0;

private:
    std::string data_;
    size_t chunk_;
    size_t position_ = 0;
};

const size_t kChunkSizes[] = {1, 3, 7, 1 << 20};

using http_test::readAll;

struct ParsedRequest {
    unsigned long status;
    std::string rest;  // what the parser left unread in the stream
};

ParsedRequest parseRequest(const std::string& text, size_t chunk, HTTPRequest& request,
                           uint64_t maxSize = 65536) {
    ChunkedSource source(text, chunk);
    HTTPParser parser(maxSize);
    const unsigned long status = parser.parseRequest(&source, &request, 0);
    return {status, source.rest()};
}

class HttpParseTest : public ::testing::Test {
protected:
    void SetUp() override { capture_ = &http_test::MessageCapture::get(); }
    // What was logged since the capture was last cleared.
    std::vector<unsigned long> logged() { return capture_->codes(); }
    http_test::MessageCapture* capture_ = nullptr;
};

TEST_F(HttpParseTest, RequestLines) {
    struct Case {
        const char* input;
        unsigned long status;
        const char* method;
        const char* uri;
        const char* version;
    };
    const Case cases[] = {
        {"GET /a/b HTTP/1.1\r\n\r\n", 0, "GET", "/a/b", "HTTP/1.1"},
        {"get /x http/1.0\r\n\r\n", 0, "GET", "/x", "HTTP/1.0"},
        {"GET /a b HTTP/1.1\r\n\r\n", 0, "GET", "/a b", "HTTP/1.1"},
        {"  GET   /x   HTTP/1.1  \n\n", 0, "GET", "/x", "HTTP/1.1"},
        {"\r\nGET /one HTTP/1.1\r\n\r\n", 0, "GET", "/one", "HTTP/1.1"},
        {"GET /\r\n\r\n", QNFWA1060E, nullptr, nullptr, nullptr},
        {"GET /x HTTP/1\r\n\r\n", QNFWA1060E, nullptr, nullptr, nullptr},
        {"GET\r\n\r\n", QNFWA1060E, nullptr, nullptr, nullptr},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", QNFWA1060E, nullptr, nullptr, nullptr},
        {"GET /x HTTP/1.1\rX\r\n\r\n", QNFWA1086E, nullptr, nullptr, nullptr},
        {"", QNFWA1086E, nullptr, nullptr, nullptr},
        {"GET /x HTTP/1.1", QNFWA1086E, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(c.input) + " chunk " + std::to_string(chunk));
            HTTPRequest request;
            EXPECT_EQ(parseRequest(c.input, chunk, request).status, c.status);
            if (c.status != 0) continue;
            EXPECT_EQ(request.method.view(), c.method);
            EXPECT_EQ(request.url.rawUrl(), c.uri);
            EXPECT_EQ(request.version.view(), c.version);
        }
    }
}

TEST_F(HttpParseTest, NulInRequestLineIsRefused) {
    HTTPRequest request;
    const std::string text("GET /a\0b HTTP/1.1\r\n\r\n", 21);
    EXPECT_EQ(parseRequest(text, 1 << 20, request).status, QNFWA1060E);
}

TEST_F(HttpParseTest, HeaderNameForms) {
    struct Case {
        const char* line;
        bool accepted;
        const char* name;
    };
    const Case cases[] = {
        // A blank before the colon: RFC 9112 5.1 asks for a refusal.
        {"Name : value\r\n", false, nullptr},
        {"Content-Length : 0\r\n", false, nullptr},
        // A field without a name means nothing downstream.
        {": value\r\n", false, nullptr},
        {"Name\t: value\r\n", false, nullptr},
        {"Name value\r\n", false, nullptr},
        {"Name/x: value\r\n", false, nullptr},
        {"Name: value\rX\r\n", false, nullptr},
    };
    for (const Case& c : cases) {
        for (size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(c.line) + " chunk " + std::to_string(chunk));
            capture_->clear();
            HTTPRequest request;
            const unsigned long status =
                parseRequest(std::string("GET / HTTP/1.1\r\n") + c.line + "\r\n", chunk, request).status;
            if (c.accepted) {
                EXPECT_EQ(status, 0u);
                ASSERT_NE(request.headers.get(c.name), nullptr);
                EXPECT_STREQ(request.headers.get(c.name), "value");
            } else {
                EXPECT_EQ(status, QNFWA1086E);
                // A client's malformed request is noted below the error
                // level: a stream of them must not fill the error log.
                EXPECT_EQ(logged(), (std::vector<unsigned long>{}));
            }
        }
    }
}

TEST_F(HttpParseTest, FoldedHeaderBecomesOneLineAndBlankLineIsRefused) {
    for (size_t chunk : kChunkSizes) {
        HTTPRequest request;
        ParsedRequest result = parseRequest(
            "GET / HTTP/1.1\r\nX: a\r\n  b\r\n\tc  \r\nY: 1\r\n\r\nGET /next", chunk, request);
        ASSERT_EQ(result.status, 0u);
        EXPECT_STREQ(request.headers.get("x"), "a b c  ");
        EXPECT_STREQ(request.headers.get("y"), "1");
        EXPECT_EQ(result.rest, "GET /next");

        // A line of blanks is no field line: taken as the end of the head it
        // would turn the rest of the head into a body another reader sees
        // as a request of its own.
        HTTPRequest blank;
        EXPECT_EQ(parseRequest("GET / HTTP/1.1\r\nX: a\r\n   \r\nContent-Length: 5\r\n\r\nhello",
                               chunk, blank)
                      .status,
                  QNFWA1086E);
    }
}

TEST_F(HttpParseTest, RepeatedHeadersAndCookies) {
    HTTPRequest request;
    ASSERT_EQ(parseRequest("GET / HTTP/1.1\r\n"
                           "Content-Type: text/plain\r\nContent-Type: text/html\r\n"
                           "Accept: a\r\nAccept: b\r\nHost: h1\r\nHost: h2\r\n"
                           "Cookie: s=1; t=2\r\nSet-Cookie: x=y\r\n\r\n",
                           5, request)
                  .status,
              0u);
    EXPECT_STREQ(request.headers.get(HDR_CONTENT_TYPE), "text/html");
    EXPECT_STREQ(request.headers.get(HDR_ACCEPT), "a, b");
    EXPECT_STREQ(request.headers.get(HDR_HOST), "h1, h2");
    EXPECT_EQ(request.headers.get(HDR_COOKIE), nullptr);
    EXPECT_EQ(request.cookies.count(), 2);
    ASSERT_NE(request.cookies.getByName("t"), nullptr);
    EXPECT_EQ(request.cookies.getByName("t")->value.view(), "2");
    // In a request a set-cookie header is just a header.
    EXPECT_STREQ(request.headers.get(HDR_SET_COOKIE), "x=y");
}

// Everything a request head yields, in the order the set writes it.
std::string headOf(HTTPRequest& request, const ParsedRequest& parsed) {
    std::string out = std::to_string(parsed.status) + "|" + request.method.str() + "|" +
                      request.url.rawUrl() + "|" + request.url.origUrl() + "|" + request.url.decodedUrl() +
                      "|" + request.url.decodedPath() + "|" + request.version.str() + "|";
    HTTPHeaderSetIterator it(request.headers);
    while (it.moveNext()) out += it.getHeaderName()->str() + "=" + it.getHeaderValue()->str() + ";";
    out += "|cookies " + std::to_string(request.cookies.count());
    if (const Cookie* c = request.cookies.getByName("s")) out += " s=" + c->value.str();
    return out + "|rest " + parsed.rest;
}

// A head that arrives whole is read in one pass over the stream's chunk,
// one that arrives in pieces through the general grammar: both read every
// head alike, whatever is unusual in it.
TEST_F(HttpParseTest, HeadReadWholeOrInPiecesGivesTheSameRequest) {
    const char* const cases[] = {
        "GET /a?b=c HTTP/1.1\r\nHost: h\r\nAccept: x\r\nAccept: y\r\nX-Own: 1\r\n\r\nNEXT",
        "\r\nGET / HTTP/1.0\nHost: h\n\nrest",
        "GET / HTTP/1.1\r\nX-Blanks:   lead and trail  \r\nX-Tab:\tv\r\nX-Eight: \xc3\xa9t\xc3\xa9\r\n\r\n",
        "GET / HTTP/1.1\r\nCookie: s=1; t=2\r\nContent-Type: a\r\ncontent-type: b\r\nX-Empty:\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Fold: a\r\n  b\r\nHost: h\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Odd: v\r\r\nHost: h\r\r\n\r\n",
        "GET / HTTP/1.1\r\nName : v\r\n\r\n",
        "GET / HTTP/1.1\r\n: v\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Ctl: a\x01b\r\n\r\n",
        "GET / HTTP/1.1\r\n   \r\n\r\n",
        "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\nabcde",
        "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\n",
        "GET / HTTP/1.1\r\nWWW-Authenticate: Digest a=1, b=2\r\n\r\n",
    };
    for (const char* text : cases) {
        std::string whole;
        std::string pieces;
        {
            HTTPRequest request;
            const ParsedRequest parsed = parseRequest(text, 1 << 20, request);
            whole = headOf(request, parsed);
        }
        {
            HTTPRequest request;
            const ParsedRequest parsed = parseRequest(text, 1, request);
            pieces = headOf(request, parsed);
        }
        EXPECT_EQ(whole, pieces) << text;
    }
}

// Every byte is judged alike wherever it stands in a field value or in the
// request line, whether the head is read whole (where long runs are checked
// many bytes at a time) or in pieces.
TEST_F(HttpParseTest, EveryByteIsJudgedAlikeAtEveryPlaceOfALine) {
    const char kBytes[] = {'\x01', '\x1f', '\x7f', '\t', ' ', '\x80', '\xff', '\0', '\r', '\n', 'a'};
    auto compare = [&](const std::string& text) {
        HTTPRequest whole;
        HTTPRequest pieces;
        const std::string a = headOf(whole, parseRequest(text, 1 << 20, whole));
        const std::string b = headOf(pieces, parseRequest(text, 1, pieces));
        EXPECT_EQ(a, b) << testing::PrintToString(text);
    };
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (char byte : kBytes) {
                std::string value(length, 'v');
                value[at] = byte;
                compare("GET / HTTP/1.1\r\nX-V: " + value + "\r\nHost: h\r\n\r\n");
                std::string target = "/" + std::string(length, 'p');
                target[at] = byte;
                compare("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
            }
        }
    }
}

// Every byte is judged alike wherever it stands in a field name, whether
// the head is read whole (where a name's letters, digits and dashes are
// passed many at a time) or in pieces: a stop inside a group, at its end
// and past it, for every kind of byte that ends or breaks a name.
TEST_F(HttpParseTest, EveryNameByteIsJudgedAlikeAtEveryPlace) {
    const char kBytes[] = {':', ' ', '\t', '_', '.', '`', '~', '!', '@', '[', '{', '/', '\x7f',
                           '\x80', '\xff', '\0', '\r', '\n', 'Q', '-'};
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (char byte : kBytes) {
                std::string name(length, 'n');
                name[at] = byte;
                const std::string text = "GET / HTTP/1.1\r\n" + name + ": v\r\nHost: h\r\n\r\n";
                HTTPRequest whole;
                HTTPRequest pieces;
                const std::string a = headOf(whole, parseRequest(text, 1 << 20, whole));
                const std::string b = headOf(pieces, parseRequest(text, 1, pieces));
                EXPECT_EQ(a, b) << testing::PrintToString(text);
            }
        }
    }
}

// Field lines whose scan could go wrong: each is read, whatever chunk sizes
// the head arrives in (so also split exactly before, inside and after each
// line end and each colon), to the same fields, each under the slot its
// name has and under no other.
TEST_F(HttpParseTest, FieldLinesReadAlikeInEveryChunking) {
    const std::string longValue(5000, 'v');
    const std::string longName = "X-" + std::string(70, 'n');
    // As long as "content-length" and "yt-remote-address-ipv6", with
    // their first and last bytes.
    const std::string lookAlike14 = "C" + std::string(12, 'x') + "h";
    const std::string lookAlike14Lower = "c" + std::string(12, 'x') + "h";
    const std::string lookAlike22 = "Y_" + std::string(19, 'x') + "6";
    const std::string lookAlike22Lower = "y_" + std::string(19, 'x') + "6";
    struct Field {
        const char* name;  // looked up by name
        uint32_t slot;     // and by slot, when it has one
        std::string value;
    };
    struct Case {
        std::string lines;
        unsigned long status;
        std::vector<Field> fields;
        // Slots that must stay empty: the name only looks like theirs.
        std::vector<uint32_t> absent;
    };
    const Case cases[] = {
        {"X-A: b:c::d\r\nHost: h:8080\r\n", 0, {{"x-a", 0, "b:c::d"}, {"host", HDR_HOST, "h:8080"}}, {}},
        {"Name : v\r\n", QNFWA1086E, {}, {}},
        {"Host\t: h\r\n", QNFWA1086E, {}, {}},
        {"X-F: a\r\n b\r\nHost: h\r\n", 0, {{"x-f", 0, "a b"}, {"host", HDR_HOST, "h"}}, {}},
        {std::string("X-N: a\0b\r\n", 11), QNFWA1086E, {}, {}},
        {std::string("X\0N: v\r\n", 9), QNFWA1086E, {}, {}},
        {"X-C: a\rb\r\n", QNFWA1086E, {}, {}},
        {"X-C\r: v\r\n", QNFWA1086E, {}, {}},
        // Length, first and last byte of a well-known name, another name.
        {"Hxxt: v\r\n" + lookAlike14 + ": w\r\n" + lookAlike22 + ": z\r\n", 0,
         {{"hxxt", 0, "v"}, {lookAlike14Lower.c_str(), 0, "w"}, {lookAlike22Lower.c_str(), 0, "z"}},
         {HDR_HOST, HDR_CONTENT_LENGTH, HDR_YT_REMOTE_ADDRESS_IPV6}},
        {"CONTENT-TYPE: a\r\ncOnTeNt-LeNgTh: 0\r\nyt_user: u\r\nYT-USER_L: l\r\n", 0,
         {{"content-type", HDR_CONTENT_TYPE, "a"}, {"content-length", HDR_CONTENT_LENGTH, "0"},
          {"yt-user", HDR_YT_USER, "u"}, {"yt-user-l", HDR_YT_USER_L, "l"}},
         {}},
        // "_" is "-" for the identity headers only.
        {"Content_Type: a\r\n", 0, {{"content_type", 0, "a"}}, {HDR_CONTENT_TYPE}},
        {"X-A_b.c!d#e$f%g&h'i*j+k^l`m|n~o-0123456789: v\r\n", 0,
         {{"x-a_b.c!d#e$f%g&h'i*j+k^l`m|n~o-0123456789", 0, "v"}}, {}},
        {"Content-Lengthxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxh: 1\r\n", 0,
         {{"content-lengthxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxh", 0, "1"}},
         {HDR_CONTENT_LENGTH}},
        {longName + ": " + longValue + "\r\nAccept: " + longValue + "\r\n", 0,
         {{longName.c_str(), 0, longValue}, {"accept", HDR_ACCEPT, longValue}}, {}},
        {"X@Y: v\r\n", QNFWA1086E, {}, {}},
        {"X{Y: v\r\n", QNFWA1086E, {}, {}},
        {"X\x80Y: v\r\n", QNFWA1086E, {}, {}},
    };
    for (const Case& c : cases) {
        const std::string text = "GET / HTTP/1.1\r\n" + c.lines + "\r\nNEXT";
        std::string first;
        for (size_t chunk = 1; chunk <= text.size(); chunk += chunk < 200 ? 1 : 997) {
            SCOPED_TRACE(testing::PrintToString(c.lines.substr(0, 80)) + " chunk " + std::to_string(chunk));
            HTTPRequest request;
            const ParsedRequest parsed = parseRequest(text, chunk, request);
            ASSERT_EQ(parsed.status, c.status);
            const std::string head = headOf(request, parsed);
            if (first.empty()) first = head;
            EXPECT_EQ(head, first);
            if (c.status != 0) continue;
            EXPECT_EQ(parsed.rest, "NEXT");
            for (const Field& f : c.fields) {
                const char* byName = request.headers.get(f.name);
                ASSERT_NE(byName, nullptr) << f.name;
                EXPECT_EQ(byName, f.value);
                if (f.slot != 0) {
                    ASSERT_NE(request.headers.get(f.slot), nullptr) << f.name;
                    EXPECT_EQ(request.headers.get(f.slot), f.value);
                }
            }
            for (uint32_t slot : c.absent) EXPECT_EQ(request.headers.get(slot), nullptr) << slot;
        }
    }
}

// The size limit counts a head read in one pass as it counts one read in
// pieces: a head as long as the limit or longer is refused as too large.
TEST_F(HttpParseTest, HeadReadWholeKeepsTheSizeLimit) {
    const std::string text = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
    for (uint64_t limit : {static_cast<uint64_t>(text.size()) - 1, static_cast<uint64_t>(text.size()),
                           static_cast<uint64_t>(text.size()) + 1}) {
        HTTPRequest whole;
        HTTPRequest pieces;
        EXPECT_EQ(parseRequest(text, 1 << 20, whole, limit).status, parseRequest(text, 1, pieces, limit).status)
            << limit;
    }
}

TEST_F(HttpParseTest, RequestFraming) {
    struct Case {
        const char* headers;
        unsigned long status;
        const char* body;  // the body read after a successful parse
    };
    const Case cases[] = {
        {"Content-Length: 4\r\n", 0, "abcd"},
        {"Content-Length:  4\r\n", 0, "abcd"},
        {"Content-Length: +4\r\n", 0, "abcd"},
        {"Content-Length: 004\r\n", 0, "abcd"},
        {"Content-Length: 3000000000\r\n", 0, nullptr},
        {"Content-Length: 12a\r\n", QNFWA1117E, nullptr},
        {"Content-Length: -1\r\n", QNFWA1117E, nullptr},
        {"Content-Length: -0\r\n", QNFWA1117E, nullptr},
        {"Content-Length: 12 \r\n", QNFWA1117E, nullptr},
        {"Content-Length: \r\n", QNFWA1117E, nullptr},
        // No 64-bit field holds these: malformed, never wrapped round to a
        // small length.
        {"Content-Length: 99999999999999999999\r\n", QNFWA1117E, nullptr},
        {"Content-Length: 18446744073709551621\r\n", QNFWA1117E, nullptr},
        {"Content-Length: 18446744073709551616\r\n", QNFWA1117E, nullptr},
        // Within 64 bits but beyond any body.
        {"Content-Length: 18446744073709551615\r\n", QNFWA1127E, nullptr},
        {"Content-Length: 9223372036854775808\r\n", QNFWA1127E, nullptr},
        {"Content-Length: 99999999999999999999x\r\n", QNFWA1117E, nullptr},
        {"Content-Length: 4\r\nContent-Length: 4\r\n", QNFWA1117E, nullptr},
        // A chunked request body is read decoded; it ends at the last chunk.
        {"Transfer-Encoding: Chunked\r\n", 0, "abcd"},
        {"Transfer-Encoding: gzip, chunked\r\n", QNFWA1072E, nullptr},
        {"Transfer-Encoding: identity\r\n", QNFWA1072E, nullptr},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", QNFWA1072E, nullptr},
        {"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", QNFWA1072E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        const bool chunked = std::strstr(c.headers, "hunked") != nullptr;
        const std::string body = chunked ? "4\r\nabcd\r\n0\r\n\r\n" : "abcd";
        HTTPRequest request;
        // The next request follows at once: the body must not run into it.
        ChunkedSource source(
            std::string("POST /f HTTP/1.1\r\n") + c.headers + "\r\n" + body + "GET /next HTTP/1.1\r\n\r\n", 3);
        HTTPParser parser(65536);
        EXPECT_EQ(parser.parseRequest(&source, &request, 0), c.status);
        if (c.status != 0) {
            // The connection must not be reused: nobody knows where the
            // body ends and the next request begins.
            EXPECT_STREQ(request.headers.get(HDR_CONNECTION), "close");
            continue;
        }
        EXPECT_EQ(request.headers.get(HDR_CONNECTION), nullptr);
        if (c.body != nullptr) {
            EXPECT_EQ(readAll(request.body), c.body);
        }
    }
}

TEST_F(HttpParseTest, PipelinedRequestsShareTheStream) {
    ChunkedSource source("GET /1 HTTP/1.1\r\nA: 1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", 4);
    HTTPParser parser(65536);
    HTTPRequest first;
    ASSERT_EQ(parser.parseRequest(&source, &first, 0), 0u);
    HTTPRequest second;
    ASSERT_EQ(parser.parseRequest(&source, &second, 0), 0u);
    EXPECT_EQ(first.url.rawUrl(), "/1");
    EXPECT_EQ(second.url.rawUrl(), "/2");
    EXPECT_EQ(second.headers.get("a"), nullptr);
}

TEST_F(HttpParseTest, SizeLimitStopsTheReadThatNeedsMore) {
    const std::string text = "GET /" + std::string(200, 'a') + " HTTP/1.1\r\n\r\n";
    HTTPRequest request;
    ChunkedSource source(text, 16);
    HTTPParser parser(64);
    // A request line longer than a whole head may be has a status of its own.
    EXPECT_EQ(parser.parseRequest(&source, &request, 0), QNFWA1077E);
    EXPECT_GE(parser.getConsumed(), parser.getMaxSize());
    // Never more than one chunk beyond the limit.
    EXPECT_LE(source.reads, 64 / 16 + 1);

    HTTPRequest fits;
    ChunkedSource small(text, 16);
    HTTPParser roomy(text.size());
    EXPECT_EQ(roomy.parseRequest(&small, &fits, 0), 0u);
}

TEST_F(HttpParseTest, StatusLines) {
    struct Case {
        const char* line;
        unsigned long status;
        uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 0, 200, "OK"},
        {"HTTP/1.1 200\r\n", 0, 200, ""},
        {"HTTP/1.0 404 Not  Found \r\n", 0, 404, "Not  Found "},
        {"HTTP/1.1 999 X\r\n", 0, 999, "X"},
        {"HTTP/1.1 099 X\r\n", QNFWA1082E, 0, nullptr},
        {"HTTP/1.1 1000 X\r\n", QNFWA1082E, 0, nullptr},
        {"HTTP/1.1 200OK\r\n", QNFWA1083E, 0, nullptr},
        {"HTTPS/1.1 200 OK\r\n", QNFWA1083E, 0, nullptr},
        {"HTTP/1.1200 OK\r\n", QNFWA1083E, 0, nullptr},
        {"HTTP/1.1 OK\r\n", QNFWA1083E, 0, nullptr},
        {"HTTP/1.1 200 OK", QNFWA1083E, 0, nullptr},
        {"", QNFWA1083E, 0, nullptr},
    };
    for (const Case& c : cases) {
        for (size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(c.line) + " chunk " + std::to_string(chunk));
            HTTPResponse response(0);
            ChunkedSource source(c.line, chunk);
            HTTPParser parser(65536);
            EXPECT_EQ(parser.parseStatusLine(&source, &response), c.status);
            if (c.status != 0) continue;
            EXPECT_EQ(response.statusCode, c.code);
            EXPECT_EQ(response.reasonPhrase.view(), c.reason);
        }
    }
    // Status-line failures are not logged.
    EXPECT_TRUE(logged().empty());
}

// A back-end connection: the response arrives through a buffered duplex
// stream, which can take the chunk coding out.
struct BackEnd {
    explicit BackEnd(const std::string& bytes) {
        inner->doWrite(bytes.data(), bytes.size());
    }
    BufferStream* inner = new BufferStream();
    BufferedDuplexStream stream{inner, true};
};

TEST_F(HttpParseTest, InterimResponseThenChunkedBody) {
    BackEnd backEnd(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\nSet-Cookie: early=1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n"
        "Cookie: kept\r\nSet-Cookie: s=v; Path=/\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    HTTPResponse response(0);
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseResponse(&backEnd.stream, &response, 0), 0u);
    EXPECT_EQ(response.statusCode, 200u);
    EXPECT_EQ(response.reasonPhrase.view(), "OK");
    EXPECT_EQ(response.headers.get("x-interim"), nullptr);
    EXPECT_EQ(response.headers.get(HDR_TRANSFER_ENCODING), nullptr);
    EXPECT_EQ(response.headers.get(HDR_CONTENT_LENGTH), nullptr);
    EXPECT_STREQ(response.headers.get(HDR_COOKIE), "kept");
    EXPECT_EQ(response.cookies.count(), 1);
    EXPECT_NE(response.cookies.getByName("s"), nullptr);
    EXPECT_EQ(readAll(response.body), "hello world");
}

// A response whose body's end is in doubt is refused whole: read one way
// while its back end meant another, the next response on the connection
// would be mixed into it.
TEST_F(HttpParseTest, BackEndFramingInDoubtIsRefused) {
    struct Case {
        const char* headers;
        unsigned long status;
        const char* length;  // the content length kept
    };
    const Case cases[] = {
        {"Content-Length: 3x\r\n", QNFWA1084E, nullptr},
        {"Content-Length: 3\r\nContent-Length: 4\r\n", QNFWA1084E, nullptr},
        {"Content-Length: 3, 4\r\n", QNFWA1084E, nullptr},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", QNFWA1084E, nullptr},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", QNFWA1084E, nullptr},
        // The same length said twice says one thing.
        {"Content-Length: 3\r\nContent-Length: 3\r\n", 0, "3"},
        {"Content-Length: 3 , 3\r\n", 0, "3"},
        // A length is kept in plain digits, the form every later reader of
        // it knows: one already so stays as it came, any other is written
        // so.
        {"Content-Length: 003\r\n", 0, "3"},
        {"Content-Length: +3\r\n", 0, "3"},
        {"Content-Length: 0\r\n", 0, "0"},
        {"Content-Length: 00\r\n", 0, "0"},
        {"Content-Length: 999999999999999999\r\n", 0, "999999999999999999"},
        {"Content-Length: 1000000000000000000\r\n", 0, "1000000000000000000"},
        {"Content-Length: 9223372036854775807\r\n", 0, "9223372036854775807"},
        {"Content-Length: 9223372036854775808\r\n", QNFWA1084E, nullptr},
        {"Content-Length: 18446744073709551616\r\n", QNFWA1084E, nullptr},
        {"Content-Length: -3\r\n", QNFWA1084E, nullptr},
        {"Content-Length: \r\n", QNFWA1084E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        BackEnd backEnd(std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\nabc");
        HTTPResponse response(0);
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseResponse(&backEnd.stream, &response, 0), c.status);
        if (c.status != 0) continue;
        EXPECT_STREQ(response.headers.get(HDR_CONTENT_LENGTH), c.length);
        EXPECT_EQ(response.body.getContentLength(), std::stoull(c.length));
        // The body sent is three bytes long.
        if (std::strcmp(c.length, "3") == 0) EXPECT_EQ(readAll(response.body), "abc");
    }
}

// A back end's blank before a colon is taken as part of nothing: the field
// is read by its name (RFC 9112 5.1 has a proxy remove the blank).
TEST_F(HttpParseTest, ResponseFieldWithBlankBeforeColonIsReadByItsName) {
    HTTPResponse response(0);
    ChunkedSource source("HTTP/1.1 200 OK\r\nX-Name : value\r\nContent-Length: 0\r\n\r\n", 1 << 20);
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseResponse(&source, &response, 0), 0u);
    EXPECT_STREQ(response.headers.get("x-name"), "value");
}

TEST_F(HttpParseTest, ResponseHeaderErrorIsLogged) {
    HTTPResponse response(0);
    ChunkedSource source("HTTP/1.1 200 OK\r\nBad Header\r\n\r\n", 1 << 20);
    HTTPParser parser(65536);
    EXPECT_EQ(parser.parseResponse(&source, &response, 0), QNFWA1084E);
    EXPECT_EQ(logged(), (std::vector<unsigned long>{QNFWA1084E}));
}

// Everything a response parse leaves behind, as one line: status, status
// line, every header in order, every cookie, the body's bytes, what is
// left in the stream and what was logged.
std::string responseOf(const std::string& text, size_t chunk, uint64_t maxSize = 65536) {
    auto& capture = http_test::MessageCapture::get();
    capture.clear();
    ChunkedSource source(text, chunk);
    HTTPParser parser(maxSize);
    HTTPResponse response(0);
    const unsigned long status = parser.parseResponse(&source, &response, 0);
    std::string out = std::to_string(status) + "|" + response.version.str() + "|" +
                      std::to_string(response.statusCode) + "|" + response.reasonPhrase.str() + "|";
    HTTPHeaderSetIterator it(response.headers);
    while (it.moveNext()) out += it.getHeaderName()->str() + "=" + it.getHeaderValue()->str() + ";";
    out += "|cookies";
    CookieSetIterator cookies(response.cookies);
    while (cookies.moveNext()) {
        ZUTF8String_7_0_0 form;
        cookies.current()->appendToString(&form);
        out += " [" + form.str() + "]";
    }
    out += "|body " + (status == 0 ? readAll(response.body) : std::string()) + "|rest " + source.rest();
    out += "|logged";
    for (unsigned long code : capture.codes()) out += " " + std::to_string(code);
    return out;
}

// A response head that arrives whole is read in one pass over the
// stream's chunk, one that arrives a byte at a time through the general
// grammar: both read every head alike, whatever is unusual in it.
TEST_F(HttpParseTest, ResponseReadWholeOrInPiecesGivesTheSameResponse) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\nServer: b\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhelloNEXT",
        "HTTP/1.0 404 Not  Found \nX-A: 1\n\n",
        "HTTP/1.1 204\r\nX-Empty:\r\nX-Blanks:   lead and trail  \r\nX-Tab:\tv\r\n\r\n",
        "HTTP/1.1 200 \xc3\xa9t\xc3\xa9\r\nX-Eight: \xc3\xa9\xff\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/x\r\nSet-Cookie: b=2; HttpOnly\r\nSet-Cookie:\r\n"
        "Content-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nAccept: x\r\nX-Own: 1\r\naccept: y\r\nx-own: 2\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: a\r\ncontent-type: b\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nWWW-Authenticate: Basic realm=a\r\nWWW-Authenticate: Negotiate\r\n\r\n",
        // What the one pass hands back.
        "HTTP/1.1 200 OK\r\nX-Fold: a\r\n  b\r\n\tc\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Name : value\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Odd: v\r\r\nX-B: 1\r\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Cr: a\rb\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\n\r\n"s,
        "HTTP/1.1 200 OK\r\nX-Ctl: a\x01" "b\r\n\r\n",
        "HTTP/1.1 200 OK\r\n: v\r\n\r\n",
        "HTTP/1.1 200 OK\r\n   \r\n\r\n",
        "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX(: v\r\n\r\n",
        "HTTP/1.1 099 Low\r\n\r\n",
        "HTTP/1.1 1000 High\r\n\r\n",
        "HTTP/1.1 0200 Zero\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 20 Short\r\n\r\n",
        "HTTP/1.1 200OK\r\n\r\n",
        "HTTP/1.1 200 O\x01K\r\n\r\n",
        "HTTP/1.1 200 O\x7fK\r\n\r\n",
        "HTTP/1.1 200 OK\r\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1\t200\tTabbed\r\nContent-Length: 0\r\n\r\n",
        "  HTTP/1.1 200 Lead\r\nContent-Length: 0\r\n\r\n",
        "HTTPS/1.1 200 OK\r\n\r\n",
        "HTTP/1.1x 200 OK\r\n\r\n",
        "HTTP/ 200 OK\r\nContent-Length: 0\r\n\r\n",
        "http/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-A: 1\r\n",
        "HTTP/1.1 200 OK\r\nX-A: 1",
        "HTTP/1.1 200 OK",
        "",
        // Interim answers before the real one.
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\nSet-Cookie: early=1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nSet-Cookie: s=v\r\nContent-Length: 2\r\n\r\nokrest",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Again\r\n\r\nHTTP/1.1 201 Made\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 099 Bad\r\n\r\n",
        // Framing the general checks refuse after the head.
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
    };
    for (const std::string& text : cases) {
        const std::string whole = responseOf(text, 1 << 20);
        EXPECT_EQ(whole, responseOf(text, 1)) << testing::PrintToString(text);
        // A head split across two reads goes the general way from its start.
        EXPECT_EQ(whole, responseOf(text, text.size() / 2 + 1)) << testing::PrintToString(text);
    }
}

// Every byte is judged alike wherever it stands in a field value, a field
// name or the reason phrase, in one pass (many bytes at a time) or a byte
// at a time.
TEST_F(HttpParseTest, EveryResponseByteIsJudgedAlikeAtEveryPlace) {
    const char kBytes[] = {'\x01', '\x1f', '\x7f', '\t', ' ', '\x80', '\xff', '\0', '\r', '\n', ':', '(', 'a'};
    auto compare = [&](const std::string& text) {
        EXPECT_EQ(responseOf(text, 1 << 20), responseOf(text, 1)) << testing::PrintToString(text);
    };
    for (size_t length = 1; length <= 20; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (char byte : kBytes) {
                std::string text(length, 'v');
                text[at] = byte;
                compare("HTTP/1.1 200 OK\r\nX-V: " + text + "\r\nContent-Length: 0\r\n\r\n");
                compare("HTTP/1.1 200 " + text + "\r\nContent-Length: 0\r\n\r\n");
                compare("HTTP/1.1 200 OK\r\nX-" + text + ": 1\r\nContent-Length: 0\r\n\r\n");
            }
        }
    }
}

// The size limit counts a response head read in one pass as it counts one
// read a byte at a time.
TEST_F(HttpParseTest, ResponseReadWholeKeepsTheSizeLimit) {
    const std::string text = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100, 'p') + "\r\nContent-Length: 0\r\n\r\n";
    for (uint64_t limit = text.size() - 2; limit <= text.size() + 2; ++limit)
        EXPECT_EQ(responseOf(text, 1 << 20, limit), responseOf(text, 1, limit)) << limit;
}

TEST_F(HttpParseTest, FormBodies) {
    struct Case {
        const char* body;
        uint8_t truncatedOk;
        unsigned long status;
        std::vector<std::pair<std::string, std::string>> pairs;
        unsigned long logged;
    };
    const Case cases[] = {
        {"a=1&b=2", 0, 0, {{"a", "1"}, {"b", "2"}}, 0},
        {"a=1+2%2B3", 0, 0, {{"a", "1 2+3"}}, 0},
        {"a=&b", 0, QNFWA1060E, {{"a", ""}}, QNFWA1120E},
        {"a", 0, QNFWA1060E, {}, QNFWA1120E},
        {"a", 1, 0, {}, 0},
        {"a&b=1", 1, QNFWA1060E, {}, QNFWA1120E},
        {"a=1=2", 0, QNFWA1060E, {}, QNFWA1120E},
        {"a=1\r\nb=2", 0, 0, {{"a", "1"}}, 0},
        {"&a=1", 0, 0, {}, 0},
        {"", 0, 0, {}, 0},
        {"   ", 0, 0, {}, 0},
        {"a=%zz", 0, QNFWA1060E, {}, QNFWA1120E},
        {"%zz=1", 0, QNFWA1060E, {}, QNFWA1115E},
    };
    for (const Case& c : cases) {
        for (size_t chunk : kChunkSizes) {
            SCOPED_TRACE(std::string(c.body) + " chunk " + std::to_string(chunk));
            capture_->clear();
            HTTPPostArgsSet args(0, 0);
            ChunkedSource source(c.body, chunk);
            HTTPParser parser(65536);
            EXPECT_EQ(parser.parsePostArgsSet(&source, UTF8_DECODE_YES, c.truncatedOk, 0, &args),
                      c.status);
            EXPECT_EQ(args.getValueCount(), static_cast<int32_t>(c.pairs.size()));
            for (const auto& [name, value] : c.pairs) {
                ASSERT_NE(args.get(name.c_str(), 0), nullptr) << name;
                EXPECT_EQ(args.get(name.c_str(), 0), value);
            }
            if (c.logged != 0) {
                EXPECT_EQ(logged(), std::vector<unsigned long>{c.logged});
            } else {
                EXPECT_TRUE(logged().empty());
            }
        }
    }
}

TEST_F(HttpParseTest, FormBodyMalformedAllowedAndSizeLimit) {
    HTTPPostArgsSet args(0, 0);
    ChunkedSource source("a=%zz&b=2", 1 << 20);
    HTTPParser parser(65536);
    EXPECT_EQ(parser.parsePostArgsSet(&source, UTF8_DECODE_YES, 0, 1, &args), 0u);
    EXPECT_STREQ(args.get("a", 0), "");
    EXPECT_STREQ(args.get("b", 0), "2");

    capture_->clear();
    HTTPPostArgsSet limited(0, 0);
    ChunkedSource longBody("a=" + std::string(100, 'x'), 8);
    HTTPParser small(16);
    EXPECT_EQ(small.parsePostArgsSet(&longBody, UTF8_DECODE_YES, 1, 0, &limited), QNFWA1060E);
    EXPECT_EQ(logged(), std::vector<unsigned long>{QNFWA1121E});
}

TEST_F(HttpParseTest, JsonBodyIsAnObjectOrNothing) {
    HTTPParser parser(65536);
    _JSONOBJECT* object = nullptr;
    const std::string body = R"({"a":{"b":"x"}})";
    EXPECT_EQ(parser.parseJSONRequest(body.data(), body.size(), &object), 0u);
    ASSERT_NE(object, nullptr);
    char* value = findNodeString(R"(/"a"/"b")", object);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "x");
    freeNodeString(&value);
    freeJSONObject(object);

    object = reinterpret_cast<_JSONOBJECT*>(&object);
    EXPECT_EQ(parser.parseJSONRequest("[1]", 3, &object), 0u);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
