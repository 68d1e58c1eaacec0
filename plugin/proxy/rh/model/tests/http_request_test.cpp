// The raw request parser over texts as the plug-in sends them: each stage
// on demand, case-insensitive header look-up, body cut by Content-Length,
// and never a read past the text.
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/zkn_http_request.h"
#include "pic_msgs.h"

namespace {

std::string str(const ZKNStringRefT<char>& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }
std::string str(const ZKNBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.getData()), static_cast<size_t>(b.getLen()));
}

/* The text in a heap block of exactly its size, so that a read past it is
 * caught by the address sanitizer of the fuzzing build. */
class Parsed {
public:
    explicit Parsed(const std::string& text) : bytes(new unsigned char[text.size() + 1]) {
        memcpy(bytes.get(), text.data(), text.size());
        http.reset(ZKNBuffer(bytes.get(), static_cast<int>(text.size())));
    }
    std::unique_ptr<unsigned char[]> bytes;
    ZKNProxyHTTPRequest http;
};

TEST(RawRequest, HeaderLookUpIgnoresCaseAndWalksRepeatedLines) {
    Parsed p("GET /a HTTP/1.1\r\nUser-Agent: ua\r\nAccept: one\r\naccept: two\r\n\r\n");
    ZKNStringRefT<char> v;
    for (const char* name : {"user-agent", "USER-AGENT", "User-Agent"}) {
        ASSERT_EQ(p.http.getHeader(ZKNStringRef(name), &v), 0u) << name;
        EXPECT_EQ(str(v), "ua");
    }
    ASSERT_EQ(p.http.getHeader(ZKNStringRef("Accept"), &v), 0u);
    EXPECT_EQ(str(v), "one");
    ASSERT_EQ(p.http.getNextHeader(&v), 0u);
    EXPECT_EQ(str(v), "two");
    EXPECT_EQ(p.http.getNextHeader(&v), DVZIC0002E);
    EXPECT_EQ(p.http.getHeader(ZKNStringRef("Cookie"), &v), DVZIC0002E);
}

struct BodyCase {
    const char* name;
    std::string text;
    uint32_t status;
    std::string body;
    uint32_t length;
};

class BodyCases : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyCases, BodyAndLength) {
    const BodyCase& c = GetParam();
    Parsed p(c.text);
    for (int call = 0; call < 2; ++call) {  // the outcome is kept
        ZKNBuffer body;
        ASSERT_EQ(p.http.getBody(&body), c.status) << "call " << call;
        if (c.status == 0) {
            EXPECT_EQ(str(body), c.body);
            EXPECT_EQ(p.http.contentLength(), c.length);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Raw, BodyCases,
    ::testing::Values(
        BodyCase{"fewer_bytes_than_announced", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'b'),
                 0, std::string(40, 'b'), 100},
        BodyCase{"more_bytes_than_announced", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", 0, "abc", 3},
        BodyCase{"no_length_takes_the_rest", "POST / HTTP/1.1\r\nHost: h\r\n\r\nrest", 0, "rest", 4},
        BodyCase{"lf_line_ends", "POST / HTTP/1.1\nContent-Length: 2\n\nxy", 0, "xy", 2},
        BodyCase{"letter_after_digits", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\nx", DVZIC0002E, "", 0},
        BodyCase{"sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", DVZIC0002E, "", 0},
        BodyCase{"hexadecimal", "POST / HTTP/1.1\r\nContent-Length: 0x1\r\n\r\nx", DVZIC0002E, "", 0},
        BodyCase{"empty_value", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\nx", DVZIC0002E, "", 0},
        BodyCase{"above_32_bits", "POST / HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\nx", DVZIC0002E, "", 0},
        BodyCase{"largest_32_bit_value", "POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\nx", 0, "x",
                 4294967295u},
        BodyCase{"length_given_twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
                 DVZIC0002E, "", 0},
        BodyCase{"no_blank_line", "GET / HTTP/1.1\r\nHost: h\r\n", DVZIC0002E, "", 0},
        BodyCase{"bad_request_line", "GET\r\n\r\n", DVZIC0002E, "", 0},
        BodyCase{"header_without_colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", DVZIC0002E, "", 0},
        BodyCase{"cut_inside_a_header", "GET / HTTP/1.1\r\nHost: h", DVZIC0002E, "", 0}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(RawRequest, TextWithoutBlankLineStillAnswersHeaders) {
    Parsed p("GET /x HTTP/1.0\r\nHost: h\r\n");
    ZKNStringRefT<char> v;
    ASSERT_EQ(p.http.getHeader(ZKNStringRef("host"), &v), 0u);
    EXPECT_EQ(str(v), "h");
    ZKNBuffer block;
    EXPECT_EQ(p.http.getHeaderBlock(&block), DVZIC0002E);
}

TEST(RawRequest, RequestLineAndHeaderBlock) {
    const std::string text = "PROPFIND /dav HTTP/1.1\r\nDepth: 1\r\n\r\nbody";
    Parsed p(text);
    ASSERT_EQ(p.http.parseRequestLine(), 0u);
    EXPECT_EQ(p.http.methodCode(), ZKN_HTTP_PROPFIND);
    EXPECT_EQ(str(p.http.uri()), "/dav");
    EXPECT_EQ(str(p.http.version()), "HTTP/1.1");
    ZKNBuffer block;
    ASSERT_EQ(p.http.getHeaderBlock(&block), 0u);
    EXPECT_EQ(str(block), text.substr(0, text.size() - 4));
}

TEST(RawRequest, UnknownMethodKeepsItsName) {
    Parsed p("BREW /pot HTTP/1.1\r\n\r\n");
    ASSERT_EQ(p.http.parseRequestLine(), 0u);
    EXPECT_EQ(p.http.methodCode(), ZKN_HTTP_UNRECOGNIZED);
    EXPECT_EQ(str(p.http.methodName()), "BREW");
}

TEST(RawRequest, NoTextAnswersNothing) {
    ZKNProxyHTTPRequest http;
    http.reset(ZKNBuffer());
    ZKNStringRefT<char> v;
    ZKNBuffer b;
    EXPECT_EQ(http.parseRequestLine(), DVZIC0002E);
    EXPECT_EQ(http.getHeader(ZKNStringRef("Host"), &v), DVZIC0002E);
    EXPECT_EQ(http.getBody(&b), DVZIC0002E);
    EXPECT_EQ(http.getFormValue(ZKNStringRef("a"), &v), DVZIC0002E);
}

TEST(RawRequest, FormValuesDecodedInOrder) {
    Parsed p("POST /f HTTP/1.1\r\nContent-Length: 22\r\n\r\na=1&b=x+y%21&a=2&c=%41");
    ZKNStringRefT<char> v;
    ASSERT_EQ(p.http.getFormValue(ZKNStringRef("a"), &v), 0u);
    EXPECT_EQ(str(v), "1");
    ASSERT_EQ(p.http.getNextFormValue(&v), 0u);
    EXPECT_EQ(str(v), "2");
    EXPECT_EQ(p.http.getNextFormValue(&v), DVZIC0002E);
    ASSERT_EQ(p.http.getFormValue(ZKNStringRef("b"), &v), 0u);
    EXPECT_EQ(str(v), "x y!");
    EXPECT_EQ(p.http.getFormValue(ZKNStringRef("B"), &v), DVZIC0002E);
}

TEST(RawRequest, MalformedFormDataLeavesTheBody) {
    Parsed p("POST /f HTTP/1.1\r\n\r\na=%zz");
    ZKNStringRefT<char> v;
    EXPECT_EQ(p.http.getFormValue(ZKNStringRef("a"), &v), DVZIC0002E);
    EXPECT_EQ(p.http.getFormValue(ZKNStringRef("a"), &v), DVZIC0002E);
    ZKNBuffer body;
    ASSERT_EQ(p.http.getBody(&body), 0u);
    EXPECT_EQ(str(body), "a=%zz");
}

TEST(RawRequest, ResetStartsOver) {
    Parsed p("GET /a HTTP/1.1\r\nX: 1\r\n\r\n");
    ZKNStringRefT<char> v;
    ASSERT_EQ(p.http.getHeader(ZKNStringRef("X"), &v), 0u);
    const std::string second = "GET /b HTTP/1.1\r\nY: 2\r\n\r\n";
    p.http.reset(ZKNBuffer(second.data(), static_cast<int>(second.size())));
    EXPECT_EQ(p.http.getHeader(ZKNStringRef("X"), &v), DVZIC0002E);
    ASSERT_EQ(p.http.getHeader(ZKNStringRef("Y"), &v), 0u);
    EXPECT_EQ(str(v), "2");
}

}  // namespace
