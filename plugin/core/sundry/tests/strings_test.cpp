#include <gtest/gtest.h>

#include <string>

#include "../../memory/tests/counting_allocator.h"
#include "zkn/zkn_format_string.h"
#include "zkn/zkn_number.h"
#include "zkn/zkn_strings.h"

namespace {

TEST(ZKNString, InlineThenExactHeapGrowth) {
    CountingAllocator a;
    ZKNString s(&a);
    std::string text(255, 'x');
    ASSERT_EQ(s.append(text.data(), 255), 1);
    EXPECT_TRUE(s.isInline());
    EXPECT_EQ(a.allocations, 0);
    ASSERT_EQ(s.append("y", 1), 1);
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.getCapacity(), 257u);
    EXPECT_EQ(a.allocations, 1);
    s.set("short", -1);
    EXPECT_FALSE(s.isInline()) << "the heap buffer is kept";
    EXPECT_STREQ(s.getData(), "short");
}

TEST(ZKNString, NothingAppendsNothingAndFailuresKeepTheText) {
    CountingAllocator a;
    ZKNString s("keep", -1, &a);
    EXPECT_EQ(s.append(nullptr, -1), 1);
    EXPECT_EQ(s.append("abc", 0), 1);
    EXPECT_STREQ(s.getData(), "keep");
    a.refuse = 1;
    std::string big(1000, 'b');
    EXPECT_EQ(s.set(big.data(), 1000), 0);
    EXPECT_STREQ(s.getData(), "keep");
    EXPECT_EQ(s.getLen(), 4);
    EXPECT_EQ(s.append(big.data(), 1000), 1);
    EXPECT_EQ(s.getLen(), 1004);
}

TEST(ZKNString, HashIsCachedUntilTheTextChanges) {
    ZKNString s("abc", -1);
    uint32_t first = s.hash();
    EXPECT_EQ(first, zkn_string_hasher.hash("abc", 3));
    s.append("d", 1);
    EXPECT_EQ(s.hash(), zkn_string_hasher.hash("abcd", 4)) << "recomputed after a change";
    uint32_t other = s.hash(&zkn_icase_string_hasher);
    EXPECT_EQ(other, zkn_icase_string_hasher.hash("abcd", 4));
    EXPECT_EQ(s.hash(), zkn_string_hasher.hash("abcd", 4)) << "another hasher leaves the cache";
    // The high byte enters sign-extended for char, unsigned for bytes.
    const char high[] = "\x80";
    const unsigned char raw[] = {0x80};
    EXPECT_NE(zkn_string_hasher.hash(high, 1), zkn_binary_hasher.hash(raw, 1));
    EXPECT_EQ(zkn_string_hasher.hash(high, 1), (5381u * 33) ^ 0xFFFFFF80u);
}

TEST(ZKNString, CaseInsensitiveKinds) {
    ZKNCaseStringRef a("Content-Type"), b("content-TYPE");
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hash(), b.hash());
    ZKNCaseStringRef c("caf\xc3\x89"), d("CAF\xc3\xa9");
    EXPECT_TRUE(c.equals(d));
    EXPECT_EQ(c.hash(), d.hash());
    ZKNStringRef e("abc"), f("ABC");
    EXPECT_FALSE(e.equals(f));
    EXPECT_LT(ZKNStringRef("ab").compare(ZKNStringRef("abc")), 0);
}

TEST(ZKNString, SetAllocatorMovesTheHeapText) {
    CountingAllocator a, b;
    std::string big(300, 'q');
    ZKNString s(big.data(), 300, &a);
    ASSERT_TRUE(s.setAllocator(&b));
    EXPECT_EQ(a.deallocations, 1);
    EXPECT_EQ(b.allocations, 1);
    EXPECT_EQ(std::string(s.getData()), big);
    a.refuse = 1;
    EXPECT_FALSE(s.setAllocator(&a));
    EXPECT_EQ(s.getAllocator(), &b);
}

TEST(ZKNStringRef, TerminatedCopyOnDemand) {
    CountingAllocator a;
    const char* text = "abcdef";
    ZKNStringRef r(text, 3, &a);
    const char* t1 = r.getNullTermData();
    EXPECT_NE(t1, text);
    EXPECT_STREQ(t1, "abc");
    EXPECT_EQ(r.getNullTermData(), t1);
    EXPECT_EQ(a.allocations, 1) << "copied once";
    ZKNStringRef whole(text);
    EXPECT_EQ(whole.getNullTermData(), text);
    EXPECT_EQ(whole.getLen(), 6);
    ZKNStringRef empty;
    EXPECT_EQ(empty.getLen(), 0);
    EXPECT_STREQ(empty.getNullTermData(), "");
    a.refuse = 1;
    ZKNStringRef failing(text, 2, &a);
    EXPECT_EQ(failing.getNullTermData(), nullptr);
}

TEST(ZKNStringIter, TokensWithQuotes) {
    const char* list = "one,\"two\",three";
    ZKNStringIter it(list, 15, ',');
    EXPECT_TRUE(it.contains(ZKNStringRef("two")));
    EXPECT_TRUE(it.contains(ZKNStringRef("three")));
    EXPECT_FALSE(it.contains(ZKNStringRef("tw")));
    ZKNStringIter no_quotes(list, 15, ',', true);
    EXPECT_FALSE(no_quotes.contains(ZKNStringRef("two")));
    ZKNStringIter spaced(" gzip, deflate", 14, ',');
    EXPECT_TRUE(spaced.contains(ZKNCaseStringRef("DEFLATE")));
    ZKNStringIter blanks("   ", 3, ',');
    EXPECT_FALSE(blanks.contains(ZKNStringRef("")));
}

struct NumberCase {
    const char* text;
    int base;
    bool is_unsigned;
    int64_t value;
    int32_t consumed;
    int error;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" base " << c.base;
}

class NumberParsing : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberParsing, ValueConsumedAndErrno) {
    const NumberCase& c = GetParam();
    ZKNStringRef text(c.text);
    int32_t consumed = -7;
    errno = 0;
    int64_t value = c.is_unsigned ? static_cast<int64_t>(zkn_strtoul(text, &consumed, c.base))
                                  : zkn_strtol(text, &consumed, c.base);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(errno, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberParsing,
    ::testing::Values(NumberCase{"  -42", 10, false, -42, 5, 0},
                      NumberCase{"\t+7x", 10, false, 7, 3, 0},
                      NumberCase{"0x1f", 0, false, 31, 4, 0},
                      NumberCase{"0X1F", 0, false, 31, 4, 0},
                      NumberCase{"017", 0, false, 15, 3, 0},
                      NumberCase{"09", 0, false, 0, 0, 0},
                      NumberCase{"7", 0, false, 7, 1, 0},
                      NumberCase{"", 0, false, 0, 0, 0},
                      NumberCase{"0x1f", 16, false, 0, 1, 0},
                      NumberCase{"ff", 16, false, 255, 2, 0},
                      NumberCase{"zz", 36, false, 1295, 2, 0},
                      NumberCase{"777", 8, false, 511, 3, 0},
                      NumberCase{"abc", 10, false, 0, 0, 0},
                      NumberCase{"9223372036854775808", 10, false, INT64_MAX, 19, ERANGE},
                      NumberCase{"-9223372036854775808", 10, false, INT64_MIN, 20, 0},
                      NumberCase{"-9223372036854775809", 10, false, INT64_MIN, 20, ERANGE},
                      NumberCase{"5", 1, false, 0, 0, EINVAL},
                      NumberCase{"5", 37, false, 0, 0, EINVAL},
                      NumberCase{"-1", 10, true, -1, 2, 0},
                      NumberCase{"18446744073709551616", 10, true, -1, 20, ERANGE},
                      NumberCase{"18446744073709551615", 10, true, -1, 20, 0}));

TEST(ZKNNumber, WideStrings) {
    const unsigned short wide[] = {' ', '1', '2', 0};
    ZKNWStringRef w(wide);
    int32_t consumed = 0;
    EXPECT_EQ(zkn_strtol(w, &consumed, 10), 12);
    EXPECT_EQ(consumed, 3);
    ZKNSysWString sys(L"-0x10", -1);
    EXPECT_EQ(zkn_strtol(sys, nullptr, 0), -16);
}

TEST(ZKNFormat, LettersAndPercents) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"a%bc%%d%", "aXc%d%"},
        {"%b and %c", "X and Y"},
        {"%q!", "q!"},
        {"", ""},
    };
    ZKNStringRef inserts[] = {ZKNStringRef("X"), ZKNStringRef("Y")};
    for (const auto& c : cases) {
        ZKNString out;
        ASSERT_TRUE(zkn_format_string(ZKNStringRef(c.format), "bc", inserts, out));
        EXPECT_STREQ(out.getData(), c.expected) << c.format;
    }
    ZKNLCPStringRef lcp_inserts[] = {ZKNLCPStringRef("1")};
    ZKNLCPString lcp_out;
    ASSERT_TRUE(zkn_format_lcp_string(ZKNLCPStringRef("<%n>"), "n", lcp_inserts, lcp_out));
    EXPECT_STREQ(lcp_out.getData(), "<1>");
}

}  // namespace
