/*
 * Tests message lookup from built-in tables and from catalog files, in the local code set and in
 * UTF-8. Most tests build small catalogs in a temporary directory and point NLSPATH at them before
 * asking for a text. Opened catalogs stay cached in the process, so tests that depend on a clean
 * start run in a fresh process or use component names of their own. The last group exercises that
 * cache: eviction, sharing between threads and separate entries for each locale.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bas_msgs.h"
#include "kv/kv_msg.h"
#include "msg_test_support.h"
#include "pic_msgs.h"

namespace {

const unsigned long kDvzic0001e = DVZIC0001E;
const std::string kBuiltin0001 = "DVZIC0001E   The requested functionality is not currently supported.";
// Belongs to the same component as DVZIC0001E but has no text in its table, so lookups get as far
// as the table and fail there.
const unsigned long kPicNotInTable = 0x35f02ffe;

// For lookups whose result the caller must free. A null becomes "(null)", so a failed lookup shows
// up as an ordinary mismatch. Texts from kv_msg_get_default_msg and kv_msg_get_cat_msg are
// compared directly and not freed.
std::string take(char* text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

class MessageTest : public ::testing::Test {
protected:
    // The build's own catalogs; each test that needs others builds its own.
    ScopedEnv path{"NLSPATH", nls_dir() + "/%L/%N:" + nls_dir() + "/C/%N"};
};

TEST_F(MessageTest, BuiltInTextsAndTheirAbsence) {
    // Starts as 1 so that the 0 expected below must have been stored by the call.
    unsigned long st = 1;
    EXPECT_EQ(kv_msg_get_default_msg(kDvzic0001e, &st), kBuiltin0001);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(kv_msg_get_default_msg(kPicNotInTable, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_not_in_table);
    // the layer's own codes are never compiled in, code 0 included
    EXPECT_EQ(kv_msg_get_default_msg(0, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_not_in_table);
}

TEST_F(MessageTest, AddedTablesAreSearchedAfterTheCompiledInOnes) {
    // The rows are out of order, 2 before 1, so the lookups below succeed only if callers need not
    // sort their tables. The third row repeats a compiled-in code to show which text wins.
    static const kv_msg_table_row_t rows[] = {
        {make_code(3, "tbl", 2), "TSTBL0002E   second"},
        {make_code(3, "tbl", 1), "TSTBL0001E   first"},
        {kDvzic0001e, "must not win over the compiled-in text"},
    };
    unsigned long st = 1;
    kv_msg_define_msg_table(rows, 3, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(kv_msg_get_default_msg(make_code(3, "tbl", 1), &st), "TSTBL0001E   first");
    EXPECT_STREQ(kv_msg_get_default_msg(make_code(3, "tbl", 2), &st), "TSTBL0002E   second");
    EXPECT_EQ(kv_msg_get_default_msg(kDvzic0001e, &st), kBuiltin0001);
    EXPECT_EQ(kv_msg_get_default_msg(make_code(3, "tbl", 3), &st), nullptr);
}

// Code 0 yields the same text as kv_s_msg_success through the local, UTF-8 and catalog forms.
TEST_F(MessageTest, CodeZeroIsSuccessEverywhere) {
    unsigned long st = 1;
    std::string text = take(kv_msg_get_msg(0, &st));
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(text, take(kv_msg_get_msg(kv_s_msg_success, &st)));
    EXPECT_EQ(text, take(kv_msg_get_msg_utf8(0, &st)));
    EXPECT_NE(text.find("Successful"), std::string::npos) << text;
    EXPECT_STREQ(kv_msg_get_cat_msg(0, &st), text.c_str());
    // A null result is no failure here: the status is still 0, so callers of this form cannot
    // judge by the pointer alone.
    EXPECT_EQ(kv_msg_get_locale_cat_msg(0, nullptr, nullptr, 4, &st), nullptr);
    EXPECT_EQ(st, 0u);

    char buf[KV_MSG_ERROR_TEXT_SIZE];
    int result = 1;
    kv_error_inq_text(0, reinterpret_cast<unsigned char*>(buf), &result);
    EXPECT_EQ(result, 0);
    // The two forms name the technology of code 0 differently, "dce" in the local form and "kv" in
    // the UTF-8 one.
    EXPECT_EQ(std::string(buf), text + " (dce / bas)");
    kv_error_inq_text_utf8(0, reinterpret_cast<unsigned char*>(buf), &result);
    EXPECT_EQ(std::string(buf), text + " (kv / bas)");
}

// The caller gets a printable text together with a failing status, so a non-null result does not
// prove that the message was found.
TEST_F(MessageTest, UnknownCodesGetTheNumberText) {
    unsigned long st = 0;
    EXPECT_EQ(take(kv_msg_get_msg(kPicNotInTable, &st)), "Unknown message number 0x35f02ffe");
    EXPECT_EQ(st, kv_s_msg_not_in_table);
    EXPECT_EQ(take(kv_msg_get_msg_utf8(kPicNotInTable, &st)), "Unknown message number 0x35f02ffe");
    EXPECT_EQ(st, kv_s_msg_not_in_table);
}

// result is what the call stores beside the text: 0 when a message was found, -1 when the text
// only describes the number.
struct ErrorTextCase {
    unsigned long code;
    int result;
    std::string text;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) { *os << std::hex << c.code; }

class ErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {
protected:
    // No catalogs at all: only the built-in tables speak.
    TempDir empty;
    // Must be declared after empty, since members are initialised in order and this one needs the
    // directory's path.
    ScopedEnv path{"NLSPATH", empty.path() + "/%N"};
};

TEST_P(ErrorTextTest, DescribesTheCode) {
    const ErrorTextCase& c = GetParam();
    for (bool utf8 : {false, true}) {
        unsigned char buf[KV_MSG_ERROR_TEXT_SIZE];
        // 7 is neither of the expected results, so a call that stores nothing is noticed.
        int result = 7;
        (utf8 ? kv_error_inq_text_utf8 : kv_error_inq_text)(c.code, buf, &result);
        EXPECT_EQ(result, c.result) << utf8;
        EXPECT_EQ(reinterpret_cast<char*>(buf), c.text) << utf8;
    }
}

// The rows step down in what is known: text and facility, facility only, then neither. The vendor
// code has no catalog to name its facility here and gets the bare number.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextTest,
    ::testing::Values(ErrorTextCase{DVZIC0001E, 0, kBuiltin0001 + " (kv / pic)"},
                      ErrorTextCase{kPicNotInTable, -1, "status 0x35f02ffe (kv / pic)"},
                      ErrorTextCase{0x00001234, -1, "status 0x00001234 (unknown facility)"},
                      ErrorTextCase{0x3fa00001, -1, "status 0x3fa00001 (unknown facility)"},
                      ErrorTextCase{0x4d2a5678, -1, "status 0x4d2a5678"}));

// Catalog texts longer than the caller's buffer: the layer knows the size
// and cuts, where a plain copy would run past the 1024 bytes.
TEST(ErrorText, LongCatalogTextIsCutToTheBuffer) {
    TempDir dir;
    const unsigned long code = make_code(3, "lng", 1);
    // 13 characters of prefix and 1500 of 'x' exceed the buffer even before a facility name is
    // added.
    std::string long_text = "TSLNG0001E   " + std::string(1500, 'x');
    std::string tail_text = "TSLNG0002E   " + std::string(5, 'y') + "\xc3\xa9";
    build_catalog(dir.path() + "/C", "kvlng.cat", {{1, long_text}, {2, tail_text}});
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");

    // The 64 extra bytes are guards: the loop below checks that none of them lost its 'Z'.
    unsigned char buf[KV_MSG_ERROR_TEXT_SIZE + 64];
    memset(buf, 'Z', sizeof buf);
    int result = -5;
    kv_error_inq_text(code, buf, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(strlen(reinterpret_cast<char*>(buf)), KV_MSG_ERROR_TEXT_SIZE - 1u);
    for (size_t i = KV_MSG_ERROR_TEXT_SIZE; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z') << i;

    char small[20];
    kv_error_inq_text_sized(code, small, sizeof small, &result);
    // Twenty bytes hold the 13 characters of the prefix, six 'x' and the NUL.
    EXPECT_STREQ(small, "TSLNG0001E   xxxxxx");

    // The UTF-8 form never leaves half a character at the cut.
    char cut[20];
    // The text is 18 bytes plus a two-byte character. The 19 usable bytes would hold just the
    // first half of it, so the cut falls before it and leaves 18.
    kv_error_inq_text_utf8_sized(make_code(3, "lng", 2), cut, sizeof cut, &result);
    EXPECT_STREQ(cut, "TSLNG0002E   yyyyy");
}

// In a process of its own: a catalog once opened stays open for the rest of
// the process, and the tests after this one would find its texts.
TEST(ErrorText, VendorCodesAddTheFacilityText) {
    // The environment is changed with plain setenv, which needs no undoing because the process
    // ends with the test. The lambda's result is its verdict.
    EXPECT_IN_FRESH_PROCESS([] {
        TempDir dir;
        // 0x4d2a5678: catalog dce0134a9.cat, message 0x1678, facility message 1
        build_catalog(dir.path() + "/C", "dce0134a9.cat", {{1, "vendor facility"}, {0x1678, "vendor text"}});
        setenv("NLSPATH", (dir.path() + "/C/%N").c_str(), 1);
        char buf[KV_MSG_ERROR_TEXT_SIZE];
        int result = -5;
        kv_error_inq_text_sized(0x4d2a5678, buf, sizeof buf, &result);
        bool ok = result == 0 && same("vendor code", buf, "vendor text (vendor facility)");
        // The facility message 1 is in the open catalog, but without a text for 0x1679 it is not
        // used and the bare status comes back.
        kv_error_inq_text_sized(0x4d2a5679, buf, sizeof buf, &result);
        return ok && result == -1 && same("code not in the catalog", buf, "status 0x4d2a5679");
    });
}

TEST(Catalogs, CatalogTextOverridesTheBuiltInText) {
    EXPECT_IN_FRESH_PROCESS([] {
        TempDir dir;
        // Message 1 is the number part of DVZIC0001E, so this catalog and the compiled-in table
        // both have a text for the same code.
        build_catalog(dir.path() + "/C", "kvpic.cat", {{1, "DVZIC0001E   Overridden."}});
        setenv("NLSPATH", (dir.path() + "/C/%N").c_str(), 1);
        unsigned long st = 1;
        char* text = kv_msg_get_msg(DVZIC0001E, &st);
        bool ok = same("get_msg", text, "DVZIC0001E   Overridden.") && st == 0;
        free(text);
        return ok && same("cat_msg", kv_msg_get_cat_msg(DVZIC0001E, &st), "DVZIC0001E   Overridden.");
    });
}

TEST(Catalogs, SwitchedOffForLocalLookupsOnly) {
    EXPECT_IN_FRESH_PROCESS([] {
        TempDir dir;
        build_catalog(dir.path() + "/C", "kvpic.cat", {{1, "DVZIC0001E   From the catalog."}});
        setenv("NLSPATH", (dir.path() + "/C/%N").c_str(), 1);
        // With this variable set the local form falls back to the built-in text and
        // kv_msg_get_cat_msg reports the message as missing, while the UTF-8 form still reads the
        // catalog.
        setenv("SVC_NOXPGCAT", "1", 1);
        unsigned long st = 1;
        char* local = kv_msg_get_msg(DVZIC0001E, &st);
        char* utf8 = kv_msg_get_msg_utf8(DVZIC0001E, &st);
        bool ok = same("local", local, kBuiltin0001) &&
                  same("utf8", utf8, "DVZIC0001E   From the catalog.");
        free(local);
        free(utf8);
        return ok && kv_msg_get_cat_msg(DVZIC0001E, &st) == nullptr && st == kv_s_msg_not_in_catalog;
    });
}

TEST(Catalogs, DebugVariableReportsEveryOpen) {
    // The threadsafe style runs the test program anew for the child, so no catalog opened by
    // earlier tests is present there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected pattern is matched against the child's standard error and fixes the order of
    // the report: the search path first, then the failed open. The built-up code has no text
    // anywhere; only the report matters.
    EXPECT_EXIT(
        {
            setenv("KVSVC_DEBUG_MSG", "", 1);
            setenv("NLSPATH", "/nonexistent/%N", 1);
            unsigned long st = 0;
            free(kv_msg_get_msg(make_code(3, "dbg", 1), &st));
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "NLSPATH=/nonexistent/%N\nDVNQEDIR=.*\ncatopen\\(kvdbg.cat\\) status = 0x10652208");
}

// Catalogs in three locales: UTF-8 and Latin-1 texts for one code.
class LocaleCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The literal is split before the "e" because a hex escape takes every hex digit that
        // follows: "\x9fe" would be read as one oversized value.
        build_catalog(dir.path() + "/en_US.UTF-8", "kvloc.cat", {{1, "TSLOC0001I   Gr\xc3\xbc\xc3\x9f" "e aus en"}});
        // Here the bytes fc and df are the Latin-1 forms of the characters that the other catalog
        // stores as c3 bc and c3 9f. The differing endings, "en" and "de", tell which catalog a
        // text came from.
        build_catalog(dir.path() + "/de_DE.ISO-8859-1", "kvloc.cat",
                      {{1, "TSLOC0001I   Gr\xfc\xdf" "e aus de"}}, "de_DE.ISO-8859-1");
    }
    std::string lookup(const char* locale, const char* cs, int mode, unsigned long* st) {
        return take(kv_msg_get_locale_cat_msg(code, locale, cs, mode, st));
    }
    const unsigned long code = make_code(3, "loc", 1);
    TempDir dir;
    // Declared after dir, whose path it uses. %L is replaced by the locale name, which selects the
    // directory made for it in SetUp.
    ScopedEnv path{"NLSPATH", dir.path() + "/%L/%N"};
};

TEST_F(LocaleCatalogTest, ConvertsBetweenLocaleCodeSets) {
    unsigned long st = 1;
    EXPECT_EQ(lookup("de_DE.ISO-8859-1", "UTF8", 0, &st), "TSLOC0001I   Gr\xc3\xbc\xc3\x9f" "e aus de");
    EXPECT_EQ(st, 0u);
    // Without a target code set the text comes back in the catalog's own encoding, unconverted.
    EXPECT_EQ(lookup("de_DE.ISO-8859-1", nullptr, 0, &st), "TSLOC0001I   Gr\xfc\xdf" "e aus de");
    EXPECT_EQ(lookup("en_US.UTF-8", "ISO-8859-1", 1, &st), "TSLOC0001I   Gr\xfc\xdf" "e aus en");
    EXPECT_EQ(lookup("en_US.UTF-8", nullptr, 4, &st), "TSLOC0001I   Gr\xc3\xbc\xc3\x9f" "e aus en");
}

// Each pair of lines breaks one thing and expects its own status: the mode, the target code set,
// the message number, the locale, and a locale name that contains path separators. An unknown code
// set is reported as a failed open, not as a missing catalog.
TEST_F(LocaleCatalogTest, FailuresSayWhy) {
    unsigned long st = 0;
    EXPECT_EQ(kv_msg_get_locale_cat_msg(code, "en_US.UTF-8", nullptr, 5, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_bad_open_mode);
    EXPECT_EQ(kv_msg_get_locale_cat_msg(code, "en_US.UTF-8", "NO-SUCH-SET", 0, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_cat_open_failed);
    EXPECT_EQ(kv_msg_get_locale_cat_msg(code + 1, "en_US.UTF-8", "UTF8", 0, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_not_in_catalog);
    EXPECT_EQ(kv_msg_get_locale_cat_msg(code, "fr_FR.UTF-8", "UTF8", 0, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_cat_not_found);
    EXPECT_EQ(kv_msg_get_locale_cat_msg(code, "../../x", "UTF8", 0, &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_cat_not_found);
}

TEST_F(LocaleCatalogTest, LocalFormsFollowTheProcessLocale) {
    // Copies for the lambda to capture by value, as naming the members inside it would capture
    // this instead.
    const unsigned long c = code;
    const std::string d = dir.path();
    EXPECT_IN_FRESH_PROCESS([c, d] {
        // process_names() reads the locale from the environment once per process, so the variable
        // has to be in place before the first lookup.
        setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
        setenv("NLSPATH", (d + "/%L/%N").c_str(), 1);
        unsigned long st = 1;
        char* local = kv_msg_get_msg(c, &st);
        char* utf8 = kv_msg_get_msg_utf8(c, &st);
        bool ok = same("local", local, "TSLOC0001I   Gr\xfc\xdf" "e aus de") &&
                  same("utf8", utf8, "TSLOC0001I   Gr\xc3\xbc\xc3\x9f" "e aus de");
        free(local);
        free(utf8);
        return ok;
    });
}

TEST_F(LocaleCatalogTest, UnreadableCatalogIsAPermissionFailure) {
    std::string sub = dir.path() + "/en_US.UTF-8";
    // Directories stay open to everyone so that the mode of the catalog file alone stops the read.
    chmod(dir.path().c_str(), 0755);
    chmod(sub.c_str(), 0755);
    chmod((sub + "/kvloc.cat").c_str(), 0);
    const unsigned long c = code;
    // In a fresh process: an earlier test of this program may have left the
    // catalog open in the process's catalog cache, and a forked child would
    // find it there. Root reads every file, so the check runs as an
    // unprivileged user then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 2 means the user could not be changed and 1 that the lookup answered wrongly; only
    // 0 passes.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0) exit(2);
            unsigned long st = 0;
            char* text = kv_msg_get_locale_cat_msg(c, "en_US.UTF-8", "UTF8", 0, &st);
            exit(text == nullptr && st == kv_s_msg_cat_permission ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether the process has the catalog file mapped (the C library maps an
// open catalog and unmaps it on close).
bool is_mapped(const std::string& path) {
    FILE* maps = fopen("/proc/self/maps", "r");
    // Without a readable maps file the answer is false. The eviction test therefore first asserts
    // that a catalog is seen as mapped, or its later "not mapped" check would prove nothing.
    if (!maps) return false;
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, maps)) found = strstr(line, path.c_str()) != nullptr;
    fclose(maps);
    return found;
}

// Opens 0 to 7, touches 0 again and then opens 8. By then 1 is the oldest entry, so it is the one
// closed; without the second use of 0 that one would go.
TEST(CatalogCache, NinthCatalogEvictsAndClosesTheLeastRecentlyUsed) {
    TempDir dir;
    const char* comps[] = {"ca0", "ca1", "ca2", "ca3", "ca4", "ca5", "ca6", "ca7", "ca8"};
    for (const char* comp : comps)
        build_catalog(dir.path() + "/C", std::string("kv") + comp + ".cat",
                      {{1, std::string("TS") + comp + " text"}});
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");
    auto file = [&](int i) { return dir.path() + "/C/kv" + comps[i] + ".cat"; };

    kv_msg_cat_handle_t handles[9];
    unsigned long st = 1;
    for (int i = 0; i < 8; ++i) {
        handles[i] = kv_msg_cat_open(make_code(3, comps[i], 1), &st);
        ASSERT_NE(handles[i], nullptr) << i;
        ASSERT_EQ(st, 0u);
    }
    // Using the first again finds the cached entry and makes it the newest.
    EXPECT_EQ(kv_msg_cat_open(make_code(3, comps[0], 2), &st), handles[0]);
    EXPECT_STREQ(kv_msg_cat_get_msg(handles[0], make_code(3, comps[0], 1), &st), "TSca0 text");
    ASSERT_TRUE(is_mapped(file(1)));

    handles[8] = kv_msg_cat_open(make_code(3, comps[8], 1), &st);
    ASSERT_NE(handles[8], nullptr);
    EXPECT_FALSE(is_mapped(file(1))) << "the evicted catalog stays open";
    EXPECT_TRUE(is_mapped(file(0)));
    EXPECT_TRUE(is_mapped(file(8)));
    // A handle obtained before the eviction must keep working as long as its own catalog is still
    // cached.
    EXPECT_STREQ(kv_msg_cat_get_msg(handles[0], make_code(3, comps[0], 1), &st), "TSca0 text");
    EXPECT_EQ(kv_msg_cat_get_msg(handles[8], make_code(3, comps[8], 9), &st), nullptr);
    EXPECT_EQ(st, kv_s_msg_not_in_catalog);
    kv_msg_cat_close(handles[8], &st);
    EXPECT_EQ(st, 0u);
}

// More catalogs than a cache row holds, read from several threads: entries
// are evicted and closed while other threads look texts up.
TEST(CatalogCache, ThreadsShareTheCacheWhileItEvicts) {
    TempDir dir;
    // Each catalog's only text is its component name, so a text taken from the wrong catalog is
    // recognised at once.
    const char* comps[] = {"cb0", "cb1", "cb2", "cb3", "cb4", "cb5", "cb6", "cb7", "cb8", "cb9", "cba"};
    for (const char* comp : comps)
        build_catalog(dir.path() + "/C", std::string("kv") + comp + ".cat", {{1, comp}});
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");
    // The workers only count errors; the one check is made after all have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run; the rest is shared
        // by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // 7 and 11 have no common factor, so every thread visits all eleven catalogs in
                // eleven steps, thread 0 in the order 0, 7, 3, 10, 6 and so on. In the same step
                // the others are at neighbouring entries.
                const char* comp = comps[(i * 7 + t) % 11];
                unsigned long st = 1;
                char* text = kv_msg_get_msg(make_code(3, comp, 1), &st);
                if (!text || strcmp(text, comp) != 0 || st != 0) ++wrong;
                free(text);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CatalogCache, OneComponentInTwoLocalesHasTwoEntries) {
    TempDir dir;
    build_catalog(dir.path() + "/en_US.UTF-8", "kvtwo.cat", {{1, "english"}});
    build_catalog(dir.path() + "/fr_FR.UTF-8", "kvtwo.cat", {{1, "francais"}});
    ScopedEnv path("NLSPATH", dir.path() + "/%L/%N");
    const unsigned long code = make_code(3, "two", 1);
    unsigned long st = 1;
    // The second round meets both catalogs already opened. If entries were told apart by component
    // alone, the French lookup would return "english".
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(take(kv_msg_get_locale_cat_msg(code, "en_US.UTF-8", "UTF8", 1, &st)), "english");
        EXPECT_EQ(take(kv_msg_get_locale_cat_msg(code, "fr_FR.UTF-8", "UTF8", 1, &st)), "francais");
    }
}

TEST(CatalogCache, DceCodesFallBackToTheOlderCatalogName) {
    TempDir dir;
    // DecodeTest shows the usual name for such a code as "kvb" plus the component. Only the "dce"
    // form exists here, so the text can come only from the second name.
    build_catalog(dir.path() + "/C", "dceold.cat", {{5, "older name"}});
    ScopedEnv path("NLSPATH", dir.path() + "/C/%N");
    unsigned long st = 1;
    EXPECT_STREQ(kv_msg_get_cat_msg(make_code(1, "old", 5), &st), "older name");
    EXPECT_EQ(st, 0u);
}

}  // namespace
