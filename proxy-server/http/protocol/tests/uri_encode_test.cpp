// URI splitting and the percent-encoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/uri_encode.h"
#include "url_test_support.h"

using url_test::SettingsScope;
using url_test::take;

namespace {

TEST(UriExplode, SplitsAbsoluteUris) {
    struct Case {
        const char* uri;
        bool ok;
        bool full;
        bool http;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"http://host/a", true, true, true, "host", 80, "/a"},
        {"HTTPS://host:8443/", true, true, false, "host", 8443, "/"},
        {"https://h/x:y/z", true, true, false, "h", 443, "/x:y/z"},
        {"hTTp://h:65535/p?q", true, true, true, "h", 65535, "/p?q"},
        {"http://h:1/", true, true, true, "h", 1, "/"},
        {"/a/b", true, false, false, "<NULL>", 0, "/a/b"},
        {"ftp://h/x", true, false, false, "<NULL>", 0, "ftp://h/x"},
        {"http://host:0/x", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host:70000/x", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host:99999999999999999999/x", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host:80x/", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host:/", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host:-1/", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http://host", false, true, true, "<NULL>", 0, "<NULL>"},
        {"http:///a", false, true, true, "<NULL>", 0, "<NULL>"},
        {"https://:443/a", false, true, false, "<NULL>", 0, "<NULL>"},
        {"", false, false, false, "<NULL>", 0, "<NULL>"},
    };
    for (const Case& c : cases) {
        bool full = !c.full;
        bool http = false;
        std::uint16_t port = 0;
        // The outputs start with wrong values on purpose: full is the opposite of what is
        // expected, and host and path are non-null. A call that returns early without setting them
        // to null would therefore be noticed, in the failing rows as well.
        char* host = reinterpret_cast<char*>(1);
        char* path = reinterpret_cast<char*>(1);
        EXPECT_EQ(uri_explode(c.uri, &full, &http, &host, &port, &path), c.ok) << c.uri;
        EXPECT_EQ(full, c.full) << c.uri;
        EXPECT_EQ(take(host), c.host) << c.uri;
        EXPECT_EQ(take(path), c.path) << c.uri;
        // For a failed or partial URI the http and port columns are only fillers, so they are
        // compared only after a successful split of an absolute URI.
        if (c.ok && c.full) {
            EXPECT_EQ(http, c.http) << c.uri;
            EXPECT_EQ(port, c.port) << c.uri;
        }
    }
}

// What decides is whether a colon comes before the first slash: a:b/c has a scheme and is not
// partial, while in a/b:c the colon already belongs to the path. Null and empty text count as
// partial.
TEST(UriExplode, PartialUris) {
    EXPECT_FALSE(uri_is_partial("a:b/c"));
    EXPECT_FALSE(uri_is_partial("http://h/"));
    EXPECT_TRUE(uri_is_partial("a/b:c"));
    EXPECT_TRUE(uri_is_partial("abc"));
    EXPECT_TRUE(uri_is_partial(""));
    EXPECT_TRUE(uri_is_partial(nullptr));
    EXPECT_EQ(take(str_span_dup("abcdef" + 1, "abcdef" + 4)), "bcd");
}

using Encoder = char* (*)(const char*);

// The name only labels a failure message, since a function pointer would not tell which encoder
// went wrong.
struct EncodeCase {
    const char* name;
    Encoder encode;
    const char* in;
    const char* want;
};

// The encoders differ mainly in how they treat a percent sign and a space. The header encoder
// turns a lone % into %25, and the link_location encoder leaves it alone. The location encoder
// keeps a %% pair but escapes a single one, so 50%x%%% becomes 50%25x%%%25. The form_arg encoder
// writes a space as a plus sign where redirect_query writes %20.
TEST(UriEncode, EveryEncoderKeepsItsOwnSet) {
    // Byte 0 is left out because the encoders take NUL-terminated text and would stop there.
    const std::string all = [] {
        std::string s;
        for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
        return s;
    }();
    const std::vector<EncodeCase> cases = {
        {"header", uri_encode_header, "50%", "50%25"},
        {"header", uri_encode_header, "a b\t\xe9~!", "a%20b%09%E9~!"},
        {"link_location", uri_encode_link_location, "50%", "50%"},
        {"link_location", uri_encode_link_location, "/a b/\xe9?x=%41", "/a%20b/%E9?x=%41"},
        {"link_query", uri_encode_link_query, "a b\tc\xe9%\"<", "a%20b%09c\xe9%\"<"},
        {"redirect_query", uri_encode_redirect_query, "a b@c*-._~+/%\xe9", "a%20b@c*-._%7E%2B%2F%25%E9"},
        {"form_arg", uri_encode_form_arg, "a b@c*-._~+/%\xe9", "a+b@c*-._%7E%2B%2F%25%E9"},
        {"location", uri_encode_location, "/a b?x=1%%2", "/a%20b%3Fx%3D1%%2"},
        {"location", uri_encode_location, "50%x%%%", "50%25x%%%25"},
        {"location", uri_encode_location, "\"#&:;<=>?@\\\xe9!$'()*+,-./[]^_`{|}~",
         "%22%23%26%3A%3B%3C%3D%3E%3F%40%5C%E9!$'()*+,-./[]^_`{|}~"},
        {"rdn", uri_encode_rdn, "a/b", "a%2Fb"},
        {"rdn", uri_encode_rdn, "o=x, c/%%", "o%3Dx,%20c%2F%%"},
        {"RFC2068", uri_encode_RCF2068_location, all.c_str(),
         "%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C%1D%1E%1F"
         "%20!%22#$%25&'%28%29*+%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40"
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D^_`abcdefghijklmnopqrstuvwxyz%7B|%7D~%7F"
         "%80%81%82%83%84%85%86%87%88%89%8A%8B%8C%8D%8E%8F%90%91%92%93%94%95%96%97%98%99%9A%9B%9C%9D%9E%9F"
         "%A0%A1%A2%A3%A4%A5%A6%A7%A8%A9%AA%AB%AC%AD%AE%AF%B0%B1%B2%B3%B4%B5%B6%B7%B8%B9%BA%BB%BC%BD%BE%BF"
         "%C0%C1%C2%C3%C4%C5%C6%C7%C8%C9%CA%CB%CC%CD%CE%CF%D0%D1%D2%D3%D4%D5%D6%D7%D8%D9%DA%DB%DC%DD%DE%DF"
         "%E0%E1%E2%E3%E4%E5%E6%E7%E8%E9%EA%EB%EC%ED%EE%EF%F0%F1%F2%F3%F4%F5%F6%F7%F8%F9%FA%FB%FC%FD%FE%FF"},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(take(c.encode(c.in)), c.want) << c.name << " of " << c.in;
    }
    // Every byte escaped still fits the buffer all encoders share.
    const std::string highBytes(100, '\xff');
    // The link_query encoder is missing from this list because it passes high bytes through
    // unescaped, so its result would not grow to three characters per byte, here 100 to 300. Its
    // null case is checked after the loop.
    for (Encoder encode : {uri_encode_header, uri_encode_link_location, uri_encode_redirect_query,
                           uri_encode_form_arg, uri_encode_RCF2068_location, uri_encode_location, uri_encode_rdn}) {
        EXPECT_EQ(take(encode(highBytes.c_str())).size(), 300u);
        EXPECT_EQ(encode(nullptr), nullptr);
        EXPECT_EQ(take(encode("")), "");
    }
    EXPECT_EQ(uri_encode_link_query(nullptr), nullptr);
    EXPECT_EQ(uri_get_buf(nullptr), nullptr);
}

// With the setting on, the at sign becomes %40 in both encoders; the table above shows that it
// otherwise stays as it is. The handling of the space does not change.
TEST(UriEncode, AtSignFollowsTheFssoSetting) {
    SettingsScope scope([](UrlCodingSettings& s) { s.uriEncodeAllFssoArgs = true; });
    EXPECT_EQ(take(uri_encode_form_arg("a b@c")), "a+b%40c");
    EXPECT_EQ(take(uri_encode_redirect_query("a b@c")), "a%20b%40c");
}

}  // namespace
