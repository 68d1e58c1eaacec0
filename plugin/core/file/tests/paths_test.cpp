/*
 * Checks the directory table, the lookup of paths by key and the choice of a language directory.
 * The table is fixed by the first use in a process, so those checks run in death-test children
 * that set the environment first, compare each answer and report through the exit code. The
 * language directory function reads the environment at each call and is tested in the parent, on
 * directories created step by step.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zkn/zkn_path.h"

namespace {

namespace fs = std::filesystem;

class ZKNPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child runs the test binary anew instead of going on from a fork, so no
        // path fixed earlier in the parent is carried over.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        char dir[] = "/tmp/zkn_paths_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

// Paths are fixed once per process, so each check runs in a child of its own
// with the environment it needs, and exits 0 only when every answer matched.
[[noreturn]] void check_in_child(const std::string& root, const char* lc_all,
                                 const std::string& want_html) {
    // Both variables must be set before the first path is asked for, because later changes would
    // have no effect on the table.
    setenv("KV_INSTALL_ROOT", root.c_str(), 1);
    setenv("LC_ALL", lc_all, 1);
    struct {
        int kind;
        std::string want;
    } cases[] = {{ZKN_BIN_DIR, root + "/opt/kvsarnik/bin/"},
                 {ZKN_ETC_DIR, root + "/opt/kvsarnik/etc/"},
                 {ZKN_LOG_DIR, root + "/var/kvsarnik/log/"},
                 {ZKN_SBIN_DIR, root + "/opt/kvsarnik/sbin/"},
                 {ZKN_LIB_DIR, root + "/opt/kvsarnik/lib/"},
                 {ZKN_HTML_LOCALE_DIR, want_html},
                 {ZKN_DB_DIR, root + "/var/kvsarnik/db/"},
                 {ZKN_KEYTAB_DIR, root + "/var/kvsarnik/keytab/"},
                 {ZKN_INIT_DIR, root + "/etc/init.d/"},
                 {ZKN_RC3_DIR, root + "/etc/rc.d/rc3.d/"},
                 {ZKN_SM_DIR, root + "/var/kvsarnik/sm/"},
                 {ZKN_PLUGIN_LIB_DIR, root + "/opt/kvsarnik/plugin/lib/"},
                 {ZKN_NLS_MSG_DIR, root + "/opt/kvsarnik/nls/msg/"},
                 {ZKN_NQE_DIR, root + "/opt/Corvane/Bexolin/Wardkit/nls/NQE/"},
                 {ZKN_NLS_HTML_DIR, root + "/opt/kvsarnik/nls/html/"},
                 {ZKN_WEBRTE_LIB_DIR, root + "/opt/kvwebrte/lib/"},
                 {ZKN_VAR_LOG_DIR, root + "/var/kvsarnik/log/"}};
    // Mismatches are counted and printed instead of ending the check, so one run shows all the
    // wrong kinds.
    int failures = 0;
    for (const auto& c : cases) {
        const char* got = zkn_get_path(c.kind);
        if (got == nullptr || c.want != got) {
            fprintf(stderr, "kind %d: got %s, want %s\n", c.kind, got ? got : "(null)",
                    c.want.c_str());
            ++failures;
        }
    }
    // Looked up by key, the directory has no trailing slash, while the same directory by kind has
    // one.
    std::string nqe = root + "/opt/Corvane/Bexolin/Wardkit/nls/NQE";
    const char* got_nqe = zkn_get_kv_path_by_key("/opt/Corvane/Bexolin/Wardkit/nls/NQE");
    if (got_nqe == nullptr || nqe != got_nqe) ++failures;
    // This answer comes without the installation root in front, unlike the other paths checked
    // here.
    if (std::string(zkn_get_kv_path()) != "/opt/Quellmark") ++failures;
    if (zkn_get_kv_path_by_key("#kv_undefined_kv_qcd_root") != nullptr) ++failures;
    // The child ran the fixture itself: its root is its own to remove.
    fs::remove_all(root);
    // _exit ends the child at once, so the fixture's TearDown does not run there.
    _exit(failures == 0 ? 0 : 1);
}

TEST_F(ZKNPaths, EveryKindBelowTheInstallationRootWithTheLanguageDirectory) {
    std::string html = root + "/opt/kvsarnik/nls/html";
    fs::create_directories(html + "/de");
    // With both de and C present, the result shows that the bare language is tried before C.
    fs::create_directories(html + "/C");
    // de_AT has no directory of its own; its language's directory is taken.
    EXPECT_EXIT(check_in_child(root, "de_AT.UTF-8", html + "/de/"), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(ZKNPaths, NoMatchingLocaleDirectoryGivesThePagesDirectory) {
    std::string html = root + "/opt/kvsarnik/nls/html";
    // Neither de_AT, de nor C exists here, and fr is not taken in their place: the pages directory
    // itself is the answer.
    fs::create_directories(html + "/fr");
    EXPECT_EXIT(check_in_child(root, "de_AT.UTF-8", html + "/"), ::testing::ExitedWithCode(0), "");
}

TEST_F(ZKNPaths, LocaleDirectoryCandidatesInOrder) {
    std::string base = root + "/pages";
    fs::create_directories(base + "/C");
    // LC_ALL overrides LC_MESSAGES, so a value from the surrounding environment would hide the one
    // set here.
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "pt_BR", 1);
    struct {
        const char* make;
        std::string want;
    } cases[] = {{nullptr, base + "/C"}, {"pt", base + "/pt"}, {"pt_BR", base + "/pt_BR"}};
    // The directories add up from round to round. First there is just C, then pt is preferred to
    // it, and then pt_BR is preferred to both, which gives the order from the exact locale to the
    // fallback.
    for (const auto& c : cases) {
        if (c.make) fs::create_directories(base + "/" + c.make);
        char* dir = zkn_getlocaledir(base.c_str());
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir, c.want);
        free(dir);
    }
    unsetenv("LC_MESSAGES");
    // A base directory that does not exist is returned unchanged, but still as an allocated string
    // that the caller frees.
    char* copy = zkn_getlocaledir((root + "/missing").c_str());
    EXPECT_EQ(std::string(copy), root + "/missing");
    free(copy);
}

TEST(ZKNPathKinds, KindOutsideTheTableEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The range is checked by assertions, and the expected text is the failed condition as printed
    // to stderr. ZKN_DB_LAST_ENTRY is the first value above the range and -1 lies below it, so
    // both bounds are covered.
    EXPECT_DEATH(zkn_get_path(ZKN_DB_LAST_ENTRY), "dir_type < ZKN_DB_LAST_ENTRY");
    EXPECT_DEATH(zkn_get_path(-1), "dir_type >= ZKN_BIN_DIR");
}

}  // namespace
