#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../memory/tests/counting_allocator.h"
#include "zkn/zkn_cookie_set.h"

namespace {

std::string header(ZKNReqCookieSet& set) {
    int length = -1;
    EXPECT_EQ(set.getLen(&length), 0u);
    std::string out(static_cast<size_t>(length) + 1, '\xEE');
    EXPECT_EQ(set.getHeaderValue(out.data()), 0u);
    EXPECT_EQ(strlen(out.c_str()), static_cast<size_t>(length));
    out.resize(static_cast<size_t>(length));
    return out;
}

template <class Set>
std::vector<std::string> cookies(Set& set) {
    std::vector<std::string> out;
    set.forEach([&](auto& cookie) {
        ZKNStringRefT<char> name, value, path;
        cookie.getName(&name);
        std::string item(name.getData(), name.getLen());
        if (cookie.getValue(&value) == 0) item += "=" + std::string(value.getData(), value.getLen());
        if (cookie.getPath(&path) == 0) item += "@" + std::string(path.getData(), path.getLen());
        out.push_back(item);
    });
    return out;
}

struct ReqCase {
    std::string header;
    uint32_t status;
    std::vector<std::string> cookies;
    const char* written;  // null: not checked
};

void PrintTo(const ReqCase& c, std::ostream* os) { *os << testing::PrintToString(c.header); }

class RequestHeader : public ::testing::TestWithParam<ReqCase> {};

TEST_P(RequestHeader, Parses) {
    const ReqCase& c = GetParam();
    ZKNReqCookieSet set;
    EXPECT_EQ(set.setFromHeaderValue(ZKNStringRef(c.header.data(), static_cast<int>(c.header.size()))),
              c.status);
    EXPECT_EQ(cookies(set), c.cookies);
    if (c.written != nullptr) {
        EXPECT_EQ(header(set), c.written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestHeader,
    ::testing::Values(
        ReqCase{"a=1; b=2", 0, {"a=1", "b=2"}, "a=1; b=2"},
        ReqCase{"$Version=1; a=1; $Path=/x", 0, {"a=1@/x"}, "$Version=1; a=1; $Path=/x"},
        ReqCase{"$Version=\"1\"; a=1", 0, {"a=1"}, "a=1"},
        ReqCase{"a=1; a=2", 0, {"a=2"}, "a=2"},
        ReqCase{"a=1; $Path=/x; a=2; $Path=/x/y", 0, {"a=2@/x/y", "a=1@/x"}, nullptr},
        ReqCase{"a=1; $Path=/x; a=2; $Path=/y", ZKN_COOKIE_BAD_PATH, {"a=1@/x"}, nullptr},
        ReqCase{";;a=1", 0, {"a=1"}, "a=1"},
        ReqCase{"", 0, {}, ""},
        ReqCase{"a=\"1\" b=2", 0, {"a=\"1\"", "b=2"}, nullptr},
        ReqCase{"$Version=\"1\"a=1", ZKN_COOKIE_BAD_DELIMITER, {}, nullptr},
        ReqCase{"$Version=1 a=1", 0, {}, ""},
        ReqCase{"$Version=", 0, {}, ""}));

TEST(ZKNReqCookieSet, OneCookieAllocatesNothing) {
    CountingAllocator a;
    ZKNReqCookieSet set(&a);
    std::string value = "SID=abc";
    ASSERT_EQ(set.setFromHeaderValue(ZKNStringRef(value.data(), 7)), 0u);
    EXPECT_EQ(a.allocations, 0);
    EXPECT_EQ(header(set), "SID=abc");
    set.setCookie(ZKNStringRef("x"), ZKNStringRef("1"), nullptr, nullptr);
    EXPECT_EQ(a.allocations, 1);
}

TEST(ZKNReqCookieSet, RemoveAndReplaceByName) {
    std::string value = "a=1; $Path=/x/y/z; a=2; $Path=/x/y; a=3; $Path=/x; b=4";
    ZKNReqCookieSet set;
    ASSERT_EQ(set.setFromHeaderValue(ZKNStringRef(value.data(), static_cast<int>(value.size()))), 0u);
    ZKNStringRef path("/x/y");
    set.removeCookie(ZKNStringRef("a"), &path);
    EXPECT_EQ(cookies(set), (std::vector<std::string>{"a=1@/x/y/z", "a=3@/x", "b=4"}));
    ZKNStringRef new_path("/x");
    set.setCookieByName(ZKNStringRef("a"), ZKNStringRef("9"), &new_path, nullptr);
    // The first a takes the new parts; following a's under a longer path go.
    EXPECT_EQ(cookies(set), (std::vector<std::string>{"a=9@/x", "a=3@/x", "b=4"}));
    set.removeCookie(ZKNStringRef("A"), nullptr);
    EXPECT_EQ(cookies(set), (std::vector<std::string>{"b=4"}));
    auto it = set.beginName(ZKNStringRef("B"));
    ASSERT_TRUE(it.valid());
    it.next();
    EXPECT_FALSE(it.valid());
    set.clear();
    std::string other = "n=1";
    ASSERT_EQ(set.setFromHeaderValue(ZKNStringRef(other.data(), 3)), 0u);
    EXPECT_EQ(cookies(set), (std::vector<std::string>{"n=1"}));
}

TEST(ZKNReqCookieSet, VersionChanges) {
    ZKNReqCookieSet set;
    int version = 0;
    EXPECT_EQ(set.getVersion(&version), ZKN_COOKIE_NOT_AVAILABLE);
    set.setVersion(1);
    EXPECT_EQ(header(set), "$Version=1");
    set.setVersion(-1);
    EXPECT_EQ(header(set), "");
}

TEST(ZKNRespCookieSet, SetCookieValues) {
    struct Case {
        std::string value;
        uint32_t status;
        std::vector<std::string> cookies;
    } cases[] = {
        {"a=1; Path=/, b=2", 0, {"a=1@/", "b=2"}},
        {"a=1; Foo=2", ZKN_COOKIE_BAD_DELIMITER, {"a=1"}},
        {"a=1; Expires=Wed, 09-Jun-2021 10:18:14 GMT, b=2", 0, {"a=1", "b=2"}},
        {"s=1; HttpOnly; SameSite=Lax", 0, {"s=1"}},
    };
    for (const auto& c : cases) {
        ZKNRespCookieSet set;
        EXPECT_EQ(set.setFromHeaderValue(ZKNStringRef(c.value.data(), static_cast<int>(c.value.size()))),
                  c.status)
            << c.value;
        EXPECT_EQ(cookies(set), c.cookies) << c.value;
    }
}

TEST(ZKNRespCookieSet, AdoptedCookiesBelongToTheSet) {
    CountingAllocator a;
    {
        ZKNRespCookieSet set(&a);
        auto* cookie = new (&a) ZKNRespCookie(ZKNStringRef("id"), ZKNStringRef("1"), nullptr, nullptr,
                                              nullptr, nullptr, 1, true, -1, nullptr);
        ASSERT_EQ(set.setCookie(cookie, true), 0u);
        auto* same = new (&a) ZKNRespCookie(ZKNStringRef("id"), ZKNStringRef("2"), nullptr, nullptr,
                                            nullptr, nullptr, -1, -1, nullptr);
        ASSERT_EQ(set.setCookie(same, true), 0u);  // replaced in place, the new one deleted
        EXPECT_EQ(set.getCount(), 1);
        auto it = set.beginName(ZKNStringRef("id"));
        ZKNNCPString written;
        it.getCookie()->get(&written);
        EXPECT_STREQ(written.getData(), "id=2; Secure; HttpOnly");
    }
    EXPECT_EQ(a.allocations, a.deallocations);
}

}  // namespace
