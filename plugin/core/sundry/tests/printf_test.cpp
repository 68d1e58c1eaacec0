#include <gtest/gtest.h>

#include <string>

#include "kv/zkn_svc_support.h"
#include "zkn/zkn_printf.h"

namespace {

template <class... Args>
std::string fmt(const char* format, Args... args) {
    char buffer[256];
    int n = zkn_snprintf_utf8(buffer, sizeof buffer, format, args...);
    if (n < 0) return "<refused>";
    EXPECT_EQ(static_cast<size_t>(n), strlen(buffer)) << format;
    return buffer;
}

TEST(ZKNPrintf, Integers) {
    EXPECT_EQ(fmt("%05d", -5), "-0005");
    EXPECT_EQ(fmt("%-5d|", 42), "42   |");
    EXPECT_EQ(fmt("%+d", 0), "+0");
    EXPECT_EQ(fmt("%.0d|", 0), "|");
    EXPECT_EQ(fmt("% d", 7), " 7");
    EXPECT_EQ(fmt("%#x", 255), "0xff");
    EXPECT_EQ(fmt("%#x", 0), "0");
    EXPECT_EQ(fmt("%#08x", 255), "0x0000ff");
    EXPECT_EQ(fmt("%#8X", 255), "    0XFF");
    EXPECT_EQ(fmt("%#o", 8), "010");
    EXPECT_EQ(fmt("%hd", 70000), "4464");
    EXPECT_EQ(fmt("%lld %llu", -9000000000LL, 18446744073709551615ULL), "-9000000000 18446744073709551615");
    EXPECT_EQ(fmt("%ld %lu %li", -1L, 1UL, 2L), "-1 1 2");
    EXPECT_EQ(fmt("%Lx", 0x123456789ULL), "123456789");
    EXPECT_EQ(fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
    EXPECT_EQ(fmt("%.*d", 3, 7), "007");
    EXPECT_EQ(fmt("%p", reinterpret_cast<void*>(0x1f)), "0x1f");
}

TEST(ZKNPrintf, StringsAndFloats) {
    EXPECT_EQ(fmt("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abc"), "ab|   ab|ab   |ab");
    EXPECT_EQ(fmt("%ls", "bytes"), "bytes");
    EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("%3%|"), "  %|");
    EXPECT_EQ(fmt("%08.3f", 3.14159), "   3.142");
    EXPECT_EQ(fmt("%.2e", 1234.5), "1.23e+03");
    EXPECT_EQ(fmt("%Lg", 2.5L), "2.5");
    EXPECT_EQ(fmt("%-8.1f|", 2.25), "2.2     |");
}

TEST(ZKNPrintf, RefusedFormats) {
    for (const char* format : {"%lf", "%hhd", "%lll", "%hld", "%lhd", "%Lld", "%n", "%a", "%F", "%zu",
                               "%y", "ends with %", "%5.3", "%1.2.3d", "%5*d", "%*1d", "%s %2$s", "%0$d"}) {
        char buffer[32];
        EXPECT_EQ(zkn_snprintf_utf8(buffer, sizeof buffer, format, 1, 2, 3), -1) << format;
    }
}

TEST(ZKNPrintf, PositionalArguments) {
    EXPECT_EQ(fmt("%2$s %1$s", "world", "hello"), "hello world");
    EXPECT_EQ(fmt("%1$s %% %2$d", "a", 5), "a % 5");
    EXPECT_EQ(fmt("%2$s%1$s%3$s%s", "x", "y", "z", "w"), "yxzw");
    EXPECT_EQ(fmt("%3$s%s", "x", "y", "z", "w"), "<refused>") << "1 and 2 are not named";
    EXPECT_EQ(fmt("%1$*2$d|", 7, 4), "   7|");
    EXPECT_EQ(fmt("%2$d", 1, 2), "<refused>") << "argument 1 is left out";
    EXPECT_EQ(fmt("%d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
              "1 2 3 4 5 6 7 8 9 10 11 12");
    EXPECT_EQ(fmt("%s%s%s%s%s%s%s%s%s%s%s", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"),
              "abcdefghijk");
}

TEST(ZKNPrintf, TruncationKeepsTheFullLength) {
    char small[4];
    EXPECT_EQ(zkn_snprintf(small, sizeof small, "%s", "0123456789"), 10);
    EXPECT_STREQ(small, "012");
    EXPECT_EQ(zkn_snprintf(nullptr, 0, "%d", 12345), 5);
    char* text = nullptr;
    EXPECT_EQ(zkn_asprintf(&text, "%s-%d", "id", 7), 4);
    EXPECT_STREQ(text, "id-7");
    zkn_asprintf_free(text);
    EXPECT_EQ(zkn_asprintf(&text, "%n", nullptr), -1);
    EXPECT_EQ(text, nullptr);
}

TEST(ZKNPrintf, WideTextInTheCallsCodeSet) {
    const unsigned short euro[] = {0x20AC, 'x', 0};
    const unsigned short e_acute[] = {0xE9, 0};
    EXPECT_EQ(fmt("%S", euro), "\xE2\x82\xAC" "x");
    EXPECT_EQ(fmt("%C", 0xE9), "\xC3\xA9");
    EXPECT_EQ(fmt("[%.2S]", euro), "[]") << "the first character takes 3 bytes";
    char buffer[3];
    EXPECT_EQ(zkn_snprintf_utf8(buffer, sizeof buffer, "a%S", euro), 5);
    EXPECT_STREQ(buffer, "a") << "a character is never split";
    nqe_cs_t* latin1 = nqe_cs_new("ISO-8859-1");
    char out[8];
    EXPECT_EQ(zkn_snprintf_cs(out, sizeof out, latin1, "%S", e_acute), 1);
    EXPECT_STREQ(out, "\xE9");
    EXPECT_EQ(zkn_snprintf_cs(out, sizeof out, latin1, "%S", euro), -1) << "no euro in Latin-1";
    char* text = nullptr;
    EXPECT_EQ(zkn_asprintf_cs(&text, latin1, "%C", 0xE9), 1);
    zkn_asprintf_free(text);
    nqe_cs_free(latin1);
}

}  // namespace
