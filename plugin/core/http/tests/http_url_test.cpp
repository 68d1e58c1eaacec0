#include <gtest/gtest.h>

#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_http_parser.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

struct UriCase {
    bool case_sensitive;
    bool short_names;
    std::string in;
    uint32_t status;
    const char* out;
};

void PrintTo(const UriCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.in) << (c.case_sensitive ? " cs" : " fold")
        << (c.short_names ? " short" : "");
}

class ProcessURI : public ::testing::TestWithParam<UriCase> {};

TEST_P(ProcessURI, Canonical) {
    const UriCase& c = GetParam();
    ZKNString out;
    EXPECT_EQ(ZKNHTTP::processURI(c.case_sensitive, c.short_names,
                                  ZKNStringRef(c.in.data(), static_cast<int>(c.in.size())), &out),
              c.status);
    EXPECT_STREQ(out.getData(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessURI,
    ::testing::Values(UriCase{true, false, "//a//b/", 0, "/a/b/"}, UriCase{true, false, "a/b", 0, "a/b"},
                      UriCase{true, false, "/", 0, "/"}, UriCase{true, false, "", 0, ""},
                      UriCase{true, false, "   ", 0, ""}, UriCase{true, false, "/a/ b", 0, "/a/b"},
                      UriCase{true, false, "/a/b ", 0, "/a/b "},
                      UriCase{true, false, "/a/../b", 0, "/a/../b"},
                      UriCase{false, false, "/A/../B", 0, "/a/../b"},
                      UriCase{false, false, "/ABC/D\xC3\x89" "f", 0, "/abc/d\xC3\xA9" "f"},
                      UriCase{false, false, "/X%2F", 0, "/x%2f"},
                      UriCase{false, false, "/\xF0\x9F\x98\x80X", 0, "/\xF0\x9F\x98\x80x"},
                      UriCase{false, false, "/ok/b\xFFz", DVZIC0059E, "/ok/b"},
                      UriCase{true, true, "/docs/PROGRA~1/x", DVZIC0052E, "/docs/"},
                      UriCase{true, true, "/FILE~1.TXT", DVZIC0052E, "/"},
                      UriCase{true, true, "/x~1y/z", 0, "/x~1y/z"},
                      UriCase{true, true, "/a.b~1", 0, "/a.b~1"},
                      UriCase{true, true, "/ab~12/~1/.x~1", 0, "/ab~12/~1/.x~1"},
                      UriCase{true, true, "/file.txt...", 0, "/file.txt"},
                      UriCase{true, true, "/./..", 0, "/./.."},
                      UriCase{true, false, std::string("/a\0b", 4), 0, "/a/b"}));

TEST(ZKNHTTPUrl, ProcessURIAppends) {
    ZKNString out("pre", -1);
    ASSERT_EQ(ZKNHTTP::processURI(true, false, ZKNStringRef("/x"), &out), 0u);
    EXPECT_STREQ(out.getData(), "pre/x");
}

TEST(ZKNHTTPUrl, BuildUrl) {
    struct Case {
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* url;
    } cases[] = {
        {"http", "h", "80", "", "", "http://h"},
        {"http", "h", "8080", "/p", "", "http://h:8080/p"},
        {"https", "h", "443", "/p", "q=1", "https://h/p?q=1"},
        {"HTTP", "h", "443", "", "", "HTTP://h"},
        {"http", "::1", "", "/", "", "http://[::1]/"},
        {"ftp", "h", "80", "", "", "ftp://h:80"},
    };
    for (const auto& c : cases) {
        ZKNString out("old", -1);
        ASSERT_TRUE(ZKNHTTP::buildUrl(ZKNStringRef(c.scheme), ZKNStringRef(c.host), ZKNStringRef(c.port),
                                      ZKNStringRef(c.path), ZKNStringRef(c.query), &out));
        EXPECT_STREQ(out.getData(), c.url);
        EXPECT_EQ(out.getLen(), static_cast<int>(strlen(c.url)));
        char* allocated = ZKNHTTP::buildUrl(ZKNStringRef(c.scheme), ZKNStringRef(c.host),
                                            ZKNStringRef(c.port), ZKNStringRef(c.path),
                                            ZKNStringRef(c.query), static_cast<ZKNAllocator*>(nullptr));
        EXPECT_STREQ(allocated, c.url);
        ZKNAllocator::deallocate(nullptr, allocated);
    }
}

TEST(ZKNHTTPUrl, AbsoluteUrls) {
    EXPECT_TRUE(ZKNHTTP::isAbsoluteURL(ZKNStringRef("HTTP://x")));
    EXPECT_TRUE(ZKNHTTP::isAbsoluteURL(ZKNStringRef("https://")));
    EXPECT_FALSE(ZKNHTTP::isAbsoluteURL(ZKNStringRef("http:/x")));
    EXPECT_FALSE(ZKNHTTP::isAbsoluteURL(ZKNStringRef("//x")));
    struct Case {
        const char* base;
        const char* ref;
        uint32_t status;
        const char* url;
    } cases[] = {
        {"http://h:81/d/p.html?q", "x.gif", 0, "http://h:81/d/x.gif"},
        {"http://h:81/d/p.html?q", "/y", 0, "http://h:81/y"},
        {"http://h:81/d/p.html?q", "https://o/z", 0, "https://o/z"},
        {"http://h", "x", 0, "http://h/x"},
        {"http://h/a/", "../b", 0, "http://h/a/../b"},
        {"ftp://h/", "x", ZKN_HTTP_NOT_AVAILABLE, ""},
    };
    for (const auto& c : cases) {
        ZKNString out;
        EXPECT_EQ(ZKNHTTP::buildAbsoluteURL(ZKNStringRef(c.base), ZKNStringRef(c.ref), &out), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(out.getData(), c.url);
        }
    }
}

TEST(ZKNHTTPUrl, ParseHTTPURL) {
    struct Case {
        const char* url;
        uint32_t status;
        const char* parts[5];
    } cases[] = {
        {"https://[::1]:8443/a?b", 0, {"https", "::1", "8443", "/a", "b"}},
        {"/a/b?c", 0, {"", "", "", "/a/b", "c"}},
        {"http://h:8080", 0, {"http", "h", "", "", ""}},
        {"HTTP://h/p?x#frag", 0, {"HTTP", "h", "", "/p", "x#frag"}},
        {"http://[]/x", 0, {"http", "", "", "", ""}},
        {"ftp://h/", ZKN_HTTP_NOT_AVAILABLE, {}},
    };
    for (const auto& c : cases) {
        ZKNBufferCursor cursor(c.url, static_cast<int>(strlen(c.url)));
        ZKNStringRef parts[5];
        ASSERT_EQ(ZKNHTTPParser::parseHTTPURL(cursor, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4]),
                  c.status)
            << c.url;
        if (c.status != 0) continue;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(text(parts[i]), c.parts[i]) << c.url << " part " << i;
    }
}

}  // namespace
