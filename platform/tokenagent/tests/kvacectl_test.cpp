// kvacectl: the file it makes is private and holds no PIN or secret in a
// form it shows, and its command line is strict.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvtest/token_agent.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Kvacectl, EnrolsListsAndRemovesUsers) {
    kvtest::TokenAgent agent(KVACECTL_PATH);
    if (agent.toolsMissing()) GTEST_SKIP() << agent.error();
    ASSERT_TRUE(agent.ok()) << agent.error();
    struct stat st {};
    ASSERT_EQ(stat(agent.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(agent.addUser("alice", "13579")) << agent.error();
    ASSERT_TRUE(agent.addUser("bob", "")) << agent.error();
    EXPECT_FALSE(agent.addUser("alice", "2468"));  // exists
    EXPECT_FALSE(agent.addUser("carol", "12"));   // breaks the PIN rules
    ASSERT_TRUE(agent.set("alice", "next-code-required", "yes"));
    EXPECT_FALSE(agent.set("alice", "next-code-required", "maybe"));
    EXPECT_FALSE(agent.set("nobody", "new-pin-required", "yes"));
    EXPECT_EQ(kvtest::TokenAgent::output({KVACECTL_PATH, "--file", agent.file(), "list"}),
              "alice pin=set next-code-required=yes new-pin-required=no\n"
              "bob pin=none next-code-required=no new-pin-required=yes");
    const std::string text = slurp(agent.file());
    EXPECT_EQ(text.find("13579"), std::string::npos);
    EXPECT_NE(text.find("pbkdf2-sha256:"), std::string::npos);
    EXPECT_NE(text.find("window = 6"), std::string::npos);
    ASSERT_EQ(stat(agent.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(agent.ctl({"remove", "bob"}));
    EXPECT_FALSE(agent.ctl({"remove", "bob"}));
    EXPECT_FALSE(agent.ctl({"init"}));  // not over an existing file
    EXPECT_FALSE(agent.setting("digits", "5"));
    EXPECT_FALSE(agent.setting("colour", "blue"));
}

TEST(Kvacectl, CommandLine) {
    int status = -1;
    EXPECT_NE(kvtest::TokenAgent::output({KVACECTL_PATH, "--help"}, &status).find("usage: kvacectl"),
              std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kvtest::TokenAgent::output({KVACECTL_PATH, "--version"}, &status).rfind("kvacectl ", 0), 0u);
    EXPECT_EQ(status, 0);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--bogus"}, {}, {"frobnicate"}, {"--file"}, {"--file", "/nonexistent/x", "list"},
          {"--file", "/nonexistent/x", "add", "alice"}}) {
        std::vector<std::string> args{KVACECTL_PATH};
        args.insert(args.end(), bad.begin(), bad.end());
        const std::string out = kvtest::TokenAgent::output(args, &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.rfind("kvacectl: ", 0), 0u) << out;
    }
}

}  // namespace
