// svcdemo as a user runs it: help and version, and an output directory that
// must exist (nothing is created in its place, nothing reported written).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "svc_test_support.h"

namespace {

using ::testing::HasSubstr;

// One run's result as the checks see it: the exit code, or -1 when the shell did not exit
// normally, with standard output and error merged in out so that a message is found on either
// stream.
struct DemoRun {
    int status;
    std::string out;
};

DemoRun svcdemo(const std::string& cwd, const std::string& args) {
    const char* bin = std::getenv("KV_TEST_BINARY_DIR");
    // The args stay unquoted so that the shell splits them: "a b" becomes two operands and ""
    // none. The cd makes a relative name resolve inside cwd.
    const std::string cmd = "cd '" + cwd + "' && '" + std::string(bin != nullptr ? bin : ".") +
                            "/serviceability/svcdemo' " + args + " 2>&1";
    DemoRun r{0, {}};
    FILE* p = popen(cmd.c_str(), "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) r.out += buffer;
    // Reading to end of file comes first; closing the pipe earlier could kill a child that is
    // still writing.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(SvcDemo, CommandLine) {
    svctest::TempDir dir;
    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"--help", 0, "usage: svcdemo OUTPUT-DIRECTORY"},
        {"--version", 0, "svcdemo 7.0.0"},
        {"--bogus", 1, "unknown option --bogus"},
        {"", 2, "needs one OUTPUT-DIRECTORY"},
        {"a b", 2, "needs one OUTPUT-DIRECTORY"},
        {dir.path() + "/none/deeper", 2, dir.path() + "/none/deeper: No such file or directory"},
        {dir.path() + "/none", 2, dir.path() + "/none: No such file or directory"},
    };
    for (const auto& c : cases) {
        const DemoRun r = svcdemo(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.says)) << c.args;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Records written"))) << c.args;
    }
    struct stat st {};
    // The runs above started in dir, so an argument mistaken for a directory name would have
    // appeared here.
    for (const char* left : {"--help", "--version", "--bogus", "none"})
        EXPECT_NE(stat((dir.path() + "/" + left).c_str(), &st), 0) << left << " was created";

    // The accepted case shows that the text excluded above really is printed on success.
    const DemoRun ok = svcdemo(dir.path(), dir.path());
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_THAT(ok.out, HasSubstr("Records written to:"));
    EXPECT_EQ(stat(dir.file("svcdemo.xml").c_str(), &st), 0);
}

}  // namespace
