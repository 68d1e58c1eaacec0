#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/zkn_html_parser.h"

namespace {

enum { kMeta = 1, kForm = 2, kInput = 3, kBr = 4 };
const ZKNHTMLParser::TagListEntry kTags[] = {
    {"meta", 4, kMeta}, {"form", 4, kForm}, {"input", 5, kInput}, {"br", 2, kBr}, {nullptr, 0, -4}};
enum { kHttpEquiv = 10, kContent = 11, kName = 12 };
const ZKNHTMLParser::TagListEntry kAttributes[] = {
    {"http-equiv", 10, kHttpEquiv}, {"content", 7, kContent}, {"name", 4, kName}, {nullptr, 0, -4}};

struct Token {
    int id;
    std::string text;
    bool operator==(const Token& o) const { return id == o.id && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Token& t) { return os << t.id << ":" << t.text; }

std::vector<Token> scan(const std::string& document) {
    ZKNBuffer buffer(document.data(), static_cast<int>(document.size()));
    ZKNHTMLParser parser(buffer);
    std::vector<Token> tokens;
    while (!parser.end()) {
        ZKNNCPStringRef token;
        int id = parser.tag(kTags, token);
        tokens.push_back({id, std::string(token.getData(), static_cast<size_t>(token.getLen()))});
        parser.commit();
    }
    return tokens;
}

TEST(HTMLParser, TokensOfAPage) {
    struct Case {
        std::string document;
        std::vector<Token> tokens;
    } cases[] = {
        {"  hello <META x=1>", {{-1, "hello "}, {kMeta, "<META x=1>"}}},
        {"<br/>", {{-4, "<br/>"}}},
        {"<script>if (a < b) x();</SCRIPT> <br>", {{-3, "<script>if (a < b) x();</SCRIPT>"}, {kBr, "<br>"}}},
        {"<scripts>", {{-4, "<scripts>"}}},
        {"<script>never closed", {{-3, "<script>never closed"}}},
        {"<!-- a -- b -- c --  ><br>", {{-2, "<!-- a -- b -- c --  >"}, {kBr, "<br>"}}},
        {"<!-- a > b --><br>", {{-2, "<!-- a > b -->"}, {kBr, "<br>"}}},
        {"<!-- open -- x > y", {{-2, "<!-- open -- x >"}, {-1, "y"}}},
        {"<", {{-1, "<"}}},
        {"a<<br>", {{-1, "a"}, {-4, "<<br>"}}},
        {"<form", {{-1, "<form"}}},
        {"<form action=x", {{kForm, "<form action=x"}}},
        {"<>", {{-4, "<>"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.document), c.tokens) << c.document;
}

TEST(HTMLParser, AttributesOfATag) {
    const std::string document = "<META HTTP-EQUIV='Set-Cookie' Content=\"a=b; path=/\" name=x checked>";
    ZKNBuffer buffer(document.data(), static_cast<int>(document.size()));
    ZKNHTMLParser parser(buffer);
    ZKNNCPStringRef token;
    ASSERT_EQ(parser.tag(kTags, token), kMeta);
    struct Expected {
        int id;
        const char* name;
        const char* value;
    } expected[] = {{kHttpEquiv, "HTTP-EQUIV", "'Set-Cookie'"},
                    {kContent, "Content", "\"a=b; path=/\""},
                    {kName, "name", "x"},
                    {-4, "checked>", ""}};
    for (const Expected& e : expected) {
        ASSERT_FALSE(parser.tagEnd());
        ZKNStringRef name;
        ZKNNCPStringRef value;
        EXPECT_EQ(parser.attribute(kAttributes, name, value), e.id);
        EXPECT_EQ(std::string(name.getData(), static_cast<size_t>(name.getLen())), e.name);
        EXPECT_EQ(std::string(value.getData(), static_cast<size_t>(value.getLen())), e.value);
        if (e.id == kHttpEquiv) {
            EXPECT_TRUE(ZKNHTMLParser::compare(value, "set-cookie"));
        }
    }
    EXPECT_TRUE(parser.tagEnd());
    EXPECT_EQ(parser.commit(), 0);
    EXPECT_TRUE(parser.end());
}

// An empty or cut-off value from a back end's page must not pass for the
// literal; the explicit-length form keeps prefix comparisons.
TEST(HTMLParser, CompareNeedsTheWholeLiteral) {
    struct Case {
        const char* value;
        const char* literal;
        bool equal;
    } cases[] = {
        {"Set-Cookie", "set-cookie", true},   {"'Set-Cookie'", "Set-Cookie", true},
        {"\"set-cookie\"", "SET-COOKIE", true}, {"", "Set-Cookie", false},
        {"''", "Set-Cookie", false},          {"Set", "Set-Cookie", false},
        {"'Set'", "Set-Cookie", false},       {"Set-Cookie2", "Set-Cookie", false},
        {"'Set-Cookie\"", "Set-Cookie", false},
    };
    for (const Case& c : cases) {
        ZKNNCPStringRef value(c.value);
        EXPECT_EQ(ZKNHTMLParser::compare(value, c.literal), c.equal) << c.value << " vs " << c.literal;
    }
    ZKNNCPStringRef prefix("'Set-Cookie'");
    EXPECT_TRUE(ZKNHTMLParser::compare(prefix, "Set-Whatever", 4));
    EXPECT_FALSE(ZKNHTMLParser::compare(ZKNNCPStringRef("Se"), "Set", 3));
}

}  // namespace
