/*
 * Checks conversion between UTF-8 and the local code set, formatting into a new buffer, and case
 * folding. The conversion tests run their checks inside in_locale and collect mismatches as text,
 * where an empty string means that nothing differed. Results that arrive as heap strings mostly go
 * through take, which copies and frees them. The code set handles are compared across threads,
 * since the local one belongs to the thread that asks for it.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "kvtest/in_locale.h"
#include "webcore/dvw_utf8.h"

namespace {

using kvtest::in_locale;

// Takes ownership of a converted text; "<NULL>" for NULL.
std::string take(char* s) {
    // Keeps a refused conversion apart from one that gives empty text; std::string cannot be built
    // from null.
    if (s == nullptr) return "<NULL>";
    std::string out(s);
    free(s);
    return out;
}

std::string expect(const std::string& what, const std::string& got, const std::string& want) {
    return got == want ? "" : what + ": got '" + got + "' want '" + want + "'\n";
}

TEST(UtilUtf8, ConversionsInUtf8Locale) {
    in_locale("en_US.UTF-8", [] {
        std::string e;
        const char* cafe = "caf\xc3\xa9";
        e += expect("to local", take(dvw_utf8_to_local(cafe, strlen(cafe))), cafe);
        e += expect("to utf8", take(dvw_local_to_utf8(cafe, strlen(cafe))), cafe);
        e += expect("checked", take(dvw_utf8_to_local_check_valid("\xe2\x82\xac", 3)),
                    "\xe2\x82\xac");
        // The length decides, not the terminator: 0 gives an empty string rather than null, and 3
        // of "abcdef" gives "abc".
        e += expect("empty", take(dvw_utf8_to_local("ignored", 0)), "");
        e += expect("length honoured", take(dvw_utf8_to_local("abcdef", 3)), "abc");
        return e;
    });
}

TEST(UtilUtf8, ConversionsInIso88591Locale) {
    in_locale("de_DE.ISO-8859-1", [] {
        std::string e;
        const char* cafe = "caf\xc3\xa9";
        e += expect("to local", take(dvw_utf8_to_local(cafe, strlen(cafe))), "caf\xe9");
        e += expect("to utf8", take(dvw_local_to_utf8("caf\xe9", 4)), cafe);
        // The euro sign has no place in ISO-8859-1: substituted, or refused
        // by the checking form.
        const char* euro = "5 \xe2\x82\xac";
        std::string sub = take(dvw_utf8_to_local(euro, strlen(euro)));
        // "5 " plus one substitute makes 3 bytes. The substitute itself is left open, so only the
        // size and the first two bytes are checked.
        if (sub == "<NULL>" || sub.size() != 3 || sub.compare(0, 2, "5 ") != 0)
            e += "substituted text wrong: '" + sub + "'\n";
        e += expect("checked", take(dvw_utf8_to_local_check_valid(euro, strlen(euro))), "<NULL>");
        e += expect("checked ok", take(dvw_utf8_to_local_check_valid(cafe, strlen(cafe))),
                    "caf\xe9");
        if (dvw_utf8_get_local_cs() == dvw_utf8_get_utf8_cs()) e += "local code set is UTF-8\n";
        return e;
    });
}

TEST(UtilUtf8, EachThreadHasItsOwnLocalCodeSet) {
    nqe_cs_t* mine = dvw_utf8_get_local_cs();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(dvw_utf8_get_local_cs(), mine);
    nqe_cs_t* other = nullptr;
    // The join comes before the comparison, so other is set by then. Its thread has ended, so the
    // pointer is only compared, not used.
    std::thread([&] { other = dvw_utf8_get_local_cs(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_NE(dvw_utf8_get_utf8_cs(), nullptr);
}

TEST(UtilUtf8, FormatsIntoNewBuffer) {
    char* out = reinterpret_cast<char*>(1);
    // The result counts bytes, not characters: 3 for "caf", 2 for the accented letter and 3 for
    // "=42" make 8.
    EXPECT_EQ(dvw_utf8_sprintf(&out, "%s=%d", "caf\xc3\xa9", 42), 8);
    EXPECT_STREQ(out, "caf\xc3\xa9=42");
    free(out);

    std::string big(1000, 'x');
    EXPECT_EQ(dvw_utf8_sprintf(&out, "<%s>", big.c_str()), 1002);
    EXPECT_EQ(std::string(out), "<" + big + ">");
    free(out);

    out = reinterpret_cast<char*>(1);
    // A null format must also reset the output pointer, hence the junk value stored in it first.
    EXPECT_EQ(dvw_utf8_sprintf(&out, nullptr), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dvw_utf8_sprintf(nullptr, "x"), -1);
}

TEST(UtilUtf8, CaseFoldingFollowsUnicodeRules) {
    EXPECT_EQ(take(dvw_utf8_strtolower("CAF\xc3\x89 \xce\xa3\xce\x91")),
              "caf\xc3\xa9 \xcf\x83\xce\xb1");  // É -> é, ΣΑ -> σα
    // The literal is split because "\xffB" would be read as one hex escape. The byte 0xff is not
    // valid UTF-8 and must pass through while its neighbours are folded.
    EXPECT_EQ(take(dvw_utf8_strtolower("A\xff"
                                       "B")),
              "a\xff"
              "b");
    EXPECT_EQ(dvw_utf8_strtolower(nullptr), nullptr);

    EXPECT_EQ(dvw_utf8_stricmp("CAF\xc3\x89", "caf\xc3\xa9"), 0);
    // Folding decides the sign here: as raw bytes "a" sorts above "A", which would give a positive
    // result.
    EXPECT_LT(dvw_utf8_stricmp("abc", "ABD"), 0);
    EXPECT_GT(dvw_utf8_stricmp("abcd", "ABC"), 0);
    EXPECT_EQ(dvw_utf8_stricmp(nullptr, "a"), -1);
    EXPECT_EQ(dvw_utf8_stricmp("a", nullptr), -1);
}

}  // namespace
