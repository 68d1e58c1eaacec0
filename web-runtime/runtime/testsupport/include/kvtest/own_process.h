// Runs a test by itself in a fresh copy of its test program, for a test
// whose subject keeps state for the life of its process (a module made
// once and never replaced, a setting read once): the test then finds the
// process as the program starts it, whichever tests ran before, and leaves
// nothing of its own for the tests after it. Its whole fixture and body run
// there, with their assertions as they are written; what the copy prints
// is shown with the test's failure.
//
//     TEST_F(Suite, Name) {
//         KVTEST_IN_OWN_PROCESS();
//         ...
//     }
#ifndef KVTEST_OWN_PROCESS_H
#define KVTEST_OWN_PROCESS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvtest/program_run.h"

namespace kvtest {

// Names, in the copy, the one test it runs.
inline constexpr const char* kOwnProcessTest = "KVTEST_OWN_PROCESS_TEST";

inline std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// Whether this process is the copy the current test runs in.
inline bool inOwnProcess() {
    const char* named = std::getenv(kOwnProcessTest);
    return named != nullptr && currentTestName() == named;
}

// Runs the current test in a fresh copy of the program and takes its result
// as this test's: a failure (or a copy that did not run the test) fails it,
// a skip skips it.
inline void runInOwnProcess() {
    const std::string name = currentTestName();
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    ProgramRun how;
    how.extra[kOwnProcessTest] = name;
    // The copy writes no report of its own over this program's.
    how.unset = {"GTEST_OUTPUT", "XML_OUTPUT_FILE"};
    std::error_code ec;
    how.dir = std::filesystem::current_path(ec).string();
    if (how.dir.empty()) how.dir = "/";
    const ProgramResult run = runProgram(
        {self, "--gtest_filter=" + name, "--gtest_shuffle=0", "--gtest_repeat=1", "--gtest_also_run_disabled_tests"},
        how);
    const std::string text = run.out + run.err;
    if (run.status == 0 && text.find("[  SKIPPED ] " + name) != std::string::npos) GTEST_SKIP() << text;
    ASSERT_EQ(run.status, 0) << text;
    // The copy ran the test (a filter that matched nothing would pass too).
    EXPECT_NE(text.find("[       OK ] " + name), std::string::npos) << text;
}

}  // namespace kvtest

// In the test program: runs the test in its own process and ends here. In
// that process: goes on with the test.
#define KVTEST_IN_OWN_PROCESS()                                            \
    do {                                                                   \
        if (!::kvtest::inOwnProcess()) {                                   \
            ::kvtest::runInOwnProcess();                                   \
            return;                                                        \
        }                                                                  \
    } while (0)

#endif
