// The "name = value; ..." syntax of interface definitions and glue_names.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config_test_support.h"

namespace {

using ::testing::ExitedWithCode;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(const char* text) {
    kxcfg_test::install_root();  // messages
    NameValueList list("interfaces", "if1");
    list.parseConfigString(text);
    Pairs out;
    for (size_t i = 0; i < list.size(); ++i) {
        out.emplace_back(list.at(i)->name().str(), list.at(i)->value().str());
    }
    return out;
}

struct Parse {
    const char* text;
    Pairs expected;
};

TEST(ConfigNameValueList, ParsesItemsAsWritten) {
    const Parse cases[] = {
        {"port = 80; ssl = no", {{"port", "80"}, {"ssl", "no"}}},
        {"port = 80; ssl = no;", {{"port", "80"}, {"ssl", "no"}}},     // trailing ";"
        {"port = 80;   ", {{"port", "80"}}},                           // trailing blanks
        {"  port   =   80   ;x=y", {{"port", "80"}, {"x", "y"}}},       // blanks around
        {"a = b=c", {{"a", "b=c"}}},                                   // "=" in a value
        {"p = \"80 \"", {{"p", "80 "}}},                               // quotes keep a final blank
        {"p = \"a;b\"; q = 1", {{"p", "a;b"}, {"q", "1"}}},            // quoted ";"
        {"p = ab\"cd\"ef", {{"p", "abcdef"}}},                         // mixed parts
        {"p = a b ", {{"p", "a b"}}},                                  // inner blank stays
        {"p = a\\xb", {{"p", "axb"}}},                                 // ordinary escaped character
        {"p = \\\"quoted;\\\"", {{"p", "quoted;"}}},                   // escaped quote still quotes
        {"\"my name\" = v", {{"my name", "v"}}},
        {"", {}},
    };
    for (const Parse& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(ConfigNameValueList, LooksUpAndRemovesByName) {
    kxcfg_test::install_root();
    NameValueList list("interfaces", "if1");
    list.parseConfigString("a = 1; b = 2; c = 3");
    EXPECT_EQ(list.findElementIndex("b"), 1);
    EXPECT_LT(list.findElementIndex("z"), 0);
    EXPECT_EQ(list.getValue("z"), nullptr);
    list.removeNameValue("a");
    list.removeNameValue("z");  // absent: nothing happens
    EXPECT_STREQ(list.getFirstName()->getChars(), "b");
    NameValueList copy(list);
    list.removeNameValue("b");
    EXPECT_STREQ(copy.getValue("b")->getChars(), "2");  // the copy is independent
    EXPECT_EQ(NameValueList("s", "e").getFirstName(), nullptr);
}

struct Bad {
    const char* text;
    const char* message;
};

TEST(ConfigNameValueList, SyntaxErrorsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const Bad cases[] = {
        {"= 80", "missing name"},
        {"a = 1; = 2", "missing name"},
        {"port 80", "missing = character"},
        {"p = a\\;b", "missing = character"},  // an escaped ";" still ends the value
        {"a = 1; a = 2", "two name value pairs with the same name 'a'"},
        {"a = 1\\", "illegal trailing backslash"},
        {"a = \"1", "unmatched quote"},
        {"\"a = 1", "unmatched quote"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(parse(c.text), ExitedWithCode(1),
                    std::string("stanza \\[interfaces\\] entry 'if1' contains.*") + c.message);
    }
}

TEST(ConfigNameValueList, GlueNames) {
    char* joined = glue_names(nullptr, "/srv", '/', "dynurl.conf");
    EXPECT_STREQ(joined, "/srv/dynurl.conf");
    std::free(joined);
    joined = glue_names(nullptr, "/srv", '\0', "dynurl.conf");
    EXPECT_STREQ(joined, "/srvdynurl.conf");
    std::free(joined);
    char buffer[32];
    EXPECT_EQ(glue_names(buffer, "a", '-', "b"), buffer);
    EXPECT_STREQ(buffer, "a-b");
}

}  // namespace
