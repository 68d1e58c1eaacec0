/*
 * Checks how message catalogs are found, read and converted, using real catalog files in a
 * temporary directory. The fixture builds a German and a C catalog before each test, and each test
 * points NLSPATH at the templates it wants tried. Texts are then fetched from set 1 with a
 * recognisable default, so a missing message cannot pass for a found one. NLSPATH and the data
 * directory are process-wide, so a test must not leave its own settings behind.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "nqe/nqe.h"
#include "textsvc_fixture.h"

namespace {

// A catalog per locale: Latin-1 texts for de_DE.ISO-8859-1, UTF-8 for C.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows. Message 2 exists only here, which lets a test tell this catalog from the C one.
        build_catalog(dir.path() + "/de_DE.ISO-8859-1", "kvtst.cat",
                      {{1, "Gr\xfc\xdf" "e"}, {2, "nur hier"}}, "de_DE.ISO-8859-1");
        build_catalog(dir.path() + "/C", "kvtst.cat", {{1, "Hello \xe2\x82\xac"}});
    }
    const char* get(nqe_cat_t* cat, int number, const nqe_cs_t* cs) {
        return nqe_catgets(cat, 1, number, "?NOPE?", cs);
    }
    TempDir dir;
};

TEST_F(CatalogTest, NamedLocaleFindsItsCatalogAndConverts) {
    ScopedEnv path("NLSPATH", dir.path() + "/%L/%N:" + dir.path() + "/C/%N");
    nqe_loc_t* de = nqe_loc_new("de_DE.ISO-8859-1");
    nqe_cs_t* utf8 = nqe_cs_new("UTF8");
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 1, de);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(get(cat, 1, nullptr), "Gr\xfc\xdf" "e");  // the catalog's own code set
    // Each Latin-1 byte becomes two in UTF-8: 0xFC turns into C3 BC and 0xDF into C3 9F.
    EXPECT_STREQ(get(cat, 1, utf8), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_STREQ(get(cat, 3, utf8), "?NOPE?");
    EXPECT_EQ(nqe_catgets(cat, 2, 1, nullptr, nullptr), nullptr);  // only set 1 exists
    EXPECT_EQ(nqe_catclose(cat), 0);
    nqe_cs_free(utf8);
    nqe_loc_free(de);
}

TEST_F(CatalogTest, LocaleWithoutCatalogFallsBackAlongThePath) {
    ScopedEnv path("NLSPATH", dir.path() + "/%L/%N:" + dir.path() + "/C/%N");
    // No directory is built for this locale, so the first template misses and the second, with its
    // fixed C directory, has to match.
    nqe_loc_t* en = nqe_loc_new("en_US.ISO-8859-1");
    nqe_cs_t* latin1 = nqe_cs_new("ISO-8859-1");
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 1, en);
    ASSERT_NE(cat, nullptr);
    // The C catalog is UTF-8; the euro sign has no Latin-1 form.
    EXPECT_STREQ(get(cat, 1, latin1), "Hello ?");
    // Asking again without a code set after a converted lookup shows that the conversion left the
    // original text alone.
    EXPECT_STREQ(get(cat, 1, nullptr), "Hello \xe2\x82\xac");
    nqe_catclose(cat);
    nqe_cs_free(latin1);
    nqe_loc_free(en);
}

TEST_F(CatalogTest, ExpandsLanguageTerritoryCodeSetAndPercent) {
    build_catalog(dir.path() + "/de/DE/ISO-8859-1%", "kvtst.cat", {{1, "parts"}}, "de_DE.ISO-8859-1");
    // For this locale the template expands to de/DE/ISO-8859-1%/kvtst.cat, the doubled percent
    // sign giving a single one.
    ScopedEnv path("NLSPATH", dir.path() + "/%l/%t/%c%%/%N");
    nqe_loc_t* de = nqe_loc_new("de_DE.ISO-8859-1");
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 1, de);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(get(cat, 1, nullptr), "parts");
    nqe_catclose(cat);
    nqe_loc_free(de);
}

TEST_F(CatalogTest, PathsThatSpellTheSuffixOutFindTheCatalog) {
    // The name passed in already ends in .cat, so the file is found only if the suffix is not
    // doubled to kvtst.cat.cat.
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N.cat");
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 1, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(get(cat, 1, nullptr), "Hello \xe2\x82\xac");
    nqe_catclose(cat);
}

TEST_F(CatalogTest, CurrentLocaleIsTakenFromTheEnvironment) {
    ScopedEnv path("NLSPATH", dir.path() + "/%L/%N");
    ScopedEnv lang("LC_ALL", "de_DE.ISO-8859-1");
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    // The C catalog has no message 2, so this text proves that the German one was opened.
    EXPECT_STREQ(get(cat, 2, nullptr), "nur hier");
    nqe_catclose(cat);
}

TEST_F(CatalogTest, MissingCatalogSaysNoSuchFile) {
    ScopedEnv path("NLSPATH", dir.path() + "/%L/%N");
    // Cleared first so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(nqe_catopen("kvnone.cat", 1, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(CatalogTest, UnreadableCatalogSaysPermission) {
    std::string file = dir.path() + "/C/kvtst.cat";
    // The directories are opened to other users so that, after the switch to an unprivileged user,
    // only the mode of the file itself can cause the refusal.
    chmod(dir.path().c_str(), 0755);
    chmod((dir.path() + "/C").c_str(), 0755);
    chmod(file.c_str(), 0);
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");
    // Root reads every file, so the check runs as an unprivileged user then.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0) exit(2);
            errno = 0;
            bool refused = nqe_catopen("kvtst.cat", 1, nullptr) == nullptr;
            exit(refused && errno == EPERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CatalogTest, DataDirectoryExtendsTheSearchPath) {
    // This template matches nothing, so the catalog can be found only through the entries added
    // for the data directory.
    ScopedEnv path("NLSPATH", "/nonexistent/%N");
    nqe_set_dir(dir.path().c_str());
    EXPECT_EQ(nqe_get_dir(), dir.path());
    std::string nlspath = nqe_get_nlspath();
    EXPECT_EQ(nlspath.rfind("/nonexistent/%N", 0), 0u);
    nqe_cat_t* cat = nqe_catopen("kvtst.cat", 1, nullptr);
    // Reset before the assertion, because a failing ASSERT_NE returns at once and would leave the
    // directory set for later tests.
    nqe_set_dir("");
    ASSERT_NE(cat, nullptr);
    nqe_catclose(cat);
}

}  // namespace
