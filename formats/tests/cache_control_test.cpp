// The Cache-Control decision both products make for every answer: a
// logged-in user's answer is never stored by the browser unless its source
// marked it public; the unauthenticated user's answers are left alone.
#include "kvfmt/cache_control.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct Case {
    const char* name;
    bool loggedIn;
    const char* own;       // the source's Cache-Control, null: none
    const char* expected;  // what is set, null: the source's own stays
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    // The six the products must keep apart.
    {"logged in, no Cache-Control of its own", true, nullptr, "no-store"},
    {"logged in, marked public", true, "public, max-age=3600", nullptr},
    {"logged in, marked private", true, "private, max-age=60", "no-store"},
    {"unauthenticated, no Cache-Control of its own", false, nullptr, nullptr},
    {"unauthenticated, marked public", false, "public, max-age=3600", nullptr},
    {"unauthenticated, marked private", false, "private, max-age=60", nullptr},
    // A freshness or "no-cache" still lets the browser show it on Back.
    {"logged in, a lifetime alone", true, "max-age=60", "no-store"},
    {"logged in, no-cache", true, "no-cache", "no-store"},
    {"logged in, no-cache with its field list", true, "no-cache=\"Set-Cookie\"", "no-store"},
    {"logged in, empty", true, "", "no-store"},
    // Its own "no-store" stays as it is worded (the proxy's own pages).
    {"logged in, no-store already", true, "no-cache, no-store", nullptr},
    {"logged in, no-store in capitals", true, "No-Store", nullptr},
    // How "public" is found.
    {"public in capitals", true, "PUBLIC", nullptr},
    {"public last, blanks around", true, "max-age=600 ,  public ", nullptr},
    {"two occurrences joined", true, "max-age=600, public", nullptr},
    {"empty elements", true, ",,public,,", nullptr},
    {"public with an argument", true, "public=1", nullptr},
    {"a longer name is not public", true, "publicity", "no-store"},
    {"a name that ends in public is not", true, "x-public", "no-store"},
    {"public inside a quoted argument is not", true, "no-cache=\"Set-Cookie, public\"", "no-store"},
    {"an escaped quote keeps the string open", true, "x=\"a\\\", public\"", "no-store"},
    {"after a quoted argument", true, "no-cache=\"a, b\", public", nullptr},
    {"public as an argument's value is not", true, "x-extension=public", "no-store"},
};

class CacheControl : public ::testing::TestWithParam<Case> {};

TEST_P(CacheControl, TheAnswerGetsWhatTheSessionAndItsSourceSay) {
    const Case& c = GetParam();
    const char* set = kv_cache_control::forAnswer(c.loggedIn, c.own);
    if (c.expected == nullptr) {
        EXPECT_EQ(set, nullptr) << "set " << set;
    } else {
        ASSERT_NE(set, nullptr);
        EXPECT_STREQ(set, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheControl, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
