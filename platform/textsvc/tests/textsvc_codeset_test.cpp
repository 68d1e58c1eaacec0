/*
 * Checks conversion of whole texts between two code sets, the lookup of sets by name, and the code
 * set derived from the environment. The conversion cases are rows of a parameter table run through
 * one test body, which tells three outcomes apart: an exact result, a result with "?" for
 * characters the target lacks, and a null pointer for malformed input.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "nqe/nqe.h"
#include "textsvc_fixture.h"

namespace {

struct CsDeleter {
    void operator()(nqe_cs_t* cs) const { nqe_cs_free(cs); }
};
using Cs = std::unique_ptr<nqe_cs_t, CsDeleter>;

struct ConvertCase {
    const char* from;
    const char* to;
    std::string in;
    bool ok;
    std::string out;
    // Counts replaced characters, not bytes: the euro sign and the CJK character are three bytes
    // each in UTF-8, yet together they count as 2.
    size_t substitutions;
};

// GoogleTest finds this overload by argument type and uses it to show a failing row as "from->to".
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.from << "->" << c.to; }

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, ConvertsSubstitutesOrRefuses) {
    const ConvertCase& c = GetParam();
    Cs from(nqe_cs_new(c.from)), to(nqe_cs_new(c.to));
    ASSERT_TRUE(from && to);
    // len starts at a value no row expects, so a call that forgot to set it would be noticed, even
    // for an empty text.
    size_t len = 12345, subs = 0;
    char* out = nqe_cs_convert(from.get(), to.get(), c.in.data(), c.in.size(), &len, &subs);
    if (!c.ok) {
        EXPECT_EQ(out, nullptr);
        return;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, len), c.out);
    // The terminator lies behind the len bytes and is not counted in them.
    EXPECT_EQ(out[len], '\0');
    EXPECT_EQ(subs, c.substitutions);
    // The caller owns the converted text and releases it with free.
    free(out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertTest,
    ::testing::Values(
        ConvertCase{"UTF-8", "ISO-8859-1", "Gr\xc3\xbc\xc3\x9f" "e", true, "Gr\xfc\xdf" "e", 0},
        ConvertCase{"ISO-8859-1", "UTF8", "Gr\xfc\xdf" "e", true, "Gr\xc3\xbc\xc3\x9f" "e", 0},
        // the euro sign and a CJK character have no place in Latin-1
        ConvertCase{"UTF8", "ISO-8859-1", "a\xe2\x82\xac" "b\xe4\xb8\xad", true, "a?b?", 2},
        ConvertCase{"UTF-8", "UTF-8", "plain", true, "plain", 0},
        ConvertCase{"UTF-8", "UTF-8", "", true, "", 0},
        // a broken sequence is refused, not substituted
        ConvertCase{"UTF-8", "ISO-8859-1", "ab\xc3", false, "", 0},
        ConvertCase{"UTF-8", "ISO-8859-1", "a\xff" "b", false, "", 0},
        // text with an embedded NUL keeps its length
        ConvertCase{"UTF-8", "ISO-8859-1", std::string("a\0b", 3), true, std::string("a\0b", 3), 0}));

TEST(CodeSet, NamesAndUnknownSets) {
    Cs utf8(nqe_cs_new("UTF8"));
    ASSERT_TRUE(utf8);
    EXPECT_STREQ(nqe_cs_name(utf8.get()), "UTF-8");
    EXPECT_EQ(nqe_cs_new("NO-SUCH-CODESET-42"), nullptr);
    EXPECT_EQ(nqe_cs_new(""), nullptr);
    EXPECT_EQ(nqe_cs_new(nullptr), nullptr);
}

TEST(CodeSet, LocalCodeSetFollowsEnvironmentNotSetlocale) {
    // The program never called setlocale; the environment still decides.
    ScopedEnv lang("LC_ALL", "en_US.ISO-8859-1");
    char buf[64];
    ASSERT_EQ(nqe_os_cs_nam(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ISO-8859-1");
    // Two bytes cannot hold the name and its terminator, so the call must report -1.
    char tiny[2];
    EXPECT_EQ(nqe_os_cs_nam(tiny, sizeof tiny), -1);
}

}  // namespace
