// The inspection link's configuration: resource rules, per-resource actions
// falling back to the engine's tables, disabled issues, and every way a
// configuration or a table is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixe_test_support.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeConfig.h"
#include "wwm_msgs.h"

namespace {

using ixe_test::Scratch;

TEST(IxeConfig, ResourceRulesDecideInOrderAndNothingMatchedIsNotInspected) {
    struct Case {
        std::vector<std::string> rules;
        const char* resource;
        bool inspected;
    };
    // The cases also fix the pattern rules: "*" runs across slashes, "?" stands for one character,
    // and "/app/../x" is compared as written, without resolving the "..".
    const Case cases[] = {
        {{"-/images/*", "+*"}, "/images/a.gif", false},
        {{"-/images/*", "+*"}, "/index.html", true},
        {{"+*", "-/images/*"}, "/images/a.gif", true},
        {{"+/app/*"}, "/other", false},
        {{"+/app/*"}, "/app/x/y", true},
        {{"+/app/*"}, "/app/../x", true},
        {{"-/a?c", "+*"}, "/abc", false},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        std::vector<std::string> more;
        for (const std::string& r : c.rules) more.push_back("ixe-resource-rule = " + r);
        KXIxeConfig config;
        // The false keeps the helper's own resource rule out, so the rules of the case are the
        // sole ones.
        ASSERT_EQ(config.load(scratch.write(more, "", false).c_str()), 0u);
        EXPECT_EQ(config.shouldProcessResource(c.resource), c.inspected) << c.resource << " " << c.rules[0];
    }
}

// Checks the two steps of the choice: the stanza whose pattern fits the resource is asked first,
// and the issue tables answer when there is no such stanza or none of its entries fits the issue.
TEST(IxeConfig, ResourceStanzasDecideFirstAndFallBackToTheIssueTables) {
    Scratch scratch;
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    KXIxeConfig config;
    ASSERT_EQ(config.load(scratch.write({}, "[ixe-resource:/app/*]\n2000* = block:300\n* = ignore\n"
                                            "[ixe-resource:/shop/*]\n99 = block:0\n")
                              .c_str()),
              0u);
    struct Case {
        unsigned issue;
        const char* resource;
        KXIxeConfig::actions_e action;
        int seconds;
    };
    const Case cases[] = {
        {2000123, "/app/x", KXIxeConfig::Block, 300},
        {3000001, "/app/x", KXIxeConfig::Ignore, 0},
        {2000123, "/other", KXIxeConfig::Block, 120},   // the tables: blocked for 120 seconds
        {2000999, "/other", KXIxeConfig::Ignore, 0},    // the tables' ignore bit
        {2200000, "/other", KXIxeConfig::Block, 0},     // found only in the responses and blocks tables
        {2000123, "/shop/x", KXIxeConfig::Block, 120},  // no entry of the stanza matches: the tables
        {99, "/shop/x", KXIxeConfig::Block, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a call that leaves the seconds unset cannot pass for one that sets
        // them to 0.
        int seconds = -1;
        EXPECT_EQ(config.getAction(c.issue, c.resource, &seconds), c.action) << c.issue << " " << c.resource;
        EXPECT_EQ(seconds, c.seconds) << c.issue << " " << c.resource;
    }
    // Checked before the unknown issue below, so that message cannot hide one raised by the
    // ordinary cases.
    EXPECT_TRUE(capture.codes().empty());
    // An issue of no table: ignored, and said so.
    int seconds = 7;
    EXPECT_EQ(config.getAction(7777, "/other", &seconds), KXIxeConfig::Ignore);
    // For an issue without an entry the caller's value stays as it was, so a caller has to set it
    // beforehand.
    EXPECT_EQ(seconds, 7);
    EXPECT_NE(capture.textOf(QNFAD1204E).find("7777"), std::string::npos);
    EXPECT_STREQ(KXIxeConfig::actionName(KXIxeConfig::Block), "Block");
    EXPECT_STREQ(KXIxeConfig::actionName(KXIxeConfig::NoAction), "No Action");
}

// Reads back the lists, the single values and the rows of the issue tables after one load.
TEST(IxeConfig, TheTablesAndTheSimpleEntriesAreReadAsWritten) {
    Scratch scratch;
    KXIxeConfig config;
    // The list has blanks around its numbers and an empty place between two commas; both are
    // passed over, which leaves 12 and 34. The two parameter entries stand apart on purpose, to
    // show that repeated entries are collected in file order.
    ASSERT_EQ(config.load(scratch.write({"ixe-disabled-issues =  12, ,34 ", "ixe-http-parameter = a:1",
                                         "ixe-max-processing-time = 5", "ixe-http-parameter = b:2:3",
                                         "ixe-coalescer-parameter = obrel.coalesce-age:0"})
                              .c_str()),
              0u);
    EXPECT_EQ(config.disabledIssues(), (std::vector<int>{12, 34}));
    // The first value comes from the helper's configuration. "b:2:3" is kept whole, with its
    // second colon.
    EXPECT_EQ(config.httpParameters(),
              (std::vector<std::string>{"obrel.match.2000123:../", "a:1", "b:2:3"}));
    EXPECT_EQ(config.coalescerParameters(), (std::vector<std::string>{"obrel.coalesce-age:0"}));
    EXPECT_EQ(config.copyDirectory(), scratch.dir() + "/run");
    EXPECT_EQ(config.maxProcessingTime(), 5);
    EXPECT_EQ(config.watchdogInterval(), 20);
    EXPECT_EQ(config.maxMemory(), 1000);
    EXPECT_EQ(config.instanceName(), "test");
    const KXIxeConfig::Issue* traversal = config.issue(2000123);
    ASSERT_NE(traversal, nullptr);
    EXPECT_EQ(traversal->name, "Path traversal");
    EXPECT_EQ(traversal->text11, "Directory names that climb out of the tree");
    EXPECT_EQ(traversal->responseBits, 0x2u);
    EXPECT_EQ(traversal->blockSeconds, 120);
    const KXIxeConfig::Issue* quoted = config.issue(4000000);
    ASSERT_NE(quoted, nullptr);
    // The name is held with plain quotes, ampersand and angle brackets, not in encoded form.
    EXPECT_EQ(quoted->name, "Quoted \"name\" & <more>");
    // An issue that the names table lacks still gets an entry, with an empty name and the bits of
    // its responses row.
    const KXIxeConfig::Issue* onlyResponses = config.issue(2200000);
    ASSERT_NE(onlyResponses, nullptr);
    EXPECT_EQ(onlyResponses->name, "");
    EXPECT_EQ(onlyResponses->responseBits, 0x8u);
}

// The rule "+" is refused when the link is on, and required entries are missing as well; a load
// that returns 0 therefore shows that reading stopped at the switch.
TEST(IxeConfig, ALinkThatIsOffReadsNothingElse) {
    Scratch scratch;
    ixe_test::write_file(scratch.config(), "[IXE]\nixe-enabled = no\nixe-resource-rule = +\n");
    KXIxeConfig config;
    EXPECT_EQ(config.load(scratch.config().c_str()), 0u);
    EXPECT_EQ(config.enabled(), 0);
    EXPECT_TRUE(config.resourceRules().empty());
    // A file with no [IXE] stanza counts as off and is no error.
    ixe_test::write_file(scratch.config(), "[server]\nserver-name = x\n");
    KXIxeConfig none;
    EXPECT_EQ(none.load(scratch.config().c_str()), 0u);
    EXPECT_EQ(none.enabled(), 0);
}

// Each case breaks one thing in a configuration that is otherwise complete, and checks the
// returned status as well as the logged message, which must name the offending entry or value.
TEST(IxeConfig, BadConfigurationsAreRefusedWithTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> more;
        std::string extra;
        bool rules;
        // The returned status and the logged message are kept apart because they can differ: with
        // no resource rule the load returns QNFAD1202E, but the message logged is QNFVC0156E.
        unsigned long status;
        unsigned long logged;
        const char* insert;  // in the logged text
    };
    // Some near misses are deliberate: "block:" and "block:5x" are refused although "block:0" is
    // valid, and "Ignore" is refused because the action names are case-sensitive. The database
    // path and the interval are checked here with statistics switched on.
    const std::vector<Case> cases = {
        {"no resource rule", {}, "", false, QNFAD1202E, QNFVC0156E, "ixe-resource-rule"},
        {"one-character rule", {"ixe-resource-rule = +"}, "", false, QNFAD1202E, QNFAD1202E, "+"},
        {"rule without a sign", {"ixe-resource-rule = /images/*"}, "", false, QNFAD1202E, QNFAD1202E, "/images/*"},
        {"block without seconds", {}, "[ixe-resource:/a]\n1 = block:\n", true, QNFAD1202E, QNFAD1202E, "block:"},
        {"seconds with letters", {}, "[ixe-resource:/a]\n1 = block:5x\n", true, QNFAD1202E, QNFAD1202E, "block:5x"},
        {"capital Ignore", {}, "[ixe-resource:/a]\n1 = Ignore\n", true, QNFAD1202E, QNFAD1202E, "Ignore"},
        {"empty resource stanza name", {}, "[ixe-resource:]\n1 = ignore\n", true, QNFAD1202E, QNFAD1202E,
         "ixe-resource:"},
        {"disabled issue not a number", {"ixe-disabled-issues = 12,x"}, "", true, QNFAD1201E, QNFAD1201E, "x"},
        {"no processing time", {"ixe-max-processing-time = 0"}, "", true, QNFAD1202E, QNFAD1202E,
         "ixe-max-processing-time"},
        {"not a yes or no", {"ixe-log-audit-events = maybe"}, "", true, QNFAD1202E, QNFAD1202E, "maybe"},
        {"statistics without an interval",
         {"enable-ixe-statistics = yes", "ixe-statistics-db-path = /tmp/x.db",
          "ixe-statistics-bucket-interval = 0"},
         "", true, QNFAD1202E, QNFAD1202E, "ixe-statistics-bucket-interval"},
        {"statistics without a database", {"enable-ixe-statistics = yes", "ixe-statistics-bucket-interval = 5"}, "",
         true, QNFVC0156E, QNFVC0156E, "ixe-statistics-db-path"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        // A new capture for each case, so that a message from the case before cannot satisfy the
        // check.
        kvtest::MessageCapture& capture = ixe_test::fresh_capture();
        KXIxeConfig config;
        EXPECT_EQ(config.load(scratch.write(c.more, c.extra, c.rules).c_str()), c.status) << c.name;
        EXPECT_NE(capture.textOf(c.logged).find(c.insert), std::string::npos) << c.name << ": " << capture.textOf(c.logged);
    }
    // A required entry that is missing.
    Scratch scratch;
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    std::string text = ixe_test::read_file(scratch.write());
    // Turns the key into "xxx-log-cfg", so the entry is missing while the rest of the file is
    // unchanged; the message must give the name that was looked for.
    text.replace(text.find("ixe-log-cfg"), 3, "xxx");
    ixe_test::write_file(scratch.config(), text);
    KXIxeConfig config;
    EXPECT_EQ(config.load(scratch.config().c_str()), QNFVC0156E);
    EXPECT_NE(capture.textOf(QNFVC0156E).find("ixe-log-cfg"), std::string::npos);
}

// Damages one table of the scratch tree at a time and loads an otherwise good configuration, so
// the refusal can be put down to that table.
TEST(IxeConfig, BadTablesAreRefusedWithTheirMessage) {
    struct Case {
        const char* name;
        const char* table;
        std::string text;
        unsigned long status;
        unsigned long logged;
        const char* insert;
    };
    // One full row of 13 fields with a number in front, which serves as the good row around the
    // damaged ones.
    const std::string fields13 = "1,n,a,b,c,d,e,f,g,h,i,j,k\n";
    // A wrong shape, such as a blank line or too few fields, gives QNFAD1203E and names the table;
    // a field that should be a number gives QNFAD1201E and names the text found. The header row
    // has the full 13 fields, so it fails on "id" and not on its length.
    const std::vector<Case> cases = {
        {"blank line", "issues.csv", fields13 + "\n" + fields13, QNFAD1203E, QNFAD1203E, "issues.csv"},
        {"too short", "issue_responses2.csv", "1,Y,N\n", QNFAD1203E, QNFAD1203E, "issue_responses2.csv"},
        {"header line", "issues.csv", "id,name,a,b,c,d,e,f,g,h,i,j,k\n" + fields13, QNFAD1201E, QNFAD1201E, "id"},
        {"seconds not a number", "issue_blocks2.csv", "x,1,b,c,d,e,soon\n", QNFAD1201E, QNFAD1201E, "soon"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        // Overwrites the helper's table before the load; the other tables stay as they were.
        ixe_test::write_file(scratch.dist() + "/" + c.table, c.text);
        kvtest::MessageCapture& capture = ixe_test::fresh_capture();
        KXIxeConfig config;
        EXPECT_EQ(config.load(scratch.write().c_str()), c.status) << c.name;
        EXPECT_NE(capture.textOf(c.logged).find(c.insert), std::string::npos) << c.name << ": " << capture.textOf(c.logged);
    }
    Scratch scratch;
    // A table that is gone altogether is a third kind of failure: the load returns QNFVC0769E,
    // while the message that names the file is QNFVC0752E.
    std::filesystem::remove(scratch.dist() + "/issue_blocks2.csv");
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    KXIxeConfig config;
    EXPECT_EQ(config.load(scratch.write().c_str()), QNFVC0769E);
    EXPECT_NE(capture.textOf(QNFVC0752E).find("issue_blocks2.csv"), std::string::npos);
}

}  // namespace
