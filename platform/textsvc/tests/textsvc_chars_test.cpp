/*
 * Checks the nqe character functions with small byte strings whose results can be worked out by
 * hand: decoding and encoding one character, converting whole texts, searching, copying and
 * comparing without regard to case. Code sets and locales are opened by name through two helpers
 * that tie each handle to its free function, so a handle lives until its test ends. The larger
 * tests walk a table or all 256 byte values, and print the set and text or byte when a row fails.
 * Just one test changes state outside its own handles, the default code set, and it clears that
 * again.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "nqe/nqe.h"

namespace {

using CsPtr = std::unique_ptr<nqe_cs_t, void (*)(nqe_cs_t*)>;
using LocPtr = std::unique_ptr<nqe_loc_t, void (*)(nqe_loc_t*)>;

// The free function travels in the pointer as its deleter. unique_ptr does not call a deleter on
// null, so a name that nqe_cs_new refuses gives a null pointer that a test can compare with
// nullptr.
CsPtr cs(const char* name) { return CsPtr(nqe_cs_new(name), nqe_cs_free); }
LocPtr loc(const char* name) { return LocPtr(nqe_loc_new(name), nqe_loc_free); }

TEST(TextChars, DecodeOneCharacter) {
    auto utf8 = cs("UTF8");
    auto latin1 = cs("ISO-8859-1");
    struct Case {
        nqe_cs_t* cs;
        const char* text;
        size_t len;
        // Expected return value: the number of bytes the character takes, or -1 for a sequence
        // that is refused. The euro sign, E2 82 AC, takes 3; its first two bytes alone give -1.
        int bytes;
        nqe_unit_t unit;
    } cases[] = {
        {utf8.get(), "A", 1, 1, 'A'},
        {utf8.get(), "\xc3\xa9", 2, 2, 0xE9},
        {utf8.get(), "\xe2\x82\xac", 3, 3, 0x20AC},
        {utf8.get(), "\xe2\x82", 2, -1, 0},      // cut off
        {utf8.get(), "\xc0\xaf", 2, -1, 0},      // overlong
        {utf8.get(), "\xed\xa0\x80", 3, -1, 0},  // a surrogate
        {utf8.get(), "", 1, 0, 0},
        {latin1.get(), "\xe9", 1, 1, 0xE9},
    };
    for (const auto& c : cases) {
        nqe_unit_t unit = 0;
        EXPECT_EQ(nqe_mbtowc(c.cs, &unit, c.text, c.len), c.bytes) << c.text;
        // The unit is compared only after a character was expected, so the rows that expect 0 or
        // -1 demand nothing of what is left in it.
        if (c.bytes > 0) {
            EXPECT_EQ(unit, c.unit);
        }
    }
    char buf[8];
    // The return value is the number of bytes written: 0xE9 is one byte in Latin-1, 0x20AC has no
    // Latin-1 byte and gives -1, and the same unit takes three bytes in UTF-8.
    EXPECT_EQ(nqe_wctomb(latin1.get(), buf, 0xE9), 1);
    EXPECT_EQ(nqe_wctomb(latin1.get(), buf, 0x20AC), -1);
    EXPECT_EQ(nqe_wctomb(utf8.get(), buf, 0x20AC), 3);
}

TEST(TextChars, ConversionsIntoCallerBuffers) {
    auto utf8 = cs("UTF8");
    auto latin1 = cs("ISO-8859-1");
    char out[16];
    // Four Latin-1 bytes become five, because E9 turns into C3 A9. The result is compared by the
    // returned length, so the test does not depend on a terminator.
    EXPECT_EQ(nqe_to_utf8(latin1.get(), "caf\xe9", 4, out, sizeof out), 5);
    EXPECT_EQ(std::string(out, 5), "caf\xc3\xa9");
    EXPECT_EQ(nqe_from_utf8(latin1.get(), "caf\xc3\xa9", 5, out, sizeof out), 4);
    EXPECT_LT(nqe_from_utf8(latin1.get(), "\xe2\x82\xac", 3, out, sizeof out), 0);
    EXPECT_LT(nqe_to_utf8(latin1.get(), "caf\xe9", 4, out, 4), 0) << "target too small";
    nqe_unit_t units[8];
    // The five bytes are "a" and one four-byte character beyond U+FFFF. That character needs a
    // surrogate pair, so three units come out: 0x61, 0xD83D, 0xDE00.
    EXPECT_EQ(nqe_to_ucs2(utf8.get(), "a\xf0\x9f\x98\x80", 5, units, 8), 3);
    EXPECT_EQ(units[1], 0xD83D);
    // Restartable: one unit of room at a time.
    const nqe_unit_t* src = units;
    // left counts units still to be read, while room counts bytes still free in the target.
    size_t left = 3;
    char wide_out[8];
    char* dst = wide_out;
    size_t room = 1;
    // One byte of room takes just the "a". The call still returns 0, and left falling from 3 to 2
    // is what shows that the pair is waiting.
    EXPECT_EQ(nqe_from_ucs2_r(utf8.get(), &src, &left, &dst, &room), 0);
    EXPECT_EQ(left, 2u);
    // Only room is renewed. src, left and dst carry on from where the first call left them, so the
    // four bytes of the pair land right behind the "a".
    room = 8;
    EXPECT_EQ(nqe_from_ucs2_r(utf8.get(), &src, &left, &dst, &room), 0);
    EXPECT_EQ(std::string(wide_out, static_cast<size_t>(dst - wide_out)), "a\xf0\x9f\x98\x80");
    // The count leaves out the closing zero: two units for "h" and e-acute. The call reuses units,
    // and nqe_wcstombs then reads them up to that zero and reports three bytes.
    EXPECT_EQ(nqe_mbstowcs(utf8.get(), units, "h\xc3\xa9", 8), 2u);
    char back[8];
    EXPECT_EQ(nqe_wcstombs(utf8.get(), back, units, 8), 3u);
    EXPECT_STREQ(back, "h\xc3\xa9");
    EXPECT_EQ(nqe_mbstowcs(utf8.get(), units, "\xff", 8), static_cast<size_t>(-1));
}

// A single-byte set's way back from a character to its byte: every byte's
// character finds the lowest byte that gives it, and a character the set
// lacks finds none, whichever order the set's bytes put the characters in.
TEST(TextChars, SingleByteSetsEncodeEachCharacterTheirBytesDecode) {
    for (const char* name : {"ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R", "IBM037", "ANSI_X3.4-1968"}) {
        auto set = cs(name);
        ASSERT_NE(set, nullptr) << name;
        nqe_unit_t units[256];
        bool mapped[256];
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            // Byte 0 is entered by hand as unit 0. The short circuit keeps nqe_mbtowc from being
            // called for it, so it need not return 1 there.
            mapped[b] = b == 0 || nqe_mbtowc(set.get(), &units[b], &byte, 1) == 1;
            if (b == 0) units[b] = 0;
        }
        for (int b = 0; b < 256; ++b) {
            if (!mapped[b]) continue;
            // The search ends at b at the latest, since b is mapped and equals itself. If bytes 5
            // and 9 gave the same character, both would expect byte 5. mapped is tested first
            // because units may be unset for a byte that has no character.
            int lowest = 0;
            while (!mapped[lowest] || units[lowest] != units[b]) ++lowest;
            char out[8] = {};
            ASSERT_EQ(nqe_wctomb(set.get(), out, units[b]), 1) << name << " byte " << b;
            EXPECT_EQ(static_cast<unsigned char>(out[0]), lowest) << name << " byte " << b;
        }
        // 0x4E2D is a CJK character, which none of the six sets contains.
        char out[8];
        EXPECT_EQ(nqe_wctomb(set.get(), out, 0x4E2D), -1) << name;
    }
}

// Text from UTF-8: runs of ASCII are copied only where the target spells
// ASCII as UTF-8 does; an EBCDIC target gets its own bytes for them.
TEST(TextChars, FromUTF8KeepsASCIIOnlyWhereTheTargetSpellsItSo) {
    struct Case {
        const char* set;
        // A std::string, not a char pointer, so that rows with a zero byte inside keep their full
        // length when data() and size() are passed on.
        std::string text;
        // Counted in target bytes: "user=caf", a two-byte e-acute and " ok" are 13 bytes of UTF-8
        // but 12 of Latin-1.
        int length;  // -1: refused
        std::string bytes;
    } cases[] = {
        {"ISO-8859-1", "user=caf\xc3\xa9 ok", 12, "user=caf\xe9 ok"},
        {"ISO-8859-15", "\xe2\x82\xac 5", 3, "\xa4 5"},
        {"ANSI_X3.4-1968", "Version=1, abc+/=", 17, "Version=1, abc+/="},
        {"ANSI_X3.4-1968", "ab\xc3\xa9", -1, ""},
        {"IBM037", "AB1 a", 5, "\xc1\xc2\xf1\x40\x81"},
        {"UTF8", "a\xc3\xa9" "b", 4, "a\xc3\xa9" "b"},
        {"UTF8", "a\xc3", -1, ""},
        {"ISO-8859-1", std::string("a\0b", 3), 3, std::string("a\0b", 3)},
        // Runs longer than a machine word, ended by a character outside
        // ASCII or by a zero byte anywhere in the word.
        {"ISO-8859-1", "0123456789abcdef\xc3\xa9xyz", 20, "0123456789abcdef\xe9xyz"},
        {"ISO-8859-1", std::string("0123456789\0abcdefghij", 21), 21, std::string("0123456789\0abcdefghij", 21)},
        {"ANSI_X3.4-1968", "0123456789abcdefghi\xc3\xa9", -1, ""},
        {"IBM037", "ABCDEFGHIJKL", 12, "\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xd1\xd2\xd3"},
        {"UTF8", "abcdefgh\xffijk", -1, ""},
    };
    for (const Case& c : cases) {
        auto set = cs(c.set);
        char out[32];
        const int n = nqe_from_utf8(set.get(), c.text.data(), c.text.size(), out, sizeof out);
        EXPECT_EQ(n, c.length) << c.set << " " << c.text;
        // For a refused text only the return value counts; what was already written to out is not
        // looked at.
        if (n >= 0 && c.length >= 0) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << c.set << " " << c.text;
        }
    }
    auto latin1 = cs("ISO-8859-1");
    char small[4];
    EXPECT_LT(nqe_from_utf8(latin1.get(), "abcdef", 6, small, sizeof small), 0) << "a run longer than the room";
}

TEST(TextChars, SearchesAndCopiesKeepCharactersWhole) {
    auto utf8 = cs("UTF8");
    // Byte offsets: a at 0, e-acute at 1 and 2, the slashes at 3 and 5, b at 4.
    const char* text = "a\xc3\xa9/b/";
    EXPECT_EQ(nqe_strchr(utf8.get(), text, '/'), text + 3);
    EXPECT_EQ(nqe_strrchr(utf8.get(), text, '/'), text + 5);
    // 0xa9 is the second byte of the e-acute but not a character of this text, so a plain byte
    // search would wrongly find it at offset 2.
    EXPECT_EQ(nqe_strchr(utf8.get(), text, 0xa9), nullptr);
    EXPECT_EQ(nqe_strstr(utf8.get(), text, "/b"), text + 3);
    char out[8] = {};
    nqe_strncpy(utf8.get(), out, text, 2);  // would split the e-acute
    EXPECT_STREQ(out, "a");
    char cat[8] = "x";
    // Three bytes hold "a" and the whole e-acute, so here nothing is cut back.
    nqe_strncat(utf8.get(), cat, text, 3);
    EXPECT_STREQ(cat, "xa\xc3\xa9");
}

TEST(TextChars, CaseInsensitiveUnderLocales) {
    auto utf8 = cs("UTF8");
    auto latin1 = cs("ISO-8859-1");
    auto german = loc("de_DE.UTF-8");
    auto german_latin1 = loc("de_DE.ISO-8859-1");
    // The length is in bytes, not characters: the same word is 6 long in UTF-8 and 5 in Latin-1.
    EXPECT_EQ(nqe_strnicmp(utf8.get(), german.get(), "\xc3\x84rger", "\xc3\xa4RGER", 6), 0);
    EXPECT_EQ(nqe_strnicmp(latin1.get(), german_latin1.get(), "\xc4rger", "\xe4RGER", 5), 0);
    EXPECT_LT(nqe_stricmp(utf8.get(), nullptr, "abc", "abd"), 0);
    // The texts differ at their fourth character, which the limit of 3 keeps out of the
    // comparison.
    EXPECT_EQ(nqe_strnicmp(utf8.get(), nullptr, "abcX", "ABCy", 3), 0);
    EXPECT_EQ(nqe_towlower(german.get(), 0xC4), 0xE4);
    nqe_unit_t a[] = {0xC4, 'B', 0}, b[] = {0xE4, 'b', 0};
    EXPECT_EQ(nqe_wcsnicmp(german.get(), a, b, 3), 0);
    // The same arrays that matched without regard to case must differ here, as 0xC4 and 0xE4 are
    // different units.
    EXPECT_NE(nqe_wcsncmp(a, b, 3), 0);
    char text[] = "\xc3\x84RGER";
    EXPECT_STREQ(nqe_strlower(utf8.get(), text), "\xc3\xa4rger");
    char bad[] = "\xff";
    EXPECT_EQ(nqe_strlower(utf8.get(), bad), nullptr);
    EXPECT_TRUE(nqe_iswspace(' '));
    EXPECT_EQ(nqe_wcslen(a), 2u);
    EXPECT_EQ(nqe_wcschr(a, 'B'), a + 1);
}

TEST(TextChars, DefaultCodeSet) {
    auto utf8 = cs("UTF8");
    nqe_set_def_cs(utf8.get());
    EXPECT_EQ(nqe_get_def_cs(), utf8.get());
    // The getter returned the very pointer that was set, so the default refers to this handle. It
    // has to be cleared before utf8 goes out of scope and is passed to nqe_cs_free.
    nqe_set_def_cs(nullptr);
}

}  // namespace
