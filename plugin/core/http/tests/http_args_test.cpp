#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zkn/zkn_http_parser.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

template <class Set>
Pairs pairs(const Set& set) {
    Pairs out;
    set.forEach([&](const ZKNStringRef& k, const auto& v) {
        out.emplace_back(std::string(k.getData(), k.getLen()), std::string(v.getData(), v.getLen()));
    });
    return out;
}

struct QueryCase {
    std::string url;
    uint32_t status;
    Pairs pairs;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << testing::PrintToString(c.url); }

class QueryArgs : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryArgs, Parses) {
    std::string url = GetParam().url;  // writable: '+' is rewritten in place
    ZKNHTTPQuerySet set;
    EXPECT_EQ(ZKNHTTPParser::parseQueryArgsSet(ZKNStringRef(url.data(), static_cast<int>(url.size())), &set),
              GetParam().status);
    EXPECT_EQ(pairs(set), GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryArgs,
    ::testing::Values(QueryCase{"/p?a=1&b=x%2Fy&a=2", 0, {{"a", "1"}, {"b", "x/y"}, {"a", "2"}}},
                      QueryCase{"a=1", 0, {}}, QueryCase{"/p?", 0, {}},
                      QueryCase{"?q=a+b", 0, {{"q", "a b"}}},
                      QueryCase{"?a=1&flag", ZKN_HTTP_UNEXPECTED_END, {{"a", "1"}}},
                      QueryCase{"?a=1&flag&b=2", 0, {{"a", "1"}, {"flag&b", "2"}}},
                      QueryCase{"?a/b=1", ZKN_HTTP_BAD_POST_DATA, {}},
                      QueryCase{"?a=%zz", ZKN_HTTP_REJECTED, {}},
                      QueryCase{"?a=", 0, {{"a", ""}}},
                      QueryCase{"?a=1&&b=2", 0, {{"a", "1"}, {"&b", "2"}}}));

TEST(ZKNHTTPArgs, PlusIsRewrittenInTheCallersText) {
    std::string url = "?q=a+b";
    ZKNHTTPQuerySet set;
    ASSERT_EQ(ZKNHTTPParser::parseQueryArgsSet(ZKNStringRef(url.data(), 6), &set), 0u);
    EXPECT_EQ(url, "?q=a b");
}

TEST(ZKNHTTPArgs, DecodeURI) {
    struct Case {
        std::string in;
        uint32_t status;
        const char* out;
    } cases[] = {
        {"abc", 0, "abc"},           {"a%41b", 0, "aAb"},           {"100%%", 0, "100%"},
        {"x%u0041", 0, "xA"},        {"a+b", 0, "a+b"},             {"%e2%82%AC", 0, "\xE2\x82\xAC"},
        {"a%", ZKN_HTTP_REJECTED, nullptr},      {"a%4", ZKN_HTTP_REJECTED, nullptr},
        {"a%4g", ZKN_HTTP_REJECTED, nullptr},    {"a%00", ZKN_HTTP_REJECTED, nullptr},
        {"a%u004", ZKN_HTTP_REJECTED, nullptr},  {"a%u0000", ZKN_HTTP_REJECTED, nullptr},
        {"a%uZZZZ", ZKN_HTTP_REJECTED, nullptr},
    };
    for (const auto& c : cases) {
        ZKNNCPString out("previous", -1);
        EXPECT_EQ(ZKNHTTPParser::decodeURI(ZKNStringRef(c.in.data(), static_cast<int>(c.in.size())), &out),
                  c.status)
            << c.in;
        if (c.out != nullptr) {
            EXPECT_STREQ(out.getData(), c.out);
        }
    }
}

TEST(ZKNHTTPArgs, PostDataSet) {
    std::string body = "\r\nuser=a&pw=b%26c\r\n";
    ZKNHTTPPostDataSet set;
    ZKNBufferCursor c(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(ZKNHTTPParser::parsePostDataSet(c, &set), 0u);
    EXPECT_EQ(pairs(set), (Pairs{{"user", "a"}, {"pw", "b&c"}}));
}

TEST(ZKNHTTPArgs, RawArgSet) {
    struct Case {
        std::string text;
        Pairs pairs;
    } cases[] = {
        {"a=1&b=%41", {{"a", "1"}, {"b", "%41"}}},
        {"x&y=1&z", {{"x&y", "1"}}},
        {"novalue", {}},
        {"a==b", {{"a", "=b"}}},
        {"=v", {{"", "v"}}},
    };
    for (const auto& c : cases) {
        ZKNHTTPQuerySet set;
        ZKNBufferCursor cursor(c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(ZKNHTTPParser::parseArgSet(cursor, &set), 0u) << c.text;
        EXPECT_EQ(pairs(set), c.pairs) << c.text;
    }
}

TEST(ZKNHTTPArgs, Atox) {
    EXPECT_EQ(atox('a'), 10);
    EXPECT_EQ(atox('A'), 10);
    EXPECT_EQ(atox('9'), 9);
    EXPECT_EQ(atox('g'), -1);
    EXPECT_EQ(atox('%'), -1);
}

}  // namespace
