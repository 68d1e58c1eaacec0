#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "dvweb/tildewall.h"
#include "file_test_support.h"

namespace {

struct Options {
    Options(int multibyte, int compatibility) { tildewall_init(multibyte, compatibility); }
    ~Options() { tildewall_init(0, 0); }
};

TEST(FileTildewall, DefaultModeRefusesShortNamesAndBadComponents) {
    Options opts(0, 0);
    const struct {
        const char* path;
        int refused;
    } cases[] = {
        {nullptr, 0}, {"", 0}, {"/", 0}, {"//", 0},
        {"PROGRA~1", 1}, {"dir/AB~12/x", 1}, {"/a/B~9", 1}, {"AB~12.txt", 1},
        {"ABCDEF~1", 1},         // "~" at position 7
        {"ABCDEFG~1", 0},        // position 8 is past the short-name form
        {"~1", 0}, {"A~B", 0}, {"A~", 0}, {"file.tx~1", 0}, {"A~1B", 0},
        {"dir.", 1}, {"a/./b", 1}, {"a/../b", 1}, {"ok/", 0}, {"ok//more/", 0},
        {"a\\b", 1}, {"x/y\\", 1},
        {"name.", 1},            // empty extension
        {"a.t|t", 1},            // illegal extension
        {"A~1.t t", 0},          // special extension accepts
        {"A~1 b", 0},            // special name part accepts
        {"A~1;", 0}, {"A:~1", 1}, {"A~1.", 1},
        {".A~1", 0},             // empty name part holds no "~"
        {"normal/path/index.html", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tildewall_lcp(c.path), c.refused) << (c.path ? c.path : "(null)");
        EXPECT_EQ(tildewall_utf8(c.path), c.refused) << (c.path ? c.path : "(null)");
    }
}

TEST(FileTildewall, CompatibilityModeRule) {
    Options opts(0, 1);
    const struct {
        const char* component;
        int refused;
    } cases[] = {
        {"ABCDE~1", 1},      // name part over 4 characters
        {"AB~1.TXT", 1},     // extension of exactly 3
        {"AB~1.TX", 0},
        {"AB~1", 0},
        {"ABCDEFGH~1", 0},   // name part over 8
        {"ABCDE~1.HTML", 0}, // extension over 3 accepts
        {"~ABCDE", 0},       // the last "~" is the first character
        {"ABCDE~", 0},       // the last "~" is the last character
        {"A~BCD~E", 1},      // the last "~" counts
    };
    for (const auto& c : cases) {
        std::string copy = c.component;
        EXPECT_EQ(win32_abbrev(copy.data()), c.refused) << c.component;
        EXPECT_EQ(copy, c.component);  // given back as it came
    }
}

TEST(FileTildewall, IllegalAndSpecialCharacters) {
    const struct {
        const char* text;
        int illegal, special;
    } cases[] = {
        {"plain", 0, 0}, {"a b", 0, 1}, {"a,b", 0, 1}, {"a.b", 0, 1}, {"a=b", 0, 1},
        {"[x]", 0, 1}, {"a*b", 1, 0}, {"a?b", 1, 0}, {"a<b", 1, 0}, {"a|b", 1, 0},
        {"a\"b", 1, 0}, {"a b*c", 1, 1},  // special seen before the scan stopped
        {"a*b c", 1, 0},                   // the scan stops at the illegal one
    };
    for (const auto& c : cases) {
        int illegal = -1, special = -1;
        win32_contain_illegal_char(c.text, &illegal, &special);
        EXPECT_EQ(illegal, c.illegal) << c.text;
        EXPECT_EQ(special, c.special) << c.text;
    }
}

TEST(FileTildewall, PathWithoutLocalFormIsRefused) {
    Options opts(0, 0);
    EXPECT_EQ(tildewall_utf8("ok/\xff\xfe"), 1);
}

TEST(FileTildewall, MultibyteCharactersHideTheirSlashAndBackslashBytes) {
    // Shift-JIS: the second byte of U+8868 is 0x5c, the backslash. The
    // locale is built privately when the system has none.
    file_test::TempDir locales;
    if (std::setlocale(LC_CTYPE, "ja_JP.SJIS") == nullptr) {
        const std::string cmd = "localedef -c -i ja_JP -f SHIFT_JIS '" + locales.path("ja_JP.SJIS") +
                                "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());  // exits 1 for the ASCII warning, yet writes it
        setenv("LOCPATH", locales.root().c_str(), 1);
        if (std::setlocale(LC_CTYPE, "ja_JP.SJIS") == nullptr) GTEST_SKIP() << "no Shift-JIS locale";
    }
    ASSERT_GT(MB_CUR_MAX, 1u);
    const char* sjis = "dir/\x95\x5c/file";
    {
        Options opts(1, 0);
        EXPECT_EQ(tildewall_lcp(sjis), 0);
        EXPECT_EQ(tildewall_lcp("dir/\x95"), 1);  // cut sequence
    }
    {
        Options opts(0, 0);
        EXPECT_EQ(tildewall_lcp(sjis), 1);  // bytes alone: a backslash
    }
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

}  // namespace
