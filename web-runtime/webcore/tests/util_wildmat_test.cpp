/*
 * Runs one table of text and pattern pairs through the byte matcher, then widens the same rows for
 * the wchar_t and UTF-16 matchers so that the three agree on ASCII. Rows with bytes above ASCII
 * stay with the byte matcher, because their order inside a range depends on the character type.
 * Further tests cover wide characters and the three-way result of the worker DoMatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "webcore/wildmat.h"

namespace {

struct Case {
    const char* text;
    const char* pattern;
    int match;
};

// A row holds the text, the pattern and the expected result. In a class, "]" right after "[" or
// "[^" is a member, and "-" at either edge is literal. For the signed rows, 0xe9 is -23, 0x80 is
// -128 and "A" is 65, so -23 lies in [\x80-A] but not in [A-\x7f].
const Case kCases[] = {
    // "*" and literals
    {"", "", 1},
    {"a", "", 0},
    {"", "*", 1},
    {"anything", "*", 1},
    {"", "**", 1},
    {"index.html", "*.html", 1},
    {".html", "*.html", 1},
    {"index.html.bak", "*.html", 0},
    {"abc", "a**c", 1},
    {"Abc", "abc", 0},
    {"abc", "ab", 0},
    {"ab", "abc", 0},
    // "?"
    {"abc", "a?c", 1},
    {"ac", "a?c", 0},
    {"", "?", 0},
    // escapes
    {"a*c", "a\\*c", 1},
    {"abc", "a\\*c", 0},
    {"a?", "a\\?", 1},
    {"a\\", "a\\", 1},  // a trailing "\" stands for itself
    // classes
    {"b", "[abc]", 1},
    {"d", "[abc]", 0},
    {"m", "[a-z]", 1},
    {"M", "[a-z]", 0},
    {"m", "[^a-z]", 0},
    {"M", "[^a-z]", 1},
    {"]", "[]a]", 1},
    {"a", "[]a]", 1},
    {"-", "[-a]", 1},
    {"-", "[a-]", 1},
    {"b", "[a-]", 0},
    {"]", "[^]a]", 0},
    {"x", "[^]a]", 1},
    {"ab", "[a-c]b", 1},
    {"b", "[ab", 1},  // an unterminated class runs to the end
    {"bc", "[ab", 0},
    {"c", "[ab", 0},
    // signed bytes: 0xe9 sorts below "A"
    {"\xe9", "[\x80-A]", 1},
    {"\xe9", "[A-\x7f]", 0},
    // several stars, long text without the last literal
    {"xaxbxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "*a*b*c", 0},
    {"xaxbxc", "*a*b*c", 1},
};

TEST(UtilWildmat, ByteTable) {
    for (const auto& c : kCases) {
        EXPECT_EQ(wildmat(c.text, c.pattern), c.match)
            << "text '" << c.text << "' pattern '" << c.pattern << "'";
    }
    EXPECT_EQ(wildmat(nullptr, "*"), 0);
    EXPECT_EQ(wildmat("a", nullptr), 0);
}

template <typename C>
std::basic_string<C> widen(const char* s) {
    std::basic_string<C> out;
    // Going through unsigned char keeps a byte above 0x7f from being sign-extended into a
    // different character.
    for (; *s; ++s) out += static_cast<C>(static_cast<unsigned char>(*s));
    return out;
}

TEST(UtilWildmat, WideAndUtf16AgreeOnAsciiCases) {
    for (const auto& c : kCases) {
        if (std::string(c.pattern).find_first_of("\x80\xe9") != std::string::npos ||
            std::string(c.text).find('\xe9') != std::string::npos)
            continue;  // value ordering differs by width by design
        auto wt = widen<wchar_t>(c.text), wp = widen<wchar_t>(c.pattern);
        auto ut = widen<char16_t>(c.text), up = widen<char16_t>(c.pattern);
        EXPECT_EQ(wildmat_w(wt.c_str(), wp.c_str()), c.match) << c.pattern;
        EXPECT_EQ(wildmat_u(ut.c_str(), up.c_str()), c.match) << c.pattern;
    }
}

TEST(UtilWildmat, WidthsCompareBeyondAscii) {
    // UTF-16 units are unsigned: U+00E9 lies between U+00C0 and U+00FF.
    EXPECT_EQ(wildmat_u(u"caf\u00e9", u"caf[\u00c0-\u00ff]"), 1);
    EXPECT_EQ(wildmat_u(u"\uffff", u"[a-\u00ff]"), 0);
    // With a 32-bit wchar_t, as on Linux, the emoji is one unit, so a single "?" covers it.
    EXPECT_EQ(wildmat_w(L"\U0001F600x", L"?x"), 1);
    EXPECT_EQ(wildmat_w(L"\u00e9t\u00e9", L"*t\u00e9"), 1);
}

// The worker tells running out of text (-1) from a plain mismatch (0), while wildmat gives 0 for
// both, as the "ab" against "abc" row shows. In "xaxb" the stars reach "a" and "b", then no text
// is left for "c".
TEST(UtilWildmat, WorkerAbortsWhenTextRunsOut) {
    EXPECT_EQ(DoMatch<char>("ab", "abc"), -1);
    EXPECT_EQ(DoMatch<char>("xaxb", "*a*b*c"), -1);
    EXPECT_EQ(DoMatch<char>("abd", "abc"), 0);
    EXPECT_EQ(DoMatch<char>("abc", "abc"), 1);
}

}  // namespace
