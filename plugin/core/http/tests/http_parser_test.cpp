#include <gtest/gtest.h>

#include <string>

#include "zkn/zkn_http_parser.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

struct RequestCase {
    std::string line;
    uint32_t status;
    int method;
    const char* name;
    const char* uri;
    const char* version;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }

class RequestLine : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestLine, Parses) {
    const RequestCase& c = GetParam();
    ZKNBufferCursor cursor(c.line.data(), static_cast<int>(c.line.size()));
    ZKNHTTPMethod method = ZKN_HTTP_UNRECOGNIZED;
    ZKNStringRef name, uri, version;
    EXPECT_EQ(ZKNHTTPParser::parseRequestLine(cursor, &method, &name, &uri, &version), c.status);
    if (c.status == 0 || c.status == ZKN_HTTP_METHOD_UNKNOWN) {
        EXPECT_EQ(method, c.method);
        EXPECT_EQ(text(name), c.name);
        EXPECT_EQ(text(uri), c.uri);
        EXPECT_EQ(text(version), c.version);
        EXPECT_FALSE(uri.isTerminated());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestLine,
    ::testing::Values(
        RequestCase{"GET /a HTTP/1.1\r\n", 0, 1, "GET", "/a", "HTTP/1.1"},
        RequestCase{"GET /a HTTP/1.1\n", 0, 1, "GET", "/a", "HTTP/1.1"},
        RequestCase{"GET /a HTTP/1.1\r\r\n", 0, 1, "GET", "/a", "HTTP/1.1"},
        RequestCase{"GET /a HTTP/1.1\r", ZKN_HTTP_REQUEST_UNTERMINATED, 0, "", "", ""},
        RequestCase{"get /a HTTP/1.0\r\n", ZKN_HTTP_METHOD_UNKNOWN, -1, "get", "/a", "HTTP/1.0"},
        RequestCase{"GET /a\r\n", ZKN_HTTP_NO_VERSION, 0, "", "", ""},
        RequestCase{"GET\r\n", ZKN_HTTP_BAD_URI, 0, "", "", ""},
        RequestCase{"GET  HTTP/1.0\r\n", ZKN_HTTP_NO_VERSION, 0, "", "", ""},
        RequestCase{"GET\r\n /x HTTP/1.0\r\n", 0, 1, "GET", "/x", "HTTP/1.0"},
        RequestCase{"\r\nGET / HTTP/1.0\r\n", ZKN_HTTP_NOT_AVAILABLE, 0, "", "", ""},
        RequestCase{"GET / HTTP/x.1\r\n", ZKN_HTTP_BAD_VERSION, 0, "", "", ""},
        RequestCase{"", ZKN_HTTP_NOT_AVAILABLE, 0, "", "", ""}));

TEST(ZKNHTTPParser, Versions) {
    struct Case {
        const char* text;
        uint32_t status;
    } cases[] = {{"HTTP/1.0", 0},          {"HTTP/.9", 0},         {"HTTP/1", ZKN_HTTP_BAD_VERSION},
                 {"HTTP/", ZKN_HTTP_BAD_VERSION}, {"http/1.0", ZKN_HTTP_BAD_VERSION},
                 {"HTTP/1.", ZKN_HTTP_BAD_VERSION}, {"HTTP/x.1", ZKN_HTTP_BAD_VERSION},
                 {"HTTP/12.34 rest", 0}};
    for (const auto& c : cases) {
        ZKNBufferCursor cursor(c.text, static_cast<int>(strlen(c.text)));
        ZKNStringRef version;
        EXPECT_EQ(ZKNHTTPParser::parseVersion(cursor, &version), c.status) << c.text;
    }
}

TEST(ZKNHTTPParser, StatusLines) {
    struct Case {
        std::string line;
        uint32_t status;
        const char* code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 0, "200", "OK"},
        {" HTTP/1.0 200 OK\r\n", 0, "200", "OK"},
        {"HTTP/1.1 2000 OK\r\n", ZKN_HTTP_BAD_STATUS_CODE, "2000", "OK"},
        {"HTTP/1.1 200\r\n", ZKN_HTTP_NO_REASON, nullptr, nullptr},
        {"HTTP/1.1 200 OK", ZKN_HTTP_STATUS_UNTERMINATED, nullptr, nullptr},
        {"HTTP/1.1 200 O\tK\r\n", ZKN_HTTP_STATUS_UNTERMINATED, nullptr, nullptr},
        {"HTTP/1.1 404 Not Found\r\n", 0, "404", "Not Found"},
    };
    for (const auto& c : cases) {
        ZKNBufferCursor cursor(c.line.data(), static_cast<int>(c.line.size()));
        ZKNStringRef version, code, reason;
        EXPECT_EQ(ZKNHTTPParser::parseStatusLine(cursor, &version, &code, &reason), c.status) << c.line;
        if (c.code != nullptr) {
            EXPECT_EQ(text(code), c.code);
            EXPECT_EQ(text(reason), c.reason);
        }
    }
}

TEST(ZKNHTTPParser, QuotedStringsAndCookieValues) {
    std::string quoted = "\"a\\\"b\"";
    ZKNBufferCursor q(quoted.data(), static_cast<int>(quoted.size()));
    ZKNStringRef value;
    ASSERT_EQ(ZKNHTTPParser::parseQuotedString(q, &value), 0u);
    EXPECT_EQ(text(value), quoted);
    for (std::string bad : {std::string("\"ab"), std::string("\"a\n\""), std::string("\"a\\\0\"", 5)}) {
        ZKNBufferCursor b(bad.data(), static_cast<int>(bad.size()));
        EXPECT_EQ(ZKNHTTPParser::parseQuotedString(b, &value), ZKN_HTTP_NOT_AVAILABLE);
        EXPECT_EQ(b.getRemaining(), static_cast<int>(bad.size()));
    }
    std::string dated = "Wed, 09-Jun-2021 10:18:14 GMT; path=/";
    ZKNBufferCursor d(dated.data(), static_cast<int>(dated.size()));
    ASSERT_EQ(ZKNHTTPParser::parseCookieValue(d, &value), 0u);
    EXPECT_EQ(value.getLen(), 29);
    EXPECT_EQ(d.peek(), ';');
    std::string plain = "abc,def";
    ZKNBufferCursor p(plain.data(), static_cast<int>(plain.size()));
    ASSERT_EQ(ZKNHTTPParser::parseCookieValue(p, &value), 0u);
    EXPECT_EQ(text(value), "abc");
}

// A run ends at its first delimiter or at the cursor's end, wherever that
// falls in the steps the scan takes, and never reads past the cursor.
TEST(ZKNHTTPParser, TokenRunsOfEveryLengthAndEnd) {
    for (int length = 0; length <= 11; ++length) {
        for (bool delimited : {true, false}) {
            // Token bytes follow the cursor's end: a scan past it would take them.
            std::string buffer = std::string(static_cast<size_t>(length), 'a') + (delimited ? ":b" : "") + "zzzz";
            const int visible = length + (delimited ? 2 : 0);
            ZKNBufferCursor c(buffer.data(), visible);
            ZKNStringRef token;
            const uint32_t st = ZKNHTTPParser::parseToken(c, &token);
            if (length == 0) {
                EXPECT_EQ(st, ZKN_HTTP_NOT_AVAILABLE) << delimited;
                EXPECT_EQ(c.getRemaining(), visible);
                continue;
            }
            ASSERT_EQ(st, 0u) << length << " " << delimited;
            EXPECT_EQ(token.getLen(), length) << delimited;
            EXPECT_EQ(c.getRemaining(), visible - length);
        }
    }
}

TEST(ZKNHTTPParser, Chunks) {
    struct Case {
        std::string body;
        uint32_t status;
        std::string chunk;
    } cases[] = {
        {"1a\r\n" + std::string(26, 'x') + "\r\n", 0, std::string(26, 'x')},
        {"1A;ext=1\r\n" + std::string(26, 'y') + "\r\nrest", 0, std::string(26, 'y')},
        {"0\r\n\r\n", 0, ""},
        {"0\r\n", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"zz\r\nabc", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"5\r\nabc", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"3\r\nabcXY", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"-1\r\nabc\r\n", ZKN_HTTP_NOT_AVAILABLE, ""},
        {" 3\r\nabc\r\n", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"ffffffffffffffffff\r\nabc\r\n", ZKN_HTTP_NOT_AVAILABLE, ""},
        {"3", ZKN_HTTP_NOT_AVAILABLE, ""},
    };
    for (const auto& c : cases) {
        ZKNBufferCursor cursor(c.body.data(), static_cast<int>(c.body.size()));
        ZKNStringRef chunk;
        EXPECT_EQ(ZKNHTTPParser::parseChunk(cursor, &chunk), c.status) << c.body;
        if (c.status == 0) {
            EXPECT_EQ(text(chunk), c.chunk);
        }
    }
}

TEST(ZKNHTTPParser, WhiteSpaceGoesBackToTheMark) {
    std::string s = "\r\nX";
    ZKNBufferCursor c(s.data(), 3);
    c.setMark();
    EXPECT_EQ(ZKNHTTPParser::wasteWhiteSpace(c), 0);
    EXPECT_EQ(c.getRemaining(), 3);
    std::string folded = "\r\n \tX";
    ZKNBufferCursor f(folded.data(), 5);
    EXPECT_EQ(ZKNHTTPParser::wasteWhiteSpace(f), 2);
    EXPECT_EQ(f.peek(), 'X');
}

TEST(ZKNHTTPParserDeath, CursorRefusesNegativeCounts) {
    ZKNBufferCursor c("ab", 2);
    EXPECT_DEATH(c.advance(3), "m_remaining >= 0");
}

}  // namespace
