// zkn_apache_ls run as the document-root handler runs it: PATH, the host's
// identifier, the log file when the branch names one, "-d" for the object
// itself. A document tree of files, programs, directories, links and names
// that no listing line can carry; a path that is not there; a document
// root that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/files.h"
#include "kvtest/program_run.h"
#include "zkn/zkn_ls_cmd_xml.h"

namespace {

using kvtest::readFile;
using kvtest::writeFile;

std::string objectLine(int type, const char* description, const std::string& name) {
    return "<Object Type=\"" + std::to_string(type) + "\" Description=\"" + description +
           "\" Attachable=\"true\">" + name + "</Object>";
}
std::string file(const std::string& name) {
    return objectLine(2, "File", name);
}
std::string program(const std::string& name) {
    return objectLine(3, "Program", name);
}
std::string directory(const std::string& name) {
    return objectLine(4, "Directory", name);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

const std::string kLongName(250, 'l');
const std::string kTooLongName(251, 't');

class ApacheListing : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zkn_apache_ls_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top_ = pattern;
        docs_ = top_ + "/htdocs";
        writeFile(docs_ + "/index.html", "home\n", 0644);
        writeFile(docs_ + "/run.cgi", "#!/bin/sh\n", 0755);
        writeFile(docs_ + "/sub/a.txt", "a\n", 0644);
        std::filesystem::create_directories(docs_ + "/sub/deeper");
        std::filesystem::create_directories(docs_ + "/.well-known");
        writeFile(docs_ + "/" + kLongName, "long\n", 0644);
        // Links are followed as the web server follows them; one that
        // leads nowhere, and a pipe, are no objects.
        ASSERT_EQ(::symlink("sub", (docs_ + "/to-sub").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (docs_ + "/dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo((docs_ + "/pipe").c_str(), 0644), 0);
        // Names no listing line can carry.
        for (const std::string& bad : {std::string("a<b.html"), std::string("say\"hi\".txt"),
                                       std::string("two\nlines"), kTooLongName})
            writeFile(docs_ + "/" + bad, "x\n", 0644);
        log_ = top_ + "/logs/listing.log";
        std::filesystem::create_directories(top_ + "/logs");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(top_, ignored);
    }
    kvtest::ProgramResult list(const std::vector<std::string>& words) const {
        std::vector<std::string> args{ZKN_APACHE_LS};
        args.insert(args.end(), words.begin(), words.end());
        const std::string nls = kvtest::env("KV_TEST_NLS_DIR");
        return kvtest::runProgram(
            args, {{{"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}, {"LANG", "C"}}, {}, "", "/"});
    }
    std::string top_, docs_, log_;
};

TEST_F(ApacheListing, OneLinePerObjectOrAReasonInTheLog) {
    const struct Case {
        const char* what;
        std::vector<std::string> words;  // PATH HOST-ID [LOG] [-d], the path below the test's top
        int status;
        std::vector<std::string> lines;
        std::vector<std::string>
            logged;  // pieces of the log file (or of standard error without one)
    } cases[] = {
        {"the document root, with its hidden directory, links followed, bad names left out",
         {"/htdocs/", "shop.test:80", "@log"},
         0,
         {directory(".well-known"), file("index.html"), file(kLongName), program("run.cgi"),
          directory("sub"), directory("to-sub")},
         {"DVZIC1360W   The listing of " + top_ + "/htdocs/ leaves out the object named 'a<b.html'",
          "the object named 'say\"hi\".txt'", "the object named 'two\\x0alines'",
          "the object named '" + kTooLongName + "'"}},
        {"a directory below it",
         {"/htdocs/sub", "shop.test:80", "@log"},
         0,
         {file("a.txt"), directory("deeper")},
         {}},
        {"through a link",
         {"/htdocs/to-sub", "shop.test:80"},
         0,
         {file("a.txt"), directory("deeper")},
         {}},
        {"a file has nothing below it", {"/htdocs/index.html", "shop.test:80", "@log"}, 0, {}, {}},
        {"one file",
         {"/htdocs/index.html", "shop.test:80", "@log", "-d"},
         0,
         {file("index.html")},
         {}},
        {"one program", {"/htdocs/run.cgi", "shop.test:80", "-d"}, 0, {program("run.cgi")}, {}},
        {"one directory",
         {"/htdocs/sub/deeper", "shop.test:80", "@log", "-d"},
         0,
         {directory("deeper")},
         {}},
        {"a dangling link asked for alone is not there",
         {"/htdocs/dangling", "shop.test:80", "-d"},
         1,
         {},
         {"DVZIC1361E", "/htdocs/dangling: system error: No such file or directory"}},
        {"a bad name shown alone",
         {"/htdocs/a<b.html", "shop.test:80", "@log", "-d"},
         0,
         {},
         {"DVZIC1360W", "'a<b.html'"}},
        {"without a log file the warnings go to standard error",
         {"/htdocs", "vh"},
         0,
         {directory(".well-known"), file("index.html"), file(kLongName), program("run.cgi"),
          directory("sub"), directory("to-sub")},
         {"DVZIC1360W", "'two\\x0alines'"}},
        {"a path that is not there",
         {"/htdocs/nosuch", "shop.test:80", "@log"},
         1,
         {},
         {"DVZIC1361E   The listing program could not read " + top_ +
          "/htdocs/nosuch: system error: No such file or directory"}},
        {"one object that is not there",
         {"/htdocs/nosuch.html", "shop.test:80", "@log", "-d"},
         1,
         {},
         {"DVZIC1361E", "/htdocs/nosuch.html"}},
        {"a document root that is not there",
         {"/gone/", "shop.test:80", "@log"},
         1,
         {},
         {"DVZIC1361E   The listing program could not read " + top_ + "/gone/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(log_);
        std::vector<std::string> words = c.words;
        words[0] = top_ + words[0];
        bool withLog = false;
        for (std::string& w : words)
            if (w == "@log") {
                w = log_;
                withLog = true;
            }
        const kvtest::ProgramResult r = list(words);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(linesOf(r.out), c.lines) << r.out;
        // Every line reads back as the object it names.
        for (const std::string& line : linesOf(r.out)) {
            char name[251], description[251];
            int type = 0, attachable = 0;
            EXPECT_EQ(zkn_ls_cmd_parse_xml(line.c_str(), name, &type, &attachable, description), 0u)
                << line;
            EXPECT_EQ(line.find(std::string(">") + name + "</Object>"),
                      line.size() - std::strlen(name) - 10)
                << line;
        }
        const std::string logged = withLog ? readFile(log_) : r.err;
        for (const std::string& piece : c.logged)
            EXPECT_NE(logged.find(piece), std::string::npos) << piece << "\n" << logged;
        if (c.logged.empty()) EXPECT_EQ(logged, "");
        // The messages keep to the log file when there is one.
        if (withLog) EXPECT_EQ(r.err, "");
    }
}

// The words of the handler only; anything else is refused with the usage.
TEST_F(ApacheListing, WordsItDoesNotTake) {
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{},
                                               {docs_},
                                               {"-d"},
                                               {docs_, "vh", log_, "extra"},
                                               {docs_, "vh", log_, "extra", "-d"},
                                               {"-x", "vh"}}) {
        const kvtest::ProgramResult r = list(words);
        EXPECT_EQ(r.status, 1) << words.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
