/*
 * Exercises the environment and platform helpers: path lists, variables, the installation
 * directory, shared libraries, directory reading and backtraces. The tests share no fixture, and
 * the variables they change in the parent process are unset again at their end. Whatever is fixed
 * once per process or ends it runs in a child, which answers through standard error. Error texts
 * and symbol names come back in buffers the caller frees.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "config_test_support.h"
#include "webcore/envtools.h"
#include "wwa_msgs.h"

namespace {

using config_test::TempDir;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// An empty variable counts as an unset one. Joining "" and "/x" must give "/x", not ":/x", because
// an empty entry in a search path commonly means the current directory.
TEST(EnvTools, PathListsJoinWithoutStrayColons) {
    const struct {
        const char* old;  // nullptr: unset
        bool prepend;
        const char* result;
    } cases[] = {
        {nullptr, false, "/x"}, {"", false, "/x"}, {"/a", false, "/a:/x"}, {"/a:/b", false, "/a:/b:/x"},
        {nullptr, true, "/x"},  {"", true, "/x"},  {"/a", true, "/x:/a"},
    };
    const char* name = "KV_ENVTOOLS_TEST_PATH";
    for (const auto& c : cases) {
        if (c.old != nullptr) {
            setenv(name, c.old, 1);
        } else {
            unsetenv(name);
        }
        EXPECT_EQ(c.prepend ? envtools_prepend_path(name, "/x") : envtools_append_path(name, "/x"), 0);
        ASSERT_NE(envtools_getenv(name), nullptr);
        EXPECT_STREQ(envtools_getenv(name), c.result) << (c.old ? c.old : "(unset)") << c.prepend;
    }
    unsetenv(name);
}

// A null name or value is answered with 1; reading an unset variable or a null name gives null.
TEST(EnvTools, PutAndGet) {
    EXPECT_EQ(envtools_putenv("KV_ENVTOOLS_TEST_VAR", "a=b c"), 0);
    EXPECT_STREQ(envtools_getenv("KV_ENVTOOLS_TEST_VAR"), "a=b c");
    EXPECT_EQ(envtools_getenv(nullptr), nullptr);
    EXPECT_EQ(envtools_getenv("KV_ENVTOOLS_TEST_NEVER_SET"), nullptr);
    EXPECT_EQ(envtools_putenv(nullptr, "v"), 1);
    EXPECT_EQ(envtools_putenv("KV_ENVTOOLS_TEST_VAR", nullptr), 1);
    EXPECT_EQ(envtools_append_path(nullptr, "/x"), 1);
    EXPECT_EQ(envtools_prepend_path("KV_ENVTOOLS_TEST_VAR", nullptr), 1);
    unsetenv("KV_ENVTOOLS_TEST_VAR");
}

// The directory is fixed once per process, so each case runs in a fresh
// process of its own.
TEST(EnvTools, InstallDirFollowsTheInstallationRoot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("KV_INSTALL_ROOT", "/srv/kvroot", 1);
            std::fprintf(stderr, "[%s]", get_kvwebrte_install_dir());
            setenv("KV_INSTALL_ROOT", "/elsewhere", 1);
            std::fprintf(stderr, "[%s]", get_kvwebrte_install_dir());
            std::exit(0);
        },
        ExitedWithCode(0), "\\[/srv/kvroot/opt/kvwebrte/\\]\\[/srv/kvroot/opt/kvwebrte/\\]");
    // An empty root adds no prefix, so the result is the plain absolute path.
    EXPECT_EXIT(
        {
            setenv("KV_INSTALL_ROOT", "", 1);
            std::fprintf(stderr, "[%s]", get_kvwebrte_install_dir());
            std::exit(0);
        },
        ExitedWithCode(0), "\\[/opt/kvwebrte/\\]");
}

TEST(EnvTools, SharedLibrariesWithReadableErrors) {
    void* lib = nullptr;
    char* error = nullptr;
    ASSERT_TRUE(kvw_shlib_open("libm.so.6", &lib, &error)) << error;
    void* address = nullptr;
    ASSERT_TRUE(kvw_shlib_resolve(lib, "cos", &address, &error)) << error;
    // The address is only checked, not called.
    EXPECT_NE(address, nullptr);
    EXPECT_FALSE(kvw_shlib_resolve(lib, "kv_no_such_symbol", &address, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error, HasSubstr("kv_no_such_symbol"));
    free(error);
    EXPECT_EQ(kvw_shlib_close(lib), 0);

    // Reset because the text it pointed to has just been freed.
    error = nullptr;
    EXPECT_FALSE(kvw_shlib_open("/nonexistent/libkvnothing.so", &lib, &error));
    // lib still held the closed handle, so the failed open must have cleared it.
    EXPECT_EQ(lib, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error, HasSubstr("libkvnothing.so"));
    free(error);
}

TEST(EnvTools, DirectoryReadingSkipsDotEntries) {
    TempDir dir;
    kvw_dir_t* handle = nullptr;
    ASSERT_EQ(kvw_opendir(dir.path().c_str(), &handle), 0u);
    // Even an empty directory has "." and "..", so null at the first read shows that both are
    // skipped.
    EXPECT_EQ(kvw_readdir(handle), nullptr);
    kvw_closedir(handle);

    dir.write("a.conf", "");
    dir.write("b", "");
    ASSERT_EQ(kvw_opendir(dir.path().c_str(), &handle), 0u);
    std::set<std::string> names;
    while (const char* name = kvw_readdir(handle)) names.insert(name);
    // Compared as a set because a directory is read in no fixed order.
    EXPECT_EQ(names, (std::set<std::string>{"a.conf", "b"}));
    kvw_closedir(handle);
    // Closing a null handle is allowed.
    kvw_closedir(nullptr);

    // handle still points to the closed directory here; the failed open has to set it to null.
    EXPECT_EQ(kvw_opendir((dir.path() + "/missing").c_str(), &handle), QNFWA2082E);
    EXPECT_EQ(handle, nullptr);
}

// Only a mangled C++ name is turned into readable form, and then the program, offset and address
// are dropped: "_ZN3foo3barEv+0x12" becomes "foo::bar()". A C name such as main, or an entry
// without a name, comes back unchanged.
TEST(EnvTools, BacktraceSymbolTexts) {
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"./prog(_ZN3foo3barEv+0x12) [0x401000]", "foo::bar()"},
        {"/lib/libx.so(_ZN2ns5Klass6methodEPKci+0x1f0) [0x7f00]", "ns::Klass::method(char const*, int)"},
        {"./prog(main+0x1) [0x401000]", "./prog(main+0x1) [0x401000]"},
        {"./prog() [0x401000]", "./prog() [0x401000]"},
        {"./prog(+0x10) [0x401000]", "./prog(+0x10) [0x401000]"},
        {"[0x401000]", "[0x401000]"},
    };
    for (const auto& c : cases) {
        char* shown = dvw_backtrace_symbol_text(c.raw);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, c.shown) << c.raw;
        free(shown);
    }
}

TEST(EnvTools, BacktraceListsTheExtraAddressFirst) {
    // 0x1234 is just printed, so it need not be a real code address. It must stand on the "at"
    // line, with the caller's frames following as "from".
    EXPECT_EXIT(
        {
            dvw_backtrace(0, reinterpret_cast<void*>(0x1234));
            std::exit(0);
        },
        ExitedWithCode(0), "^  at [^\n]*0x1234[^\n]*\nfrom [^\n]*dvw_backtrace");
}

}  // namespace
