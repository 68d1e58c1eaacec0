// Helpers of the message and printing tests: codes of made-up components,
// temporary catalogs (shared with the text-services tests) and running a
// check in a fresh process, for state that is read once per process.
#ifndef MSG_TEST_SUPPORT_H
#define MSG_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../../platform/textsvc/tests/textsvc_fixture.h"

// Status code of technology tech, component name comp (three letters of the
// component alphabet) and message number.
constexpr unsigned long make_code(unsigned long tech, const char* comp, unsigned long number) {
    constexpr const char alphabet[] = "abcdefghijklmnopqrstuvwxyz_0123456789-+@";
    unsigned long pos[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (unsigned long p = 0; p < 40; ++p)
            if (alphabet[p] == comp[i]) pos[i] = p;
    return (tech << 28) | ((pos[0] * 1600 + pos[1] * 40 + pos[2]) << 12) | number;
}

inline std::string nls_dir() {
    const char* d = getenv("KV_TEST_NLS_DIR");
    return d ? d : "";
}

// Runs body in a re-executed copy of the test program (nothing of this
// process's one-time state carries over); body returns true on success.
#define EXPECT_IN_FRESH_PROCESS(...)                                                \
    do {                                                                            \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                             \
        EXPECT_EXIT(exit((__VA_ARGS__)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
    } while (0)

// Prints a mismatch on standard error (seen in the test's output) and says
// whether the two agree.
inline bool same(const std::string& what, const char* got, const std::string& want) {
    if (got && want == got) return true;
    fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what.c_str(), got ? got : "(null)", want.c_str());
    return false;
}

#endif
