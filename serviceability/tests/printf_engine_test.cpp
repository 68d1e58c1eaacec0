/*
 * Checks a printf engine that works in steps, mutex helpers that abort on failure, and the locale
 * a process takes from its environment. A parse reads the format and the argument list, renders
 * may follow as often as wanted, and done closes a context whose parse returned 0. Checks that
 * abort or change the environment run in a child process, so the test program itself goes on
 * unchanged.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "kv/zkn_svc_support.h"

namespace {

struct EngineCase {
    const char* format;
    bool parses;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class EngineParseTest : public ::testing::TestWithParam<EngineCase> {};

int parse(zkn_vsnprintf_ctx_t* ctx, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = zkn_vsnprintf_parse(ctx, zknsvc_get_utf8_code_page(), format, ap);
    va_end(ap);
    return rc;
}

TEST_P(EngineParseTest, AcceptsOnlyWhatTheCLibraryFormats) {
    zkn_vsnprintf_ctx_t ctx;
    int rc = parse(&ctx, GetParam().format, 1, 2, 3);
    EXPECT_EQ(rc == 0, GetParam().parses);
    if (rc == 0) zkn_vsnprintf_done(&ctx);
}

// "%-5.*d" takes the argument 1 as its precision and prints 2; "%2$d %1$d" takes the two in
// reverse. The last two rows end before a conversion letter, which has to fail the parse.
INSTANTIATE_TEST_SUITE_P(Table, EngineParseTest,
                         ::testing::Values(EngineCase{"plain", true}, EngineCase{"%d%%", true},
                                           EngineCase{"%-5.*d", true}, EngineCase{"%2$d %1$d", true},
                                           EngineCase{"%lld %zu %#lx", true}, EngineCase{"%y", false},
                                           EngineCase{"ends with %", false},
                                           EngineCase{"%5.3", false}));

// The captured arguments live as long as the caller's argument list, so
// parse, render and done all run inside the variadic call.
struct Rendered {
    int small_len, big_len;
    std::string small, big;
};

Rendered render_twice(const char* format, ...) {
    // If the parse fails, -2 stays in both lengths and the caller's length checks fail.
    Rendered r{-2, -2, "", ""};
    va_list ap;
    va_start(ap, format);
    zkn_vsnprintf_ctx_t ctx;
    if (zkn_vsnprintf_parse(&ctx, zknsvc_get_utf8_code_page(), format, ap) == 0) {
        char small[5], big[32];
        r.small_len = zkn_vsnprintf_render(&ctx, small, sizeof small);
        r.small = small;
        r.big_len = zkn_vsnprintf_render(&ctx, big, sizeof big);
        r.big = big;
        zkn_vsnprintf_done(&ctx);
    }
    va_end(ap);
    return r;
}

// The five-byte buffer holds "answ" and the terminator, yet the length returned is the full 9. The
// second render gives the whole text, so the first used up none of the arguments.
TEST(Engine, RendersRepeatedlyAndReportsTheFullLength) {
    Rendered r = render_twice("%s=%d", "answer", 42);
    EXPECT_EQ(r.small_len, 9);
    EXPECT_EQ(r.small, "answ");
    EXPECT_EQ(r.big_len, 9);
    EXPECT_EQ(r.big, "answer=42");
}

TEST(MutexHelpers, FailureAbortsWithThePlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An error-checking mutex reports an unlock by a thread that does not hold it; on a default
    // mutex that is undefined.
    EXPECT_DEATH(
        {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
            pthread_mutex_t m;
            pthread_mutex_init(&m, &attr);
            zknthread_mutex_unlock(&m);  // not held: the helper must not return
        },
        "zkn_svc_support_mutex.cpp:[0-9]+: .*pthread_mutex_unlock");
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(zknthread_mutex_lock(&m), 0);
    EXPECT_EQ(zknthread_mutex_unlock(&m), 0);
}

TEST(ProcessLocale, NamesComeFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // LC_ALL outranks LC_MESSAGES and LANG, so inherited values of those do not matter here.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
            bool ok = std::string(zknsvc_get_locale_name()) == "de_DE.ISO-8859-1" &&
                      std::string(nqe_cs_name(zknsvc_get_local_code_page())) == "ISO-8859-1" &&
                      std::string(nqe_loc_name(zknsvc_get_locale())) == "de_DE.ISO-8859-1" &&
                      std::string(nqe_cs_name(zknsvc_get_utf8_code_page())) == "UTF-8";
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // All three variables must go, or an inherited one could name the locale instead of the
    // fallback "C".
    EXPECT_EXIT(
        {
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            unsetenv("LANG");
            exit(std::string(zknsvc_get_locale_name()) == "C" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
