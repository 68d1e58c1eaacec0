#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "webcore/kvw_mbstring.h"

namespace {

// Switches LC_CTYPE for one test and puts the old one back.
class UtilMbstring : public ::testing::Test {
  protected:
    bool use(const char* name) { return setlocale(LC_CTYPE, name) != nullptr; }
    void SetUp() override { saved_ = setlocale(LC_CTYPE, nullptr); }
    void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }
    std::string saved_;
};

TEST_F(UtilMbstring, Utf8StepsOverWholeCharacters) {
    if (!use("en_US.UTF-8")) GTEST_SKIP() << "locale en_US.UTF-8 missing";
    const char* text = "caf\xc3\xa9/x/\xff/";
    // 0xa9 is the trailing byte of "é": not a character of its own here.
    EXPECT_EQ(kvw_mb_strchr(text, 0xa9), nullptr);
    EXPECT_EQ(kvw_mb_strchr(text, '/'), text + 5);
    EXPECT_EQ(kvw_mb_strrchr(text, '/'), text + 9);
    EXPECT_EQ(kvw_mb_strchr(text, 0xff), text + 8);  // an invalid byte counts alone
    EXPECT_EQ(kvw_mb_strchr(text, 'q'), nullptr);
    EXPECT_EQ(kvw_mb_strrchr(text, 'q'), nullptr);

    EXPECT_EQ(kvw_mbs_strlen("caf\xc3\xa9"), 4);
    EXPECT_EQ(kvw_mbs_strlen(""), 0);
    EXPECT_EQ(kvw_mbs_strlen("ab\xc3"), -1);
    EXPECT_EQ(kvw_mbs_strlen("\xff"), -1);
}

TEST_F(UtilMbstring, SingleByteLocaleSeesEveryByte) {
    if (!use("de_DE.ISO-8859-1")) GTEST_SKIP() << "locale de_DE.ISO-8859-1 missing";
    const char* text = "caf\xc3\xa9";
    EXPECT_EQ(kvw_mb_strchr(text, 0xa9), text + 4);
    EXPECT_EQ(kvw_mbs_strlen(text), 5);
    const char* upper = "DAS CAF\xc9!";
    EXPECT_EQ(kvw_mb_stristr(upper, "caf\xe9"), upper + 4);
}

TEST_F(UtilMbstring, CheckAsciiAndIsDigit) {
    if (!use("en_US.UTF-8")) GTEST_SKIP() << "locale en_US.UTF-8 missing";
    struct Case {
        const char* text;
        const char* allowed;
        int ok;
    } cases[] = {
        {"abc", "abc", 1},   {"", "abc", 1},
        {"abd", "abc", 0},   {"ab\xc3\xa9", "abc", 0},  // a multibyte character
        {"ab\xff", "ab", 1},                            // a byte that starts no character passes
    };
    for (const auto& c : cases) EXPECT_EQ(kvw_mbs_checkascii(c.text, c.allowed), c.ok) << c.text;

    EXPECT_TRUE(kvw_mbs_isdigit("7x"));
    EXPECT_FALSE(kvw_mbs_isdigit("x7"));
    EXPECT_FALSE(kvw_mbs_isdigit(""));
    EXPECT_FALSE(kvw_mbs_isdigit("\xd9\xa3"));  // ARABIC-INDIC DIGIT THREE is two bytes
}

TEST_F(UtilMbstring, CaseInsensitiveSearch) {
    if (!use("en_US.UTF-8")) GTEST_SKIP() << "locale en_US.UTF-8 missing";
    const char* text =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xc3\x89"
        "COLE";
    EXPECT_EQ(kvw_mb_stristr(text,
                             "\xc3\xa9"
                             "cole"),
              text + 8);
    EXPECT_EQ(kvw_mb_stristr(text, "GR\xc3\x9c"), text);
    EXPECT_EQ(kvw_mb_stristr(text, ""), text);
    EXPECT_EQ(kvw_mb_stristr(text, "colex"), nullptr);
    EXPECT_EQ(kvw_mb_stristr("ab", "abc"), nullptr);
    EXPECT_EQ(kvw_mb_stristr("x\xff"
                             "abc",
                             "abc"),
              nullptr);  // invalid text ends the search

    if (!use("C")) GTEST_SKIP() << "locale C missing";
    const char* plain = "Hello WORLD";
    EXPECT_EQ(kvw_mb_stristr(plain, "world"), plain + 6);
}

}  // namespace
