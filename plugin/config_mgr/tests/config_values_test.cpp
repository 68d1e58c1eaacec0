// Typed configuration values: words, booleans, integers, texts and the
// multi-valued forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/zkn_config_data.h"

namespace {

ZKNStringRef ref(const char* text) { return ZKNStringRef(text, -1); }

// Collects the pieces of a multi-valued object. The iterator is reset first, so an earlier walk
// does not shorten the result, and each piece is copied by its length.
template <class V>
std::vector<std::string> pieces(V& value) {
    std::vector<std::string> out;
    ZKNStringRef piece;
    value.resetIterator();
    while (value.next(&piece)) out.emplace_back(piece.getData(), static_cast<size_t>(piece.getLen()));
    return out;
}

TEST(ConfigValues, BooleanTakesExactlyItsFourWords) {
    // Words are matched with their case, so "Yes" and "TRUE" are refused like "on" and "1". Where
    // the status is not 0, the expected true is the value set beforehand.
    struct Case {
        const char* text;
        uint32_t status;
        bool value;
    } cases[] = {{"yes", 0, true},       {"true", 0, true},       {"no", 0, false},      {"false", 0, false},
                 {"Yes", 0x35f023c2, true}, {"TRUE", 0x35f023c2, true}, {"on", 0x35f023c2, true},
                 {"1", 0x35f023c2, true},   {"", 0x35f023c2, true}};
    for (const Case& c : cases) {
        ZKNConfigBoolean b;
        ASSERT_EQ(b.setValue(ref("yes")), 0u);  // a refused word keeps the earlier value
        EXPECT_EQ(b.setLCPValue(ZKNLCPStringRef(c.text, -1)), c.status) << c.text;
        EXPECT_EQ(b.getValue(), c.value) << c.text;
    }
    EXPECT_STREQ(ZKNConfigBoolean::toString(true), "true");
    EXPECT_STREQ(ZKNConfigBoolean::toString(false), "false");
}

TEST(ConfigValues, EnumGivesTheListsWordAndIndex) {
    // The list of words ends with a null pointer, and a word's index is its position: "b" has
    // index 1.
    const char* words[] = {"a", "b", nullptr};
    ZKNConfigEnum e(words);
    std::string text = "bb";
    // Length 1 makes the text "b" although the buffer goes on to "bb", so a match that ran to the
    // terminator would fail here.
    EXPECT_EQ(e.setValue(ZKNStringRef(text.c_str(), 1)), 0u);
    EXPECT_EQ(e.getIndex(), 1);
    EXPECT_STREQ(e.getValue(), "b");
    // getValue() must not point into the caller's text, which may be gone by the time the value is
    // used.
    EXPECT_NE(e.getValue(), text.c_str());
    EXPECT_EQ(e.setValue(ref("c")), 0x35f023c2u);
}

TEST(ConfigValues, IntegerIsOneWholeNumberInTheSigned32BitRange) {
    // The prefix chooses the base: "0x1F" is 31 and "010" is octal, so 8. Blanks around the number
    // are skipped, and an empty or blank text is accepted as 0. One past either end of the range,
    // as in 2147483648, is refused and not clamped.
    struct Case {
        const char* text;
        uint32_t status;
        int value;
    } cases[] = {{"42", 0, 42},          {"  42  ", 0, 42},      {"0x1F", 0, 31},        {"010", 0, 8},
                 {"-7", 0, -7},          {"", 0, 0},             {"   ", 0, 0},          {"2147483647", 0, 2147483647},
                 {"42abc", 0x35f023c2, 0}, {"4 2", 0x35f023c2, 0}, {"12345678901234567890", 0x35f023c2, 0},
                 {"2147483648", 0x35f023c2, 0}, {"-2147483649", 0x35f023c2, 0}};
    for (const Case& c : cases) {
        ZKNConfigInt i;
        EXPECT_EQ(i.setLCPValue(ZKNLCPStringRef(c.text, -1)), c.status) << c.text;
        EXPECT_EQ(i.getValue(), c.value) << c.text;
        // This tells a 0 that was read from a 0 left after a refusal: "" has a value, "42abc" has
        // none.
        EXPECT_EQ(i.hasValue(), c.status == 0) << c.text;
    }
    char buffer[64];
    EXPECT_STREQ(ZKNConfigInt::toString(-12, buffer), "-12");
}

TEST(ConfigValues, StringKeepsTheLastText) {
    ZKNConfigString s;
    // Before any text is set the value is an empty string, not a null pointer.
    EXPECT_STREQ(s.getValue(), "");
    s.setValue(ref("first"));
    // A second text replaces the first, whichever of the two setters is used; the multi-valued
    // classes append instead.
    s.setLCPValue(ZKNLCPStringRef("second", -1));
    EXPECT_STREQ(s.getValue(), "second");
    ZKNConfigLCPString l;
    l.setValue(ref("text"));
    EXPECT_STREQ(l.getValue(), "text");
}

TEST(ConfigValues, MultiValuedTextIsCutAtCommas) {
    // Spaces after a comma are dropped and those before one are kept, so "a, b ,c" gives "b " in
    // the middle; a leading tab stays too. Each comma separates two pieces, even empty ones: ","
    // gives two. A blank text gives none, unless commas are ignored, when "" is one empty piece.
    struct Case {
        const char* text;
        bool ignoreCommas;
        std::vector<std::string> pieces;
    } cases[] = {{"a, b ,c", false, {"a", "b ", "c"}},
                 {"a,,b", false, {"a", "", "b"}},
                 {"a,", false, {"a", ""}},
                 {",", false, {"", ""}},
                 {"", false, {}},
                 {"   ", false, {}},
                 {"\ta", false, {"\ta"}},
                 {"a, b", true, {"a, b"}},
                 {"", true, {""}}};
    for (const Case& c : cases) {
        ZKNConfigMVString mv;
        // Set before the text is given, in the same order as loadEntry() does it.
        mv.ignoreCommas = c.ignoreCommas;
        EXPECT_EQ(mv.setValue(ref(c.text)), 0u);
        // True for the blank texts as well: having a value and having pieces are separate
        // questions.
        EXPECT_TRUE(mv.hasValue());
        EXPECT_EQ(pieces(mv), c.pieces) << c.text;
    }
    ZKNConfigMVLCPString twice;
    twice.setLCPValue(ZKNLCPStringRef("a,b", -1));
    // The second text is appended, and getValue() joins everything with commas.
    twice.setValue(ref("c"));
    EXPECT_STREQ(twice.getValue().getData(), "a,b,c");
    EXPECT_EQ(twice.entries(), 3);
}

TEST(ConfigValues, MultiValuedWordsAndIntegersCheckEveryPiece) {
    const char* words[] = {"x", "y", nullptr};
    ZKNConfigMVEnum e(words);
    EXPECT_EQ(e.setValue(ref("x,y")), 0u);
    // Appends to the first call's words, hence the indexes 0, 1 and 1.
    EXPECT_EQ(e.setValue(ref("y")), 0u);
    std::vector<int> indexes;
    ZKNConfigEnum* word;
    while (e.next(&word)) indexes.push_back(word->getIndex());
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 1}));
    // "x" is valid but "z" is not, and one bad piece takes the value away from the whole object,
    // including the words accepted before.
    EXPECT_EQ(e.setValue(ref("x,z")), 0x35f023c2u);
    EXPECT_FALSE(e.hasValue());

    ZKNConfigMVInt numbers;
    // Pieces follow the rules for single integers, so 0x10 is read as 16.
    EXPECT_EQ(numbers.setValue(ref("1, 0x10")), 0u);
    numbers.resetIterator();
    std::vector<int> got;
    for (int n; numbers.next(&n);) got.push_back(n);
    EXPECT_EQ(got, (std::vector<int>{1, 16}));
    // A bad number in a list has its own code, different from the one a single integer or a word
    // list returns.
    EXPECT_EQ(numbers.setValue(ref("1,x")), 0x35f02035u);
    EXPECT_FALSE(numbers.hasValue());
    // Once invalid, always invalid.
    EXPECT_EQ(numbers.setValue(ref("2")), 0x35f02035u);
}

}  // namespace
