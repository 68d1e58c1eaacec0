// Command tokens: the tokenizer, partial matching, the typed conversions and
// the formatters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "admin/KVWToken.h"
#include "admin/KVWTokenizer.h"
#include "kvtest/msg_capture.h"

namespace {

std::vector<std::string> texts(const char* line, int* ok = nullptr) {
    KVWTokenList list;
    const int result = KVWStdTokenizer().tokenize(line, list);
    if (ok != nullptr) *ok = result;
    std::vector<std::string> out;
    for (const KVWToken& t : list) out.push_back(t.text());
    return out;
}

TEST(AdminTokenizer, SplitsLinesIntoWordsAndStrings) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"show  -i value", {"show", "-i", "value"}},
        {"   show /app   ", {"show", "/app"}},
        {"", {}},
        {"# only a comment", {}},
        {"show \"a b\"", {"show", "a b"}},
        {"a#b", {"a"}},
        {"ab\"c d\"", {"ab", "c d"}},
        {"\"\" x", {"", "x"}},
        {"path=/tmp/f -max 5", {"path=/tmp/f", "-max", "5"}},
        // A non-breaking space (U+00A0) separates words like a blank.
        {"show\xc2\xa0/app", {"show", "/app"}},
        // A malformed byte is one character of its word.
        {"sh\xffw x", {"sh\xffw", "x"}},
    };
    for (const Case& c : cases) {
        int ok = 0;
        EXPECT_EQ(texts(c.line, &ok), c.tokens) << c.line;
        EXPECT_EQ(ok, 1) << c.line;
    }
}

TEST(AdminTokenizer, UnclosedStringFailsAndLeavesNothing) {
    KVWTokenList list = {KVWToken("left over")};
    EXPECT_EQ(KVWStdTokenizer().tokenize("show \"a b", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST(AdminTokenizer, FormatQuotesTextsWithWhiteSpace) {
    std::string out;
    KVWStdTokenizer().format({KVWToken("a"), KVWToken("b c")}, out);
    EXPECT_EQ(out, "a \"b c\" ");
}

TEST(AdminToken, KeepsTextAndLowerCase) {
    const KVWToken t("ShOw");
    EXPECT_EQ(t.text(), "ShOw");
    EXPECT_EQ(t.lower(), "show");
    EXPECT_TRUE(t.equalsignorecase(KVWToken("SHOW")));
    EXPECT_EQ(t.hash(), KVWToken("show").hash());
    EXPECT_NE(t.compare(KVWToken("show")), 0);
}

TEST(AdminToken, PartialMatchTestsTheTypedTextAgainstTheWord) {
    EXPECT_TRUE(KVWToken("sh").partialMatch("show"));
    EXPECT_TRUE(KVWToken("show").partialMatch("show"));
    EXPECT_FALSE(KVWToken("shows").partialMatch("show"));
    // Typed in capitals, an abbreviation does not match the lower-case word.
    EXPECT_FALSE(KVWToken("SH").partialMatch("show"));
    EXPECT_TRUE(KVWToken("cr").partialMatch(KVWToken("create")));
}

TEST(AdminToken, Conversions) {
    struct BoolCase {
        const char* text;
        int ok;
        int value;
    };
    for (const BoolCase& c : {BoolCase{"true", 1, 1}, {"YES", 1, 1}, {"Off", 1, 0}, {"1", 1, 1}, {"no", 1, 0},
                              {"y", 0, 0}, {"2", 0, 0}}) {
        int value = 7;
        EXPECT_EQ(KVWToken(c.text).asBool(&value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    struct RelCase {
        const char* text;
        int ok;
        long seconds;
    };
    for (const RelCase& c : {RelCase{"0-0:0:0", 1, 0}, {"999-23:59:59", 1, 999 * 86400L + 23 * 3600 + 59 * 60 + 59},
                             {"1-1:1:1", 1, 86400 + 3600 + 61}, {"1000-0:0:0", 0, 0}, {"0-24:0:0", 0, 0},
                             {"0-0:0:0x", 0, 0}, {"-1-0:0:0", 0, 0}, {"0-0:60:0", 0, 0}}) {
        long seconds = -5;
        EXPECT_EQ(KVWToken(c.text).asRelativeTime(&seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
    struct UintCase {
        const char* text;
        int ok;
        unsigned value;
    };
    for (const UintCase& c : {UintCase{"42", 1, 42}, {"0", 1, 0}, {"-1", 0, 0}, {"4x", 0, 0}, {"", 0, 0},
                              {"99999999999", 0, 0}}) {
        unsigned value = 0;
        EXPECT_EQ(KVWToken(c.text).asUnsignedInt(&value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    struct PortCase {
        const char* text;
        bool ok;
    };
    for (const PortCase& c : {PortCase{"80", true}, {"80 - 90", true}, {"80-90", true}, {"1-65535", true},
                              {"0", false}, {"65536", false}, {"90-80", false}, {"80-", false}, {"80x", false}}) {
        EXPECT_EQ(KVWToken(c.text).asPortRange(), c.ok) << c.text;
    }
    EXPECT_TRUE(KVWToken("unlimited").asUnlimited());
    EXPECT_FALSE(KVWToken("Unlimited").asUnlimited());
    EXPECT_TRUE(KVWToken("disable").asDisable());
    EXPECT_TRUE(KVWToken("unset").asUnset());
    EXPECT_EQ(KVWToken("12abc").asUnsigned32(), 12u);
}

TEST(AdminToken, AbsoluteDatesFrom1970To2035InLocalTime) {
    // A zone with daylight saving: the text is taken with saving not in effect.
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    std::time_t t = 0;
    EXPECT_EQ(KVWToken("2035-12-31-23:59:59").asAbsoluteDate(&t), 1);
    EXPECT_EQ(t, 2082758399);
    EXPECT_EQ(KVWToken::formatAbsoluteDate(t), "2035-12-31-23:59:59");
    EXPECT_EQ(KVWToken("1970-01-01-00:00:00").asAbsoluteDate(&t), 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(KVWToken("1969-12-31-23:59:59").asAbsoluteDate(&t), 0);
    EXPECT_EQ(KVWToken("2036-01-01-00:00:00").asAbsoluteDate(&t), 0);
    EXPECT_EQ(KVWToken("2020-01-01").asAbsoluteDate(&t), 0);
    if (old != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(AdminToken, Formatters) {
    kvtest::MessageCapture::get();
    EXPECT_EQ(KVWToken::formatRelativeTime(86400 + 3600 + 60 + 1), "1-1:1:1");
    EXPECT_EQ(KVWToken::formatRelativeTime(0), "0-0:0:0");
    EXPECT_EQ(KVWToken::formatUnsignedInt(4000000000u), "4000000000");
    EXPECT_EQ(KVWToken::formatBool(5), "yes");
    EXPECT_EQ(KVWToken::formatBool(0), "no");
    EXPECT_EQ(KVWToken::formatUnlimited(), "unlimited");
}

}  // namespace
