#include <gtest/gtest.h>

#include <string>

#include "zkn/zkn_http.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

TEST(ZKNHTTPVocabulary, ReasonPhrases) {
    struct Case {
        int code;
        const char* phrase;
    } cases[] = {{200, "OK"},           {302, "Moved Temporarily"}, {404, "Not Found"},
                 {500, "Server Error"}, {0, "Server Error"},        {99, "Server Error"},
                 {600, "Server Error"}, {1000, "Server Error"},     {-5, "Server Error"},
                 {199, "Continue"},     {226, "OK"},                {399, "Multiple Choices"},
                 {451, "Bad Request"},  {415, "Unsupported Media Type"},
                 {505, "HTTP Version Not Supported"}};
    for (const auto& c : cases) {
        ZKNStringRef reason;
        ZKNHTTP::getReason(c.code, &reason);
        EXPECT_EQ(text(reason), c.phrase) << c.code;
        EXPECT_TRUE(reason.isTerminated());
    }
}

TEST(ZKNHTTPVocabulary, Methods) {
    struct Case {
        const char* name;
        int method;
    } cases[] = {{"GET", 1},  {"MOVE", 10},  {"OPTIONS", 0}, {"get", -1},
                 {"GETX", -1}, {"DELETE", -1}, {"PATCH", -1}, {"", -1}};
    for (const auto& c : cases) {
        ZKNHTTPMethod m;
        ZKNHTTP::getMethod(ZKNStringRef(c.name), &m);
        EXPECT_EQ(m, c.method) << c.name;
    }
    ZKNStringRef name;
    ZKNHTTP::getMethodName(ZKN_HTTP_PROPPATCH, &name);
    EXPECT_EQ(text(name), "PROPPATCH");
    ZKNHTTP::getMethodName(ZKN_HTTP_UNRECOGNIZED, &name);
    EXPECT_EQ(text(name), "unrecognized");
}

TEST(ZKNHTTPVocabulary, HeaderNames) {
    ZKNHTTPHdrNameRef a("Content-Type"), b("content-type");
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(zkn_hdr_host.equals(ZKNHTTPHdrNameRef("host")));
    EXPECT_FALSE(zkn_hdr_host.equals(ZKNHTTPHdrNameRef("Hosts")));
    EXPECT_EQ(text(zkn_hdr_www_authenticate), "WWW-authenticate");
    // Only every fourth byte enters the hash.
    EXPECT_EQ(ZKNHTTPHdrNameRef("Xabc").hash(), ZKNHTTPHdrNameRef("xyzw").hash());
    EXPECT_EQ(text(zkn_str_crlf), "\r\n");
}

TEST(ZKNHTTPVocabulary, CharacterClasses) {
    for (unsigned char c : std::string("%&+.~!#$'*^_`|azAZ09"))
        EXPECT_EQ(zkn_http_token_delimiter[c], 0) << c;
    for (unsigned char c : std::string("@ \t\"(),/:;<=>?[\\]{}\x7f\x80"))
        EXPECT_EQ(zkn_http_token_delimiter[c], 1) << static_cast<int>(c);
    EXPECT_EQ(zkn_http_text_delimiter['\t'], 0);
    EXPECT_EQ(zkn_http_text_delimiter[0xC3], 0);
    EXPECT_EQ(zkn_http_text_delimiter['\n'], 1);
    EXPECT_EQ(zkn_http_reason_delimiter['\t'], 1);
    EXPECT_EQ(zkn_http_unquoted_cookie_value_delimiter[';'], 1);
    EXPECT_EQ(zkn_http_unquoted_cookie_value_delimiter['"'], 0);
    EXPECT_EQ(zkn_http_whitespace_delimiter[' '], 0);
    EXPECT_EQ(zkn_http_whitespace_delimiter['x'], 1);
    EXPECT_EQ(zkn_http_uri_delimiter[' '], 1);
    EXPECT_EQ(zkn_http_uri_delimiter['%'], 0);
    EXPECT_EQ(zkn_http_version_delimiter['7'], 0);
    EXPECT_EQ(zkn_http_version_delimiter['.'], 1);
}

}  // namespace
