/*
 * Checks how language tags are brought into locale form, how locale handles are named, how
 * formatted output is cut to its buffer, and which language the system reports for messages. Tag
 * normalisation runs from a parameter table, with the locale and the language form checked for the
 * same input. Tests that depend on the process environment or on LC_MESSAGES put the earlier value
 * back, because later tests in the same process would see the change.
 */
#include <gtest/gtest.h>
#include <clocale>
#include <cstring>

#include <string>

#include "nqe/nqe.h"
#include "textsvc_fixture.h"

namespace {

struct CanonCase {
    const char* in;
    // One code serves both calls: an entry is refused as a locale exactly when it is refused as a
    // language. loc and lang are compared only when it is 0.
    int rc;
    const char* loc;
    const char* lang;
};

void PrintTo(const CanonCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class CanonicalTest : public ::testing::TestWithParam<CanonCase> {};

TEST_P(CanonicalTest, NormalisesAcceptLanguageEntries) {
    const CanonCase& c = GetParam();
    char loc[32], lang[32];
    EXPECT_EQ(nqe_canonical_loc(c.in, loc, sizeof loc), c.rc);
    EXPECT_EQ(nqe_canonical_lang(c.in, lang, sizeof lang), c.rc);
    if (c.rc == 0) {
        EXPECT_STREQ(loc, c.loc);
        EXPECT_STREQ(lang, c.lang);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CanonicalTest,
                         ::testing::Values(CanonCase{"en-us", 0, "en_US", "en"},
                                           CanonCase{"de_DE.UTF-8", 0, "de_DE", "de"},
                                           CanonCase{"fr;q=0.5", 0, "fr", "fr"},
                                           CanonCase{" EN-GB ;q=0.8", 0, "en_GB", "en"},
                                           CanonCase{"pt_BR@euro", 0, "pt_BR", "pt"},
                                           CanonCase{"es-419", 0, "es_419", "es"},
                                           CanonCase{"", -1, "", ""},
                                           CanonCase{";q=1", -1, "", ""},
                                           CanonCase{"en-", -1, "", ""},
                                           CanonCase{"../etc", -1, "", ""},
                                           CanonCase{"*", -1, "", ""}));

TEST(Canonical, CutsToTheBufferAndSaysSo) {
    char small[4];
    // "en_US" needs six bytes with its terminator. Four bytes hold "en_" and the terminator, and
    // -1 tells the caller that the name was cut.
    EXPECT_EQ(nqe_canonical_loc("en-us", small, sizeof small), -1);
    EXPECT_STREQ(small, "en_");
    EXPECT_EQ(nqe_canonical_loc("en-us", small, 0), -1);
}

TEST(Locale, NamedLocaleKeepsItsName) {
    nqe_loc_t* loc = nqe_loc_new("de_DE.ISO-8859-1");
    ASSERT_NE(loc, nullptr);
    EXPECT_STREQ(nqe_loc_name(loc), "de_DE.ISO-8859-1");
    nqe_loc_free(loc);
}

TEST(Locale, CurrentLocaleComesFromTheEnvironment) {
    // LC_ALL overrides the other locale variables, so the result does not depend on how the
    // machine running the test is set up.
    ScopedEnv lang("LC_ALL", "fr_FR.UTF-8");
    nqe_loc_t* loc = nqe_loc_new(nullptr);
    ASSERT_NE(loc, nullptr);
    EXPECT_STREQ(nqe_loc_name(loc), "fr_FR.UTF-8");
    nqe_loc_free(loc);
}

TEST(Locale, NamesThatCouldLeaveTheCatalogDirectoryAreRefused) {
    for (const char* bad : {"../../etc", "de/DE", "..", "a b"}) EXPECT_EQ(nqe_loc_new(bad), nullptr) << bad;
}

TEST(Format, ReportsTheFullLengthAndCuts) {
    char buf[8];
    // nqe_vsprintf takes a va_list, so this variadic lambda builds a new one for each call; a list
    // that has been read cannot be used again.
    auto call = [&](size_t size, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int n = nqe_vsprintf(buf, size, fmt, ap);
        va_end(ap);
        return n;
    };
    // "abcdef-42" is 9 characters long, and that is returned although the 8-byte buffer keeps only
    // 7 of them and the terminator.
    EXPECT_EQ(call(sizeof buf, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(call(sizeof buf, "%d", 7), 1);
    EXPECT_STREQ(buf, "7");
}

}  // namespace

TEST(Locale, SystemLanguageIsTheLanguageOfTheMessagesLocale) {
    // Copied into a string because a later setlocale call may overwrite the text its result points
    // to.
    const std::string saved = setlocale(LC_MESSAGES, nullptr);
    struct Case {
        const char* locale;
        const char* language;
    };
    for (const Case& c : {Case{"C", "C"}, Case{"C.UTF-8", "C"}, Case{"de_DE.UTF-8", "de"},
                          Case{"fr_FR.UTF-8", "fr"}}) {
        if (setlocale(LC_MESSAGES, c.locale) == nullptr) continue;  // not generated here
        char name[16];
        EXPECT_EQ(nqe_os_lang_name(name, sizeof name), 0) << c.locale;
        EXPECT_STREQ(name, c.language) << c.locale;
    }
    setlocale(LC_MESSAGES, saved.c_str());
    char tiny[2];
    setlocale(LC_MESSAGES, "de_DE.UTF-8");
    // If the German locale is not installed, setlocale changes nothing and the saved one stays.
    // "C" would fit into two bytes, so the check is skipped then; "de" needs three with its
    // terminator.
    if (std::strcmp(setlocale(LC_MESSAGES, nullptr), "C") != 0) {
        EXPECT_EQ(nqe_os_lang_name(tiny, sizeof tiny), -1);
    }
    setlocale(LC_MESSAGES, saved.c_str());
}
