/*
 * Tests how message texts are found: by language list, by operating system locale, in catalogs and
 * in the compiled-in tables. The WebMsg fixture builds two small catalogs with gencat in a
 * temporary directory, points the environment at them and then initialises the message service
 * once for the suite. Start-up behaviour that depends on a first initialisation runs in child
 * processes instead. The last tests leave the temporary catalogs aside and read the ones under
 * KV_TEST_NLS_DIR. Tests that change the environment put it back, because the fixture prepares it
 * only once.
 */
#include <gtest/gtest.h>

#include <nl_types.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wwa_azn_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "wyt_nbr_msgs.h"

namespace {

// Catalogs of two locales for one message of the "wyt" table: French without
// territory and German with one. No English catalog: English falls back to
// the built-in texts.
constexpr const char* kFrench = "QNFYT0152E   fr: table %s non enregistree (0x%8.8lx)";
constexpr const char* kGerman = "QNFYT0152E   de_DE: Tabelle %s nicht registriert (0x%8.8lx)";
constexpr unsigned long kUnknown = 0x38ad5ffeUL;

// Set once by SetUpTestSuite before make_catalog uses it, and removed with its contents by
// TearDownTestSuite.
std::string g_dir;

// Builds a catalog with one message for one locale. The file name comes from kv_msg__cat_name, and
// the message number is the low twelve bits of the code, in set 1. A failed ASSERT ends only this
// helper, so the caller goes on.
void make_catalog(const std::string& locale, unsigned long code, const char* text) {
    char name[64];
    kv_msg__cat_name(code, name, sizeof name);
    std::string dir = g_dir + "/nls/msg/" + locale;
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string src = dir + "/catalog.msg";
    {
        // The inner block closes the stream, so the whole source is written out before gencat
        // reads it.
        std::ofstream out(src);
        out << "$set 1\n" << (code & 0xfff) << " " << text << "\n";
    }
    cmd = "gencat '" + dir + "/" + name + "' '" + src + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

class WebMsg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The old values are read before any setenv below. nullopt records a variable that was not
        // set, which differs from one set to an empty string and is undone with unsetenv.
        for (const char* name : kSetHere) {
            const char* value = getenv(name);
            saved().emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and g_dir is copied from it afterwards.
        char tmpl[] = "/tmp/webmsg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        make_catalog("fr", QNFYT0152E, kFrench);
        make_catalog("de_DE", QNFYT0152E, kGerman);
        // Pins the process locale, so that a request without a usable language gives the built-in
        // text whatever machine runs the tests.
        setenv("LC_ALL", "C", 1);
        setenv("NLSPATH", (g_dir + "/nls/msg/%L/%N.cat").c_str(), 1);
        setenv("KV_INSTALL_ROOT", g_dir.c_str(), 1);
        unsetenv("KV_SVC_ROUTING_FILE");
        // Comes last because a later initialisation does nothing: the catalogs and the environment
        // have to be in place for the first one.
        kvwrte_msg_init("webmsg_tests", nullptr);
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + g_dir + "'";
        (void)system(cmd.c_str());
        // The suites after this one find the environment they started with.
        for (const auto& [name, value] : saved()) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // Emptied so that a repeated run of the suite saves fresh values instead of adding to the
        // old ones.
        saved().clear();
    }

private:
    static constexpr const char* kSetHere[] = {"LC_ALL", "NLSPATH", "KV_INSTALL_ROOT", "KV_SVC_ROUTING_FILE"};
    static std::vector<std::pair<std::string, std::optional<std::string>>>& saved() {
        static std::vector<std::pair<std::string, std::optional<std::string>>> values;
        return values;
    }
};

// Reads the compiled-in table directly, so expected values do not depend on a catalog or a
// language. A code without a text gives an empty string.
std::string builtin(unsigned long code) {
    unsigned long st = 0;
    const char* t = kv_msg_get_default_msg(code, &st);
    return t ? t : "";
}

TEST_F(WebMsg, ComponentsRegisteredOnceAndSecondInitDoesNothing) {
    const struct {
        const char* name;
        kv_svc_handle_t* handle;
    } comps[] = {{"wyt", &webcore_svc_handle},
                 {"wwa", &trv_svc_handle},
                 {"wwm", &webmisc_svc_handle},
                 {"wca", &cdas_svc_handle},
                 {"wds", &dvdsess_svc_handle}};
    for (const auto& c : comps) {
        ASSERT_NE(*c.handle, nullptr) << c.name;
        EXPECT_EQ(kv_svc__component_to_handle(c.name), *c.handle) << c.name;
    }
    EXPECT_EQ(builtin(QNFYT0151E),
              "QNFYT0151E   Could not initialize serviceability component (%s, 0x%8.8lx)");

    // The program's name is the first initialisation's, whichever test of
    // this program made it.
    kv_svc_handle_t before = webcore_svc_handle;
    // Holds a copy of the text, since comparing pointers would miss a name overwritten in the same
    // buffer.
    const std::string name = kv_svc_get_progname();
    kvwrte_msg_init("another_name", "/nonexistent/routing");
    EXPECT_EQ(webcore_svc_handle, before);
    EXPECT_EQ(kv_svc_get_progname(), name);
    EXPECT_NE(name, "another_name");
    // The fixture removed the variable, so finding it set here would mean that the second call had
    // used its routing argument.
    EXPECT_EQ(getenv("KV_SVC_ROUTING_FILE"), nullptr);
}

// Uses a suite name of its own rather than the fixture, so the fixture's initialisation does not
// run first in the child.
TEST(WebMsgStart, RoutingFileArgumentOnlyWhenVariableUnset) {
    // Each child is a fresh process (the test binary run again), so start-up
    // really runs there. Nothing is created below the root.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = "/nonexistent/webmsg-root";
    // The child reports through its exit code: 0 when the value already set survived the argument.
    // _exit leaves at once, without exit handlers or static destructors.
    EXPECT_EXIT(
        {
            setenv("KV_INSTALL_ROOT", root.c_str(), 1);
            setenv("KV_SVC_ROUTING_FILE", "/already/set", 1);
            kvwrte_msg_init("child", "/given/routing");
            const char* v = getenv("KV_SVC_ROUTING_FILE");
            _exit(v && strcmp(v, "/already/set") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Here the variable is absent, so the argument must become its value.
    EXPECT_EXIT(
        {
            setenv("KV_INSTALL_ROOT", root.c_str(), 1);
            unsetenv("KV_SVC_ROUTING_FILE");
            kvwrte_msg_init("child", (root + "/routing").c_str());
            const char* v = getenv("KV_SVC_ROUTING_FILE");
            _exit(v && v == root + "/routing" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Entries are tried from left to right. "fr-CA" has no catalog of its own and falls back to "fr";
// "de-DE" matches the "de_DE" directory although the separator differs; the empty entry in "xx,
// ;q=1, fr" is passed over. "en-US" ends the search with the built-in text and still reports "en".
TEST_F(WebMsg, LanguageNegotiationPicksBestCatalog) {
    const std::string builtin152 = builtin(QNFYT0152E);
    ASSERT_FALSE(builtin152.empty());
    const struct {
        const char* list;
        std::string text;
        const char* chosen;  // nullptr: the process locale
    } cases[] = {
        {"fr-CA;q=0.8, de", kFrench, "fr"},       // only the bare language has a catalog
        {"de-DE", kGerman, "de_DE"},
        {"  xx, de_DE;q=0.5", kGerman, "de_DE"},  // unknown first entry is skipped
        {"en-US, fr", builtin152, "en"},          // English never reaches later catalogs
        {"en", builtin152, "en"},
        {"xx, ;q=1, fr", kFrench, "fr"},
        {"xx", builtin152, nullptr},
        {"", builtin152, nullptr},
        {nullptr, builtin152, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        // The junk start value shows that the call writes the pointer even when no language is
        // chosen.
        char* chosen = reinterpret_cast<char*>(1);
        const char* text = webmsg_get_msg_full(c.list, QNFYT0152E, &chosen);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, c.text);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_STREQ(chosen, c.chosen);
        }
        // The chosen name is a heap string that the caller owns; it is null for the last three
        // rows, and free ignores null.
        free(chosen);
        EXPECT_EQ(std::string(webmsg_get_msg(c.list, QNFYT0152E)), c.text);
    }
}

TEST_F(WebMsg, UnknownNumberGivesUnknownText) {
    char expected[64];
    // The format prints eight hex digits, padded with zeros, so the expected text ends in
    // "(0x38ad5ffe).".
    snprintf(expected, sizeof expected, "Unknown message number (0x%8.8lx).", kUnknown);
    EXPECT_STREQ(kvw_i18n_msg(kUnknown), expected);
    char* chosen = nullptr;
    EXPECT_STREQ(webmsg_get_msg_full("en-GB", kUnknown, &chosen), expected);
    // English counts as chosen even without a text for the number, whereas French, whose catalog
    // lacks it, leaves the pointer null with nothing to free.
    EXPECT_STREQ(chosen, "en");
    free(chosen);
    EXPECT_STREQ(webmsg_get_msg_full("fr", kUnknown, &chosen), expected);
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(WebMsg, TextsAreCachedPerThread) {
    const char* first = webmsg_get_msg("fr", QNFYT0152E);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(webmsg_get_msg("fr", QNFYT0152E), first);  // a probe, not a new copy
    const char* other = nullptr;
    std::thread([&] { other = webmsg_get_msg("fr", QNFYT0152E); }).join();
    ASSERT_NE(other, nullptr);  // the other thread's cache is gone, but we only compare
    EXPECT_NE(other, first);
    // Neither the other thread's lookup nor its end may disturb this thread's entry, so the
    // address is still the same.
    EXPECT_EQ(webmsg_get_msg("fr", QNFYT0152E), first);
}

TEST_F(WebMsg, OperatingSystemLocaleAndFormatting) {
    // Leading blanks are skipped, and the code set and territory are dropped until "fr" matches
    // the catalog made above.
    EXPECT_STREQ(webmsg_get_msg_oslocale("  fr_FR.UTF-8", QNFYT0152E), kFrench);
    EXPECT_EQ(std::string(webmsg_get_msg_oslocale("xx", QNFYT0152E)), builtin(QNFYT0152E));
    EXPECT_EQ(std::string(webmsg_get_msg_oslocale(nullptr, QNFYT0152E)), builtin(QNFYT0152E));

    // The format comes from the French catalog. 0x12 under %8.8lx becomes 00000012, and the caller
    // frees the result.
    char* s = webmsg_oslocale_sprintf("fr", QNFYT0152E, "wca", 0x12ul);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "QNFYT0152E   fr: table wca non enregistree (0x00000012)");
    free(s);
}

TEST_F(WebMsg, NlsPathDirectoriesGoInFront) {
    // Copied, because the pointer from getenv may not outlive the change to the variable.
    const std::string old = getenv("NLSPATH") ? getenv("NLSPATH") : "";
    EXPECT_EQ(webmsg_add_nlspath_dir(nullptr), 1);
    EXPECT_EQ(getenv("NLSPATH") ? getenv("NLSPATH") : "", old);
    ASSERT_EQ(webmsg_add_nlspath_dir("/somewhere"), 0);
    // One directory adds two patterns, with and without the .cat suffix, in front of the old
    // value.
    EXPECT_EQ(std::string(getenv("NLSPATH")),
              "/somewhere/nls/msg/%L/%N.cat:/somewhere/nls/msg/%L/%N:" + old);
    setenv("NLSPATH", old.c_str(), 1);

    // Without an old value there must be no trailing colon.
    unsetenv("NLSPATH");
    ASSERT_EQ(webmsg_add_nlspath_dir("/d"), 0);
    EXPECT_STREQ(getenv("NLSPATH"), "/d/nls/msg/%L/%N.cat:/d/nls/msg/%L/%N");
    // The later tests of the suite still need the fixture's path.
    setenv("NLSPATH", old.c_str(), 1);
}

}  // namespace

namespace {

// The text of message number n of a built catalog file, "" when none.
std::string catalog_text(const std::string& file, int n) {
    // A name containing a slash is opened as a path, so NLSPATH plays no part here.
    nl_catd cat = catopen(file.c_str(), NL_CAT_LOCALE);
    if (cat == reinterpret_cast<nl_catd>(-1)) return "<no catalog " + file + ">";
    // The null default makes a missing message visible, where a default text would hide it.
    const char* text = catgets(cat, 1, n, nullptr);
    // Copied before catclose, because the text belongs to the open catalog.
    std::string out = text != nullptr ? text : "";
    catclose(cat);
    return out;
}

// The authorization service's statuses that print with the proxy's texts
// have their own component's catalog: their message numbers are also
// numbers of the "wwa" catalog, whose rows there keep their own texts.
TEST_F(WebMsg, AuthorizationStatusesHaveTheirOwnCatalog) {
    const char* nls = getenv("KV_TEST_NLS_DIR");
    ASSERT_NE(nls, nullptr);
    char name[64];
    kv_msg__cat_name(QNFWA1061E_AZN, name, sizeof name);
    EXPECT_STREQ(name, "kvbacl.cat");
    const std::string own = std::string(nls) + "/C/kvbacl.cat";
    const std::string wwa = std::string(nls) + "/C/kvwwa.cat";
    const struct {
        unsigned long code;
        const char* text;
    } rows[] = {
        {QNFWA1061E_AZN, "QNFWA1061E   Provide your authentication details for method: "},
        {QNFWA1062E_AZN, "QNFWA1062E   An invalid authentication level has been detected in a POP object."},
        {QNFWA1061E, "Unauthorized"},
        {QNFWA1062E, "Payment Required"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const int number = static_cast<int>(r.code & 0xfff);
        // The low twelve bits are the same for a status and its "wwa" namesake, so the bits from
        // 28 up decide which file to read.
        const std::string& file = (r.code >> 28) == 1 ? own : wwa;
        // The built catalog and the compiled-in table are checked separately, so that neither can
        // drift from the other unnoticed.
        EXPECT_EQ(catalog_text(file, number), r.text);
        EXPECT_EQ(builtin(r.code), r.text) << "the compiled-in table";
    }
}

// A component whose rows live in two message sources (the crypto context
// keeps the "wyt" rows it raises, below the web runtime) has one catalog
// holding the rows of both.
TEST_F(WebMsg, AComponentsCatalogHoldsTheRowsOfAllItsSources) {
    const char* nls = getenv("KV_TEST_NLS_DIR");
    ASSERT_NE(nls, nullptr);
    char name[64];
    kv_msg__cat_name(QNFYT1221E, name, sizeof name);
    char other[64];
    kv_msg__cat_name(QNFYT0156E, other, sizeof other);
    // Both codes must lead to the same file name, because the loop below reads every row from that
    // one file.
    EXPECT_STREQ(name, other);
    const std::string file = std::string(nls) + "/C/" + name;
    const struct {
        unsigned long code;
        const char* text;
    } rows[] = {
        {QNFYT0156E, "QNFYT0156E   Configuration item missing (%s, %s)"},
        {QNFYT1220E, "QNFYT1220E   An NBR toolkit failure occurred."},
        {QNFYT1221E, "QNFYT1221E   An NBR toolkit failure occurred while calling %s.  Error: %s."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(catalog_text(file, static_cast<int>(r.code & 0xfff)), r.text);
    }
}

}  // namespace
