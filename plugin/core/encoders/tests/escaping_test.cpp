#include <gtest/gtest.h>

#include <string>

#include "zkn/zkn_html.h"
#include "zkn/zkn_uri_encode.h"

namespace {

std::string escaped(const std::string& in, bool all) {
    ZKNString out;
    EXPECT_EQ(ZKNHTML::escape(ZKNStringRef(in.data(), static_cast<int>(in.size())), &out, all), 0u);
    return std::string(out.getData(), out.getLen());
}

std::string unescaped(const std::string& in) {
    ZKNString out;
    EXPECT_EQ(ZKNHTML::unescape(ZKNStringRef(in.data(), static_cast<int>(in.size())), &out), 0u);
    return out.getData();
}

TEST(ZKNHTML, Escape) {
    EXPECT_EQ(escaped("<a href=\"x\">", false), "&lt;a href=&quot;x&quot;&gt;");
    EXPECT_EQ(escaped("5:00", true), "5&#58;00");
    EXPECT_EQ(escaped("'", true), "&#39;");
    EXPECT_EQ(escaped("5:00'", false), "5:00'");
    EXPECT_EQ(escaped("\t\x7f", true), "&#9;\x7f");
    EXPECT_EQ(escaped("\xC3\xA9", true), "&#195;&#169;");
    EXPECT_EQ(escaped("a&b", false), "a&amp;b");
    ZKNString out("x", -1);
    ZKNHTML::escape(ZKNStringRef("y"), &out, true);
    EXPECT_STREQ(out.getData(), "xy");
}

TEST(ZKNHTML, UnescapeAndTaint) {
    EXPECT_EQ(unescaped("&amp;lt;"), "&lt;");
    EXPECT_EQ(unescaped("&QUOT;&#39;"), "&QUOT;&#39;");
    EXPECT_EQ(unescaped("a&qu"), "a&qu");
    EXPECT_EQ(unescaped("&lt;&gt;&quot;"), "<>\"");
    EXPECT_FALSE(ZKNHTML::tainted(ZKNStringRef("a & b 'c'")));
    for (const char* t : {"\"", "a<", ">b"}) EXPECT_TRUE(ZKNHTML::tainted(ZKNStringRef(t)));
}

TEST(ZKNUriEncode, FiveSets) {
    using Encoder = bool (*)(ZKNStringT<char>*, const char*, int);
    struct Case {
        const char* in;
        const char* out[5];  // default, form argument, query, ASCII, macro
    } cases[] = {
        {"a b&c/d", {"a%20b&c/d", "a+b%26c%2Fd", "a%20b%26c%2Fd", "a%20b&c/d", "a%20b&c/d"}},
        {"<x:y>", {"%3Cx:y%3E", "%3Cx%3Ay%3E", "%3Cx%3Ay%3E", "<x:y>", "%3Cx%3Ay%3E"}},
        {"\xE9%", {"%E9%25", "%E9%25", "%E9%25", "%E9%25", "%E9%25"}},
        {"#{|}'*-._~", {"%23%7B%7C%7D'*-._~", "%23%7B%7C%7D%27*-._%7E", "%23%7B%7C%7D%27*-._%7E",
                        "#{|}'*-._~", "#{|}%27*-._~"}},
    };
    Encoder encoders[5] = {zkn_uri_encode, zkn_uri_encode_form_arg, zkn_uri_encode_query,
                           zkn_uri_encode_ascii, zkn_uri_encode_macro};
    for (const auto& c : cases) {
        for (int set = 0; set < 5; ++set) {
            ZKNString out;
            ASSERT_TRUE(encoders[set](&out, c.in, -1));
            EXPECT_STREQ(out.getData(), c.out[set]) << c.in << " set " << set;
        }
    }
    ZKNString nul;
    ASSERT_TRUE(zkn_uri_encode(&nul, "a\0b", 3));
    EXPECT_STREQ(nul.getData(), "a%00b");
    ZKNString cut("pre:", -1);
    ASSERT_TRUE(zkn_uri_encode(&cut, "a\0b", -1));
    EXPECT_STREQ(cut.getData(), "pre:a");
    EXPECT_FALSE(zkn_uri_encode(nullptr, "a", 1));
}

TEST(ZKNUriEncode, MacroDecoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"%3Cb%3E", "<b>"}, {"%41", "%41"}, {"%zz", "%zz"}, {"a%", "a%"}, {"%3", "%3"}, {"%3a%27", ":'"}};
    for (const auto& c : cases) {
        ZKNString out;
        ASSERT_TRUE(zkn_uri_decode_macro(&out, c.in, -1));
        EXPECT_STREQ(out.getData(), c.out) << c.in;
    }
    std::string original = "<x y='1'>\\:%A\xE9";
    ZKNString encoded, decoded;
    zkn_uri_encode_macro(&encoded, original.data(), static_cast<int>(original.size()));
    zkn_uri_decode_macro(&decoded, encoded.getData(), encoded.getLen());
    EXPECT_EQ(std::string(decoded.getData(), decoded.getLen()), original);
}

}  // namespace
