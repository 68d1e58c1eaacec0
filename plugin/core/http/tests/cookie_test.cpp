#include <gtest/gtest.h>

#include <string>

#include "zkn/zkn_cookie.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

std::string written(ZKNCookie& cookie) {
    int length = -1;
    EXPECT_EQ(cookie.getLen(&length), 0u);
    std::string out(static_cast<size_t>(length) + 1, '\xEE');
    EXPECT_EQ(cookie.get(out.data()), 0u);
    EXPECT_EQ(out[static_cast<size_t>(length)], '\0');
    out.resize(static_cast<size_t>(length));
    ZKNNCPString as_string;
    EXPECT_EQ(cookie.get(&as_string), 0u);
    EXPECT_EQ(std::string(as_string.getData(), as_string.getLen()), out);
    return out;
}

TEST(ZKNReqCookie, WritesParts) {
    ZKNStringRef path("/app"), empty("");
    ZKNReqCookie sid(ZKNStringRef("SID"), ZKNStringRef("x1"), &path, nullptr);
    EXPECT_EQ(written(sid), "SID=x1; $Path=/app");
    int length = 0;
    sid.getLen(&length);
    EXPECT_EQ(length, 18);
    ZKNReqCookie no_path(ZKNStringRef("a"), ZKNStringRef("1"), &empty, nullptr);
    EXPECT_EQ(written(no_path), "a=1");
    ZKNReqCookie bare;
    bare.setName(ZKNStringRef("n"));
    EXPECT_EQ(written(bare), "n=");
}

TEST(ZKNReqCookie, ParsesOneCookieOfSeveral) {
    std::string header = "a=1; $Path=/p; b=2";
    ZKNReqCookie cookie(ZKNStringRef(header.data(), static_cast<int>(header.size())));
    ZKNStringRef part;
    ASSERT_EQ(cookie.getName(&part), 0u);
    EXPECT_EQ(text(part), "a");
    ASSERT_EQ(cookie.getValue(&part), 0u);
    EXPECT_EQ(text(part), "1");
    ASSERT_EQ(cookie.getPath(&part), 0u);
    EXPECT_EQ(text(part), "/p");
    EXPECT_EQ(cookie.getDomain(&part), ZKN_COOKIE_NOT_AVAILABLE);
    EXPECT_EQ(cookie.getDomain(&part), ZKN_COOKIE_NOT_AVAILABLE) << "parsed again, still absent";
    EXPECT_EQ(written(cookie), "a=1; $Path=/p; ");
}

TEST(ZKNReqCookie, RawTextUntilAPartChanges) {
    ZKNReqCookie cookie;
    std::string raw = "x=1;  $Path=/";
    cookie.set(ZKNStringRef(raw.data(), static_cast<int>(raw.size())));
    EXPECT_EQ(written(cookie), raw);
    ASSERT_EQ(cookie.setValue(ZKNStringRef("2")), 0u);
    EXPECT_EQ(written(cookie), "x=2; $Path=/");
}

// Parts read once are kept, but only for the text they came from: new raw
// text gives its own parts, and none of the old ones stays behind.
TEST(ZKNReqCookie, NewTextForgetsTheParsedParts) {
    ZKNReqCookie cookie;
    std::string first = "x=1; $Path=/a; $Domain=.example.com", second = "y=2";
    cookie.set(ZKNStringRef(first.data(), static_cast<int>(first.size())));
    ZKNStringRef part;
    ASSERT_EQ(cookie.getPath(&part), 0u);
    EXPECT_EQ(text(part), "/a");
    ASSERT_EQ(cookie.getDomain(&part), 0u);
    EXPECT_EQ(text(part), ".example.com");
    cookie.set(ZKNStringRef(second.data(), static_cast<int>(second.size())));
    ASSERT_EQ(cookie.getName(&part), 0u);
    EXPECT_EQ(text(part), "y");
    ASSERT_EQ(cookie.getValue(&part), 0u);
    EXPECT_EQ(text(part), "2");
    EXPECT_EQ(cookie.getPath(&part), ZKN_COOKIE_NOT_AVAILABLE);
    EXPECT_EQ(cookie.getDomain(&part), ZKN_COOKIE_NOT_AVAILABLE);
    EXPECT_EQ(written(cookie), second);
}

TEST(ZKNRespCookie, Grammar) {
    struct Case {
        const char* text;
        uint32_t status;
    } cases[] = {
        {"a=b; Path=/; Secure", 0},
        {"a=b; Secure=yes", ZKN_COOKIE_SECURE_VALUE},
        {"a=b; Version=1x", ZKN_COOKIE_BAD_VERSION},
        {"a=b; Version", ZKN_COOKIE_VERSION_NO_VALUE},
        {"a=b; Max-Age", ZKN_COOKIE_MAXAGE_NO_VALUE},
        {"a=b; Domain", ZKN_COOKIE_DOMAIN_NO_VALUE},
        {"a=b; Path", ZKN_COOKIE_PATH_NO_VALUE},
        {"a=b; Comment", ZKN_COOKIE_COMMENT_NO_VALUE},
        {"a=b; Expires", ZKN_COOKIE_EXPIRES_NO_VALUE},
        {"a=b; Path=", ZKN_COOKIE_BAD_PARAM_VALUE},
        {"a=b;", ZKN_COOKIE_BAD_PARAM_NAME},
        {"a", ZKN_COOKIE_UNEXPECTED_END},
        {"a=b; Expires=Wed, 09-Jun-2021 10:18:14 GMT; Path=/", 0},
        {"a=b; HttpOnly; SameSite=Lax; Partitioned; Max-Age=60", 0},
        {"a=b; Version=99999999999", ZKN_COOKIE_BAD_VERSION},
    };
    for (const auto& c : cases) {
        ZKNRespCookie cookie(ZKNStringRef(c.text), nullptr);
        ZKNStringRef name;
        EXPECT_EQ(cookie.getName(&name), c.status) << c.text;
    }
    ZKNRespCookie cookie(ZKNStringRef("a=b; Expires=Wed, 09-Jun-2021 10:18:14 GMT; Path=/"), nullptr);
    ZKNStringRef path;
    ASSERT_EQ(cookie.getPath(&path), 0u);
    EXPECT_EQ(text(path), "/");
    ZKNRespCookie secure(ZKNStringRef("a=b; Path=/; Secure"), nullptr);
    bool is_secure = false;
    ASSERT_EQ(secure.getSecure(&is_secure), 0u);
    EXPECT_TRUE(is_secure);
}

TEST(ZKNRespCookie, ModernAttributesAreKept) {
    ZKNRespCookie cookie(ZKNStringRef("s=1; HttpOnly; SameSite=Strict; Partitioned"), nullptr);
    ZKNStringRef value;
    ASSERT_EQ(cookie.getSameSite(&value), 0u);
    EXPECT_EQ(text(value), "Strict");
    EXPECT_TRUE(cookie.isHttpOnly());
    EXPECT_TRUE(cookie.isPartitioned());
    cookie.setValue(ZKNStringRef("2"));
    EXPECT_EQ(written(cookie), "s=2; HttpOnly; SameSite=Strict; Partitioned");
    // An attribute nobody knows still ends the cookie.
    ZKNRespCookie unknown(ZKNStringRef("s=1; Priority=High"), nullptr);
    EXPECT_EQ(written(unknown), "s=1; ");
}

TEST(ZKNRespCookie, LengthMatchesEveryCombination) {
    ZKNStringRef path("/p"), domain("d.example"), comment("c"), max_age("60");
    for (int mask = 0; mask < 64; ++mask) {
        ZKNRespCookie cookie(ZKNStringRef("n"), ZKNStringRef("v"), (mask & 1) ? &path : nullptr,
                             (mask & 2) ? &domain : nullptr, (mask & 4) ? &comment : nullptr,
                             (mask & 8) ? &max_age : nullptr, (mask & 16) ? 1 : -1, (mask & 32) != 0,
                             (mask & 16) ? 12 : -1, nullptr);
        std::string out = written(cookie);
        int length = 0;
        cookie.getLen(&length);
        EXPECT_EQ(static_cast<size_t>(length), out.size()) << out;
    }
    ZKNRespCookie full(ZKNStringRef("n"), ZKNStringRef("v"), nullptr, nullptr, nullptr, nullptr, 1, true, 1,
                       nullptr);
    EXPECT_EQ(written(full), "n=v; Version=1; Secure; HttpOnly");
}

TEST(ZKNRespCookie, TakeOwnershipSurvivesTheSource) {
    std::string source = "id=abc; Path=/x; Comment=hi";
    ZKNRespCookie cookie(ZKNStringRef(source.data(), static_cast<int>(source.size())), nullptr);
    ZKNStringRef part;
    ASSERT_EQ(cookie.getPath(&part), 0u);
    ASSERT_EQ(cookie.takeOwnership(), 0u);
    source.assign(source.size(), 'Z');
    ASSERT_EQ(cookie.getValue(&part), 0u);
    EXPECT_EQ(text(part), "abc");
    ASSERT_EQ(cookie.getComment(&part), 0u);
    EXPECT_EQ(text(part), "hi");
    EXPECT_EQ(written(cookie), "id=abc; Path=/x; Comment=hi");
}

}  // namespace
