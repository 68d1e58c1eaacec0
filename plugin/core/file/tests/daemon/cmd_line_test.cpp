// The command line and response-file options: parsing rules, duplicates,
// the options nobody used and the response file's stanza.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/zkn_cmd_line.h"

namespace {

std::string text(const ZKNStringRef& r) { return std::string(r.getData(), static_cast<size_t>(r.getLen())); }
std::string text(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

void parse(ZKNCmdLine& cmd, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(cmd.initialize(static_cast<int>(argv.size()), argv.data()), 0u);
}

// Every option with its value, and every duplicate as "name=value".
std::map<std::string, std::string> options(const ZKNCmdLine& cmd, const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (const std::string& n : names) {
        ZKNStringRef value;
        if (cmd.findOption(ZKNString(n.c_str(), -1), value) == 0) out[n] = text(value);
    }
    return out;
}
std::vector<std::string> duplicates(const ZKNCmdLine& cmd) {
    std::vector<std::string> out;
    cmd.duplicateOptionsUTF8().forEach([&](const ZKNString& k, const ZKNCmdLine::OptionUTF8* o) {
        out.push_back(text(k) + "=" + text(o->value));
    });
    return out;
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string command;  // "" when none
    std::map<std::string, std::string> options;
    std::vector<std::string> duplicates;
};

TEST(ZKNCmdLine, ParsesArgumentsAsTheProgramGetsThem) {
    const std::vector<std::string> names = {"action", "vhosts", "force", "remove", "port", "5", "admin_id",
                                            "interactive", "-x", ""};
    const ParseCase cases[] = {
        {"options with values", {"prog", "-action", "config", "-vhosts", "2"}, "prog",
         {{"action", "config"}, {"vhosts", "2"}}, {}},
        {"option without value", {"prog", "-force", "-remove", "none"}, "prog", {{"force", ""}, {"remove", "none"}}, {}},
        {"second value is a duplicate", {"prog", "-vhosts", "1", "-vhosts", "2"}, "prog", {{"vhosts", "1"}},
         {"vhosts=2"}},
        {"same value twice is no duplicate", {"prog", "-vhosts", "1", "-vhosts", "1"}, "prog", {{"vhosts", "1"}}, {}},
        {"a stray word is ignored", {"prog", "-vhosts", "1", "stray", "-force"}, "prog",
         {{"vhosts", "1"}, {"force", ""}}, {}},
        {"a negative number is an option", {"prog", "-port", "-5"}, "prog", {{"port", ""}, {"5", ""}}, {}},
        {"empty value then value", {"prog", "-admin_id", "-interactive", "no"}, "prog",
         {{"admin_id", ""}, {"interactive", "no"}}, {}},
        {"no command name", {"-action", "config"}, "", {{"action", "config"}}, {}},
        {"double dash and lone dash", {"prog", "--x", "-"}, "prog", {{"-x", ""}, {"", ""}}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZKNCmdLine cmd;
        parse(cmd, c.args);
        ZKNStringRef name;
        const unsigned long st = cmd.getCmdName(name);
        if (c.command.empty()) {
            EXPECT_EQ(st, 0x35f02002u);
        } else {
            ASSERT_EQ(st, 0u);
            EXPECT_EQ(text(name), c.command);
        }
        EXPECT_EQ(options(cmd, names), c.options);
        EXPECT_EQ(duplicates(cmd), c.duplicates);
        EXPECT_EQ(cmd.getNumOptions(), c.options.size());
    }
}

TEST(ZKNCmdLine, RefusesUseBeforeAndAfterInitialize) {
    ZKNCmdLine cmd;
    ZKNStringRef value;
    EXPECT_EQ(cmd.findOption(ZKNString("a", -1), value), 0x35f02010u);
    EXPECT_EQ(cmd.getCmdName(value), 0x35f02010u);
    EXPECT_EQ(cmd.getNumOptions(), 0x35f02010u);
    EXPECT_EQ(cmd.loadRspFile(ZKNStringRef("/nonexistent"), ZKNStringRef("kvzkncfg")), 0x35f02010u);
    parse(cmd, {"prog"});
    char prog[] = "prog";
    char* argv[] = {prog};
    EXPECT_EQ(cmd.initialize(1, argv), 0x35f0200fu);
    EXPECT_EQ(cmd.findOption(ZKNString("a", -1), value), 0x35f02002u);
}

TEST(ZKNCmdLine, EachInvalidTableIsBuiltAtItsFirstCall) {
    ZKNCmdLine cmd;
    parse(cmd, {"prog", "-x", "1", "-y", "2"});
    EXPECT_EQ(cmd.invalidOptions().getCount(), 2);  // built before x was marked
    cmd.validated(ZKNString("x", -1));
    EXPECT_EQ(cmd.invalidOptions().getCount(), 2);
    std::vector<std::string> utf8;
    cmd.invalidOptionsUTF8().forEach([&](const ZKNString& k, const ZKNCmdLine::OptionUTF8*) { utf8.push_back(text(k)); });
    EXPECT_EQ(utf8, std::vector<std::string>{"y"});
}

class RspFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zkn-rsp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/answers.rsp";
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& content) {
        std::ofstream(path_) << content;
        chmod(path_.c_str(), 0600);
    }
    std::string dir_, path_;
};

TEST_F(RspFile, AddsTheStanzaAndKeepsWhatTheCommandLineGave) {
    write("[other]\nadmin_pwd = elsewhere\n[kvzkncfg]\nadmin_id = sec_warden\nvhosts = a\nvhosts = b\ndebug =\n");
    ZKNCmdLine cmd;
    parse(cmd, {"prog", "-vhosts", "c", "-action", "config"});
    ASSERT_EQ(cmd.loadRspFile(ZKNStringRef(path_.c_str()), ZKNStringRef("kvzkncfg")), 0u);
    EXPECT_EQ(options(cmd, {"admin_id", "admin_pwd", "vhosts", "action", "debug"}),
              (std::map<std::string, std::string>{
                  {"admin_id", "sec_warden"}, {"vhosts", "c"}, {"action", "config"}, {"debug", ""}}));
    std::vector<std::string> sources;
    cmd.duplicateOptionsUTF8().forEach([&](const ZKNString& k, const ZKNCmdLine::OptionUTF8* o) {
        sources.push_back(text(k) + "=" + text(o->value) + "@" + text(o->sourceFile) + "[" + text(o->sourceStanza) + "]");
    });
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"vhosts=a@" + path_ + "[kvzkncfg]", "vhosts=b@" + path_ + "[kvzkncfg]"}));
    // Where an invalid option came from travels with it.
    std::vector<std::string> invalid;
    cmd.invalidOptionsUTF8().forEach([&](const ZKNString& k, const ZKNCmdLine::OptionUTF8* o) {
        if (text(k) == "admin_id") invalid.push_back(text(o->sourceFile));
    });
    EXPECT_EQ(invalid, std::vector<std::string>{path_});
}

TEST_F(RspFile, AStanzaTheFileLacksAddsNothingAndAMissingFileFails) {
    write("[other]\nadmin_id = x\n");
    ZKNCmdLine cmd;
    parse(cmd, {"prog"});
    EXPECT_EQ(cmd.loadRspFile(ZKNStringRef(path_.c_str()), ZKNStringRef("kvzkncfg")), 0u);
    EXPECT_EQ(cmd.getNumOptions(), 0u);
    EXPECT_NE(cmd.loadRspFile(ZKNStringRef((dir_ + "/missing").c_str()), ZKNStringRef("kvzkncfg")), 0u);
}

}  // namespace
