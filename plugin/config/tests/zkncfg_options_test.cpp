// kvzkncfg as a process below an installation root: the root rule, the
// action, help, usage and operations, options nobody takes or that
// conflict, response files, the logs, and the bad input the program refuses
// before it changes anything.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvtest/terminal.h"
#include "kvtest/planted_links.h"
#include "zkncfg_test_support.h"

namespace zkncfg_test {
namespace {

const std::string kBanner = "Corvane Security Davrel Orlenway configuration\n\n";
// Holds just the first two lines of the configuration usage, so it is searched for through the
// contains field and never compared whole. Options added further down the usage text leave the
// cases that use it untouched.
const std::string kConfigUsageStart = "Usage: kvzkncfg -action config\n          [-admin_id <admin_id>]\n";
const std::string kUnconfigUsageStart = "Usage: kvzkncfg -action unconfig\n          [-admin_id <admin_id>]\n";
// Opens with a newline of its own. After a message that already ends in one, as DVZCO0422E does,
// the output therefore shows an empty line before "Usage:". For a bare -usage the same string is
// the complete output, leading newline included.
const std::string kNoneUsage = "\nUsage: kvzkncfg -action [config|unconfig] parameter1 parameter2 ...\n";
// Each help text here starts with a newline and ends without one, so texts can be joined in the
// order they are printed and closed with a single "\n". Help for admin_id and help is thus
// kHelpAdminId + kHelpHelp + "\n", and help that finds no option comes out as just "\n".
const std::string kHelpAdminId = "\n    -admin_id       Name of the administrator. The default value\n                    is 'sec_warden'.";
const std::string kHelpHelp =
    "\n    -help           Displays details of the specified option. If no option\n                    is specified, details "
    "for all options are displayed.";
const std::string kHelpAuthPort =
    "\n    -auth_port      The port to listen for authorization requests. The\n                    default value is 7237.";
const std::string kHelpForce =
    "\n    -force          Specifies whether the unconfiguration should be forced\n                    upon a failure. The "
    "default value is no.";

// GoogleTest builds a new fixture object for each test, so each TEST_F works in an installation of
// its own and may delete or rewrite files in it without disturbing the others. The fatal assertion
// in SetUp keeps a test body from running when that installation could not be made.
class Options : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install_.created()); }
    Installation install_;
};

// The options of each help request in the order the program lists them.
std::vector<std::string> helpOrder(const std::string& out) {
    std::vector<std::string> names;
    size_t at = 0;
    // An option entry is recognised by its line start, a newline, four blanks and a dash.
    // Continuation lines of a help text are indented further, so the character after their fourth
    // blank is another blank and they are not taken for options.
    while ((at = out.find("\n    -", at)) != std::string::npos) {
        // Steps over the six characters just matched, to the first letter of the name. From "\n
        // -help           Displays" the position lands on the h and the text up to the next blank
        // gives "help". The next search goes on from there, so the same entry is not found twice.
        at += 6;
        // If no blank follows the name, find gives npos and the length becomes larger than what is
        // left. substr then stops at the end of the text, so a name that ends the output is still
        // returned whole.
        names.push_back(out.substr(at, out.find(' ', at) - at));
    }
    return names;
}

TEST_F(Options, HelpUsageAndTheAction) {
    struct Case {
        // The name goes only into the trace, to tell the cases apart when one fails. A row sets
        // out for an exact comparison or contains for a search; a field left empty is not checked,
        // so an empty out does not mean that the program must print nothing.
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // exactly, unless empty
        std::string contains;
    };
    // An item list for -help is one argument, split at the commas. A blank after a comma is
    // dropped, but one before it stays with the item: "admin_id ,help" asks for "admin_id ", which
    // matches no option, and for "help". An item without a match, or one that does not belong to
    // the given action, adds nothing and leaves the status at 0. A wrong action, or -force where
    // it does not apply, gives 1.
    const Case cases[] = {
        {"an action spelt otherwise", {"-action", "Config"}, 1,
         "DVZCO0422E   The action 'Config' is not a recognized action.\n" + kNoneUsage, ""},
        {"help for two options", {"-action", "config", "-help", "admin_id, help"}, 0, kHelpAdminId + kHelpHelp + "\n",
         ""},
        {"a blank before the comma belongs to the item", {"-action", "config", "-help", "admin_id ,help"}, 0,
         kHelpHelp + "\n", ""},
        {"debug has no help", {"-help", "debug"}, 0, "\n", ""},
        {"auth_port only configures", {"-action", "unconfig", "-help", "auth_port"}, 0, "\n", ""},
        {"auth_port without an action", {"-help", "auth_port"}, 0, kHelpAuthPort + "\n", ""},
        {"force without an action", {"-help", "force"}, 0, kHelpForce + "\n", ""},
        {"usage wins over help", {"-action", "config", "-usage", "-help"}, 0, "", kConfigUsageStart},
        {"? is usage", {"-action", "unconfig", "-?"}, 0, "", kUnconfigUsageStart},
        {"operations wins over help", {"-action", "unconfig", "-operations", "-help"}, 0,
         "Usage: kvzkncfg -action unconfig -admin_id -admin_pwd -force -remove -vhosts\n          -rspfile -interactive "
         "-operations -help -usage -?\n",
         ""},
        {"usage without an action", {"-usage"}, 0, kNoneUsage, ""},
        {"force with config", {"-action", "config", "-force", "yes"}, 1, "", kConfigUsageStart},
        {"force without an action", {"-force", "yes"}, 1, kNoneUsage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = install_.kvzkncfg(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        if (!c.contains.empty()) {
            EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out;
        }
        // Checked for the refused rows as well as the successful ones, since a wrong action or a
        // misplaced option has to end the run just as early as a request for help.
        EXPECT_EQ(r.out.find("DVZCO0129I"), std::string::npos) << "nothing was gathered";
    }
}

// At a terminal, where the program would ask for the action, "-h" is a
// request for help like "-help": answered at once, nothing asked.
TEST_F(Options, TheShortHelpAtATerminalAsksNothing) {
    const struct Case {
        std::vector<std::string> words;
        const char* shown;
    } cases[] = {
        {{"-h"}, "Configuration Options:"},
        {{"-action", "unconfig", "-h"}, "Unconfiguration Options:"},
        {{"-h", "admin_id"}, "Name of the administrator."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        // The terminal is given a complete argument vector, so the program's path has to come
        // first. The kvzkncfg() helper used in the other tests takes the options alone.
        std::vector<std::string> argv{install_.program()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        kvtest::Terminal t(argv, install_.environment(), install_.root());
        // The order of the two texts matters: the expected result 0 stands for the first, the
        // help. The question for the action is listed second so that a run which asks is told
        // apart from one which answers.
        ASSERT_EQ(t.expectAny({c.shown, "Enter 'u' for unconfiguration or 'c' for configuration"}), 0) << t.seen();
        EXPECT_EQ(t.wait(), 0) << t.seen();
        // Looked for after the program has ended, so that a question asked after the awaited help
        // would be seen too. A help text that itself contained a colon between blanks would also
        // fail here.
        EXPECT_EQ(t.seen().find(" : "), std::string::npos) << t.seen();
    }
}

TEST_F(Options, HelpForEachActionListsTheOptionsInTheTablesOrder) {
    // The comparison covers names, number and order. An option added to the program's help has to
    // be added here at the place where it is listed, not at the end.
    const std::vector<std::string> config = {"interactive", "rspfile",   "vhosts",     "auth_port", "host",
                                             "operations",  "key_pwd",   "iis_filter", "ssl_enable", "usage",
                                             "admin_id",    "help",      "keyfile",    "key_label",  "web_server",
                                             "admin_pwd",   "?",         "ssl_port",   "version",    "web_directory"};
    // These are the same eleven options that the -operations line for unconfig shows in the test
    // above, but in another order. The two outputs have to be kept up separately.
    const std::vector<std::string> unconfig = {"interactive", "rspfile", "vhosts",    "operations", "usage", "admin_id",
                                               "help",        "admin_pwd", "?",       "remove",     "force"};
    const Result c = install_.kvzkncfg({"-action", "config", "-help"});
    EXPECT_EQ(helpOrder(c.out), config);
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix. Nothing, not even a banner, may come before the heading.
    EXPECT_EQ(c.out.rfind("\nConfiguration Options:\n", 0), 0u);
    const Result u = install_.kvzkncfg({"-action", "unconfig", "-help"});
    EXPECT_EQ(helpOrder(u.out), unconfig);
    // Without an action both lists are printed, configuration first. Options that belong to both
    // actions are not merged: the twenty and the eleven names make 31 entries, in which nine,
    // admin_id and help among them, occur twice.
    std::vector<std::string> both = config;
    both.insert(both.end(), unconfig.begin(), unconfig.end());
    const Result n = install_.kvzkncfg({"-help"});
    EXPECT_EQ(helpOrder(n.out), both);
    EXPECT_NE(n.out.find("\nUnconfiguration Options:\n"), std::string::npos);
}

TEST_F(Options, WrongOptionsEndTheRunWithTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // An empty text means that no response file is made and -rspfile is not passed. The
        // entries are written without the [kvzkncfg] stanza header that the messages speak of.
        std::string rsp;  // entries of a response file, when given
        std::vector<std::string> said;
    };
    // The same mistake has its own message for each source: DVZCO0432E and DVZCO0434E for the
    // command line, DVZCO0433E and DVZCO0435E for a response file. With -vhosts a on the command
    // line and vhosts = b in the file, b is the value reported and a the one previously set, so a
    // response file does not override an option. The path in the expected texts has to agree with
    // the name that responseFile() gives its file.
    const Case cases[] = {
        {"an unknown option", {"-frobnicate", "1"}, "", {"DVZCO0432E   The command line option '-frobnicate' is not valid."}},
        {"the unsupported filter option", {"-iis_ext_request_uri", "x"}, "",
         {"DVZCO0432E   The command line option '-iis_ext_request_uri' is not valid."}},
        {"an unknown response-file option", {}, "colour = blue\n",
         {"DVZCO0433E   The option 'colour' in the [kvzkncfg] stanza of the " + install_.root() +
          "/answers.rsp response file is not valid."}},
        {"a conflicting response-file value", {"-vhosts", "a"}, "vhosts = b\n",
         {"DVZCO0435E   The value 'b' for option 'vhosts' in the [kvzkncfg] stanza of the " + install_.root() +
          "/answers.rsp response file is inconsistent with the previously set value 'a'."}},
        {"a conflicting command-line value", {"-vhosts", "a", "-vhosts", "b"}, "",
         {"DVZCO0434E   The value 'b' for command line option '-vhosts' is inconsistent with the previously set value "
          "'a'."}},
        {"remove outside its words", {"-remove", "both"}, "",
         {"DVZCO0426E   The value 'both' specified for the 'remove' configuration item is not valid."}},
        {"a web server outside the words", {"-web_server", "nginx"}, "",
         {"DVZCO0436E   'nginx' is not a valid Web server type."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid action with prompts turned off, so a wrong option cannot
        // be mended by asking and the message comes from the case's own words.
        std::vector<std::string> args = {"-action", "config", "-interactive", "no"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.rsp.empty()) {
            args.push_back("-rspfile");
            args.push_back(install_.responseFile(c.rsp));
        }
        const Result r = install_.kvzkncfg(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        for (const std::string& text : c.said) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf")) << "nothing was configured";
    }
    // Here the unknown option is the last word and has no value after it, unlike the first row
    // above. It still has to be reported as unknown, and the configuration usage has to follow.
    const Result r = install_.kvzkncfg({"-action", "config", "-interactive", "no", "-frobnicate"});
    EXPECT_NE(r.out.find("DVZCO0432E"), std::string::npos);
    EXPECT_NE(r.out.find("kvzkncfg -action config\n          [-admin_id <admin_id>]\n"), std::string::npos)
        << "the usage follows the report, with the command as typed";
}

TEST_F(Options, TheRootRuleAndTheLogs) {
    // Outside an installation root only root may run the program.
    uid_t other = 0;
    // A test run by root has to switch to an account without rights, and nobody serves for that.
    // When the tests themselves do not run as root, the refusal comes without a switch and other
    // stays 0.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        other = nobody->pw_uid;
    }
    // KV_INSTALL_ROOT is what would place the run below an installation root, so this call and the
    // help requests further down name it to run without it. The output is compared whole: the
    // refusal is a single line with no usage after it.
    const Result refused = install_.kvzkncfg({"-action", "config"}, "", other, {"KV_INSTALL_ROOT"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "DVZCO0402E   The configuration program must be run as root.\n");
    // Help of every kind needs no rights.
    const std::pair<std::vector<std::string>, std::string> requests[] = {
        {{"-help"}, "\nConfiguration Options:\n"},
        {{"--help", "admin_id"}, kHelpAdminId},
        {{"-usage"}, kNoneUsage},
        {{"-?"}, kNoneUsage},
        {{"-action", "unconfig", "-operations"}, "Usage: kvzkncfg -action unconfig -admin_id"}};
    for (const auto& [request, shown] : requests) {
        // Same account and same environment as the refused run, so a request for help has to be
        // recognised before the root rule is applied. Were the two checks swapped, these runs
        // would end with status 1.
        const Result help = install_.kvzkncfg(request, "", other, {"KV_INSTALL_ROOT"});
        EXPECT_EQ(help.status, 0) << request.back() << help.out;
        EXPECT_NE(help.out.find(shown), std::string::npos) << help.out;
    }

    // Both logs open with their lines; a hidden answer is logged as "****"
    // and no password reaches a log.
    const Result asked = install_.kvzkncfg({"-action", "unconfig", "-admin_id", "sec_warden"}, "");
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.out.find("DVZCO0241E   The Web server plug-in is not configured."), std::string::npos) << asked.out;
    // The password enters through the response file, so the search of the logs below has a value
    // that the program really read. This second run ends at the iis type with DVZCO0253E; its
    // result is not kept because the logs are what is examined.
    const std::string rsp = install_.responseFile("admin_id = sec_warden\nadmin_pwd = " + install_.password() + "\n");
    install_.kvzkncfg({"-action", "config", "-rspfile", rsp, "-interactive", "no", "-web_server", "iis"});
    for (const char* name : {"msg__kvzkncfg.log", "msg__kvzkncfg_utf8.log"}) {
        const std::string log = readFile(install_.logDir() + name);
        // A log has to begin with an empty line and a rule of 45 dashes, and somewhere a rule has
        // to be followed by an empty line, which closes the heading.
        EXPECT_EQ(log.rfind("\n" + std::string(45, '-'), 0), 0u) << name;
        EXPECT_NE(log.find(std::string(45, '-') + "\n\n"), std::string::npos) << name;
        // This message comes from the unconfiguration and DVZCO0253E from the configuration run
        // after it. Finding both in one file shows that a later run appends and does not start the
        // log afresh.
        EXPECT_NE(log.find("DVZCO0241E"), std::string::npos) << name;
        EXPECT_NE(log.find("DVZCO0253E"), std::string::npos) << name;
        EXPECT_EQ(log.find(install_.password()), std::string::npos) << name;
    }
}

// The installer gives var/kvsarnik to the proxy's account, which can put a
// link or a second name at either log's name, or a link in place of the
// log directory: no run of the program, not even one that only shows its
// help, appends to what the link leads to or makes a file there. The logs
// planted are left out (as logs that cannot be opened); the run goes on.
TEST_F(Options, TheLogsAreNeverWrittenThroughALinkTheProxysAccountPlanted) {
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    const std::string var = install_.root() + "/var/kvsarnik", logs = var + "/log";
    // Ownership is handed over for the directory above the logs too. To replace the log directory
    // itself by a link, an account needs write access to its parent, not just to the directory.
    links.own(var);
    links.own(logs);
    // One run that succeeds and one that fails. The unconfiguration ends with 1 because nothing is
    // configured, as in the test above, so the statuses expected below are the usual ones and a
    // planted link must not alter them.
    const std::vector<std::string> runs[] = {{"--help"}, {"-action", "unconfig", "-admin_id", "sec_warden"}};
    for (const char* name : {"msg__kvzkncfg.log", "msg__kvzkncfg_utf8.log"}) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            // Each planting stays in place for both runs and is cleared before the next. The
            // checks in between are EXPECT and not ASSERT, so a failure does not leave the body
            // before clear() and carry the link over into the next case.
            links.plant(planting.how, logs, name);
            for (const std::vector<std::string>& args : runs) {
                const Result r = install_.kvzkncfg(args, "");
                EXPECT_EQ(r.status, args.front() == "--help" ? 0 : 1) << r.out << r.err;
                // Comparing with an empty string, where a plain true or false would do, makes a
                // failure print what was changed.
                EXPECT_EQ(links.victimChanged(), "") << args.front();
            }
            links.clear(planting.how, logs, name);
        }
    }
    // The logs the account left alone are written.
    std::filesystem::remove(logs + "/msg__kvzkncfg.log");
    // The old file was removed first, so this run has to create the log itself. It also shows that
    // a run which merely prints help writes its heading.
    install_.kvzkncfg({"--help"});
    EXPECT_EQ(readFile(logs + "/msg__kvzkncfg.log").rfind("\n" + std::string(45, '-'), 0), 0u);
}

TEST_F(Options, ResponseFilesAndPasswordsReadableByOthersAreRefused) {
    const std::string secret = "admin_pwd = " + install_.password() + "\n";
    // Mode 0644 is asked for explicitly; the other tests leave the mode out and their response
    // files are accepted. The file holds just the password entry, so it is the mode that decides.
    const Result open = install_.kvzkncfg(
        {"-action", "config", "-interactive", "no", "-rspfile", install_.responseFile(secret, 0644)});
    EXPECT_EQ(open.status, 1);
    EXPECT_NE(open.out.find("can be read by others"), std::string::npos) << open.out;
    const std::string pwFile = install_.root() + "/pw.txt";
    // 0640 gives read access to the owner and the group and none to the rest. The refusal is
    // expected all the same, so "others" in the message includes the file's group. The -admin_pwd
    // option takes either the password itself, as in a later test, or the path of a file that
    // holds it, as here.
    writeFile(pwFile, install_.password() + "\n", 0640);
    const Result file = install_.kvzkncfg({"-action", "config", "-interactive", "no", "-admin_pwd", pwFile});
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.out.find("can be read by others"), std::string::npos) << file.out;
    // Prompts are not turned off here, yet a response file that was named and cannot be read has
    // to end the run; the program must not fall back to asking for the values.
    const Result missing = install_.kvzkncfg({"-action", "config", "-rspfile", install_.root() + "/none.rsp"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("DVZCO0412E   The response file " + install_.root() + "/none.rsp could not be processed"),
              std::string::npos)
        << missing.out;
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
}

TEST_F(Options, TypesAndVersionsRefusedBeforeAnyChange) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> said;
    };
    const std::string dir = install_.root() + "/web";
    // A main file that exists keeps the version cases from ending on a missing file. Only the last
    // row points to a directory without one.
    writeFile(dir + "/httpd.conf", "Listen 127.0.0.1:9\nDocumentRoot /tmp\n");
    // The first message names the value, the second says why it is refused. 1.3 is a known release
    // that this system does not support (DVZCO0447E), while 2.3 is no valid release at all
    // (DVZCO0445E); the second product makes the same distinction with DVZCO0451E and DVZCO0449E.
    // Versions are compared without trimming, so "2.2 " is refused. The type sunone is a known
    // word without a package, unlike nginx in the test above, which is no valid type.
    const Case cases[] = {
        {"a type that is not installed", {"-web_server", "sunone"},
         {"DVZCO0253E   The requested Web server plug-in is not currently supported."}},
        {"Apache 1.3", {"-web_server", "apache", "-version", "1.3"},
         {"DVZCO0444E   '1.3' is not a valid Apache server version.",
          "DVZCO0447E   The specified Apache Web Server version is not supported on this operating system."}},
        {"Apache 2.3", {"-web_server", "apache", "-version", "2.3"},
         {"DVZCO0444E   '2.3' is not a valid Apache server version.",
          "DVZCO0445E   The specified Apache server version is not valid."}},
        {"a version with a blank", {"-web_server", "apache", "-version", "2.2 "},
         {"DVZCO0444E   '2.2 ' is not a valid Apache server version."}},
        {"the second product's 1.3", {"-web_server", "vqn", "-version", "1.3"},
         {"DVZCO0448E   '1.3' is not a valid Corvane HTTP Server version.",
          "DVZCO0451E   The specified Corvane HTTP Server version is not supported on this operating system."}},
        {"the second product's 7", {"-web_server", "vqn", "-version", "7"},
         {"DVZCO0448E   '7' is not a valid Corvane HTTP Server version.",
          "DVZCO0449E   The specified Corvane HTTP Server version is not valid."}},
        {"no main file", {"-web_server", "apache", "-web_directory", install_.root() + "/nothing"},
         {"DVZCO0229E   There appears to be an error with the VQN configuration file " + install_.root() +
          "/nothing/httpd.conf."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-action", "config", "-interactive", "no"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The default directory is added only where the case brings none. Two different values for
        // one option are reported as a conflict (DVZCO0434E), which would hide the message the
        // case is about.
        if (std::find(args.begin(), args.end(), "-web_directory") == args.end())
            args.insert(args.end(), {"-web_directory", dir});
        const Result r = install_.kvzkncfg(args);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& text : c.said) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
        // Besides the product's own configuration, nothing may have been put next to the web
        // server's main file either.
        EXPECT_FALSE(exists(dir + "/httpd.conf.zkn"));
    }
    // No plug-in package at all.
    std::filesystem::remove_all(install_.root() + "/opt/kvsarnik/plugin/lib");
    // Kept as the last step because the plug-in directory has just been deleted, and from here on
    // no web server type can be chosen in this installation. No type is requested, so the report
    // is that no package exists and not that one type is unsupported.
    const Result none = install_.kvzkncfg({"-action", "config", "-interactive", "no"});
    EXPECT_NE(none.out.find("DVZCO0251E   No Web server plug-in package has been installed."), std::string::npos)
        << none.out;
    EXPECT_EQ(none.status, 1);
}

TEST_F(Options, TheAdministratorAndTheStore) {
    const std::string dir = install_.root() + "/web";
    writeFile(dir + "/httpd.conf", "<IfModule prefork.c>\nMaxSpareThreads 5\n</IfModule>\nUser web\n"
                                   "DocumentRoot /srv/main\nServerName main.example\n");
    // These options are valid and complete except for the administrator's password, so the runs
    // below can fail only at the administrator or the policy store. No -admin_id is given; the
    // default that the help states, sec_warden, applies.
    const std::vector<std::string> config = {"-action", "config", "-interactive", "no", "-web_server", "apache",
                                             "-version", "2.4", "-web_directory", dir, "-vhosts", "all"};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string store;  // YTADMIN_POLICY_STORE, when not the installation's
        std::vector<std::string> said;
    };
    // With prompts off a missing password cannot be asked for, so the option is named first and
    // the general message follows. A wrong password and an unreadable store both end in
    // DVZCO0406I. The last row passes the right password, so that its extra DVZCO0216E can come
    // only from the store.
    const Case cases[] = {
        {"no password", {}, "",
         {"DVZCO0424E   No value has been specified for the required 'admin_pwd' configuration item.",
          "DVZCO0425E   No value has been specified for a required configuration item."}},
        {"a wrong password", {"-admin_pwd", "wrong"}, "",
         {"DVZCO0406I   A Corvane Security Davrel administration interface context could not be created: "}},
        {"a store that cannot be read", {"-admin_pwd", install_.password()}, install_.root() + "/no-store",
         {"DVZCO0406I", "DVZCO0216E   The Corvane Security Davrel policy server is not responding."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{install_.program()};
        args.insert(args.end(), config.begin(), config.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // A new copy for each case, so the changed YTADMIN_POLICY_STORE does not reach the next
        // one. The environment has to be altered here, which is why the program is started through
        // run() with its path in front.
        std::map<std::string, std::string> env = install_.environment();
        if (!c.store.empty()) env["YTADMIN_POLICY_STORE"] = c.store;
        const Result r = run(args, env);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& text : c.said) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf")) << "nothing was configured";
    }
}

// The configuration looks for the group's name, yt-admin, in the DN that the registry returns. The
// DN set here starts with cn=administrators, so it is taken for invalid although the group itself
// exists.
TEST_F(Options, AnAdministratorsGroupWithoutItsNameInTheDnStopsTheConfiguration) {
    writeFile(install_.root() + "/opt/Quellmark/etc/kv.conf", "[ssl]\nssl-local-domain = Default\n");
    const std::string dir = install_.root() + "/web";
    writeFile(dir + "/httpd.conf", "Listen 127.0.0.1:9\nUser web\nDocumentRoot /srv/main\nServerName main.example\n");
    // The administrators' group known by another name in the registry.
    ASSERT_TRUE(install_.renameAdministratorsDn("cn=administrators,cn=SecurityGroups"));
    const std::string rsp = install_.responseFile("admin_id = sec_warden\nadmin_pwd = " + install_.password() + "\n");
    const Result r = install_.kvzkncfg({"-action", "config", "-rspfile", rsp, "-interactive", "no", "-web_server",
                                        "apache", "-version", "2.4", "-web_directory", dir, "-vhosts", "all"});
    EXPECT_EQ(r.status, 1) << r.out;
    // Logged through the serviceability routing (standard error by default).
    EXPECT_NE(r.err.find("DVZCO0413E   An invalid DN was retrieved for the admin group cn=administrators"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("DVZCO0246E"), std::string::npos) << r.out;
    // The rename edits the store directly. Reading the group back with success shows that the run
    // stopped because of the DN and not because the edit had made the store unreadable.
    EXPECT_EQ(install_.policyctl({"group", "show", "yt-admin"}), 0) << "the store still opens";
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf")) << "the first configuration is taken back";
}

// Asks the system's own group database, not files below the installation root. gr_mem lists the
// supplementary members alone, so a user who has the group as primary group is not found.
bool member(const char* group, const char* user) {
    const struct group* g = ::getgrnam(group);
    // An unknown group starts the loop with a null pointer and gives false, the same as a group
    // without the user. For a known group the list ends at its null entry.
    for (char** m = g != nullptr ? g->gr_mem : nullptr; m != nullptr && *m != nullptr; ++m)
        if (std::string(*m) == user) return true;
    return false;
}

// A web server whose virtual host names an empty user of its own: a
// configuration gets past the proxy's steps and ends at the virtual hosts,
// before the web server's accounts join the proxy's group. Its directory.
std::string webWithAHostWithoutUser(const Installation& install) {
    // Writes the whole file, so a caller that needs more settings has to add them after this call,
    // as the last test does.
    writeFile(install.root() + "/opt/Quellmark/etc/kv.conf", "[ssl]\nssl-local-domain = Default\n");
    const std::string dir = install.root() + "/web";
    // The main server names an existing account, so that part is in order. The only fault is the
    // empty user of shop.example, the host that the error message then has to name.
    writeFile(dir + "/httpd.conf",
              "Listen 127.0.0.1:9\nUser nobody\nDocumentRoot /srv/main\nServerName main.example\n"
              "<VirtualHost 127.0.0.1:9>\nServerName shop.example\nDocumentRoot /srv/shop\nUser \"\"\n</VirtualHost>\n");
    return dir;
}

// Apache gives every virtual host the main server's user, which the
// configuration must name; only a section naming an empty user of its own
// (which Apache itself would refuse) leaves a host without one.
TEST_F(Options, AVirtualHostWithoutAUserStopsBeforeTheGroupFile) {
    const std::string dir = webWithAHostWithoutUser(install_);
    // The main server's account would join the proxy's group first.
    ASSERT_FALSE(member("kvsarnik", "nobody"));
    const std::string rsp = install_.responseFile("admin_id = sec_warden\nadmin_pwd = " + install_.password() + "\n");
    // With -vhosts all the host without a user is among those to be configured. Naming other hosts
    // could let the run pass the point where this test wants it to stop.
    const Result r = install_.kvzkncfg({"-action", "config", "-rspfile", rsp, "-interactive", "no", "-web_server",
                                        "apache", "-version", "2.4", "-web_directory", dir, "-vhosts", "all"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("DVZCO0403E   No user was found for the virtual host shop.example"), std::string::npos)
        << r.out;
    // The same question was answered with false before the run, so a true answer here could come
    // only from the run itself.
    EXPECT_FALSE(member("kvsarnik", "nobody")) << "the group file is not touched";
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf")) << "the first configuration is taken back";
}

// The key file's checks run however SSL is asked for: at the prompts, by
// option without prompts, or from a response file. A file of root's that is
// no key database (as the shadow file is) is neither given to the proxy's
// account nor named as its key file.
TEST_F(Options, TheKeyFileIsCheckedOnEveryWayIn) {
    // The configuration ends after the key file, before the web server's
    // accounts join the proxy's group.
    const std::string dir = webWithAHostWithoutUser(install_);
    // Like the shadow file: root's, readable by its group, no key database.
    const std::string shadow = install_.root() + "/shadow";
    const std::string content = "root:*:19000:0:99999:7:::\n";
    writeFile(shadow, content, 0640);
    const std::vector<std::string> config{"-action", "config", "-web_server", "apache", "-version", "2.4",
                                          "-web_directory", dir, "-vhosts", "all"};
    // Here the response file carries the SSL options and the passwords, so the command line for
    // that case names neither the key file nor SSL.
    const std::string rsp = install_.responseFile("admin_pwd = " + install_.password() + "\nssl_enable = yes\nkeyfile = " +
                                                  shadow + "\nkey_pwd = Key-pw-1\n");
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string input;
    };
    // The last row leaves prompts on and gives no key password. Forty empty lines on standard
    // input give an empty answer to each of up to forty questions, so the run cannot hang while it
    // waits for input.
    const Case cases[] = {
        {"options without prompts",
         {"-interactive", "no", "-admin_pwd", install_.adminPasswordFile(), "-ssl_enable", "yes", "-keyfile", shadow,
          "-key_pwd", "Key-pw-1"},
         ""},
        {"a response file", {"-interactive", "no", "-rspfile", rsp}, ""},
        {"options with prompts",
         {"-admin_pwd", install_.adminPasswordFile(), "-ssl_enable", "yes", "-keyfile", shadow}, std::string(40, '\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = config;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = install_.kvzkncfg(args, c.input);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("DVZCO0415E   The SSL keyfile " + shadow), std::string::npos) << r.out;
        struct stat st {};
        // Read again after each case, because the three share one file. It was created by the test
        // process, so the expected owner and group 0 presume that the tests run as root.
        ASSERT_EQ(::stat(shadow.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        // The mask removes the file type and keeps the permission bits: a regular file's 0100640
        // becomes 0640.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(readFile(shadow), content);
        EXPECT_EQ(readFile(install_.etc() + "kvsarnik.conf").find(shadow), std::string::npos);
    }
}

// The proxy's account owns its directories below var/kvsarnik and can move
// any of them away and put a link to a directory of root's in its place. A
// configuration, and the unconfiguration that takes a failed one back,
// change nothing in root's directory: no file emptied, written, given away
// or removed, and nothing added.
TEST(ProxysAccount, ADirectoryLinkItPlantsChangesNothingBehindIt) {
    // The entry lies in storage that a later account lookup in this process may overwrite. It is
    // used inside the loop below, so other lookups should not be added there without copying the
    // uid and gid first.
    const passwd* account = ::getpwnam("kvsarnik");
    if (::geteuid() != 0 || account == nullptr) GTEST_SKIP() << "needs root and the proxy's account kvsarnik";
    // Root's files of the names the configuration gives its own.
    const std::vector<std::string> precious{"KVSarnik.kdb", "KVSarnik.sth", "proxy.sm"};
    struct Case {
        const char* planted;  // below var/kvsarnik
        const char* kvConf;   // more of the base runtime's configuration
    } cases[] = {
        {"sm", ""},
        {"keytab", ""},
        // The shared log directory of a common directory the product
        // already owns from an earlier configuration.
        {"common/DVZ/logs", "[kvrte]\nbexolin_common_dir = /var/kvsarnik/common\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        Installation install;  // each case from a first configuration
        ASSERT_TRUE(install.created());
        // The configuration ends after the proxy's steps, before the web
        // server's accounts join its group.
        const std::string dir = webWithAHostWithoutUser(install);
        const std::string kvConf = install.root() + "/opt/Quellmark/etc/kv.conf";
        // Appends to the file that the web server helper has just written. Done the other way
        // round, the helper would replace the added stanza, and the common directory case would no
        // longer use the planted path.
        writeFile(kvConf, readFile(kvConf) + c.kvConf);
        const std::string var = install.root() + "/var/kvsarnik";
        // The third case needs this directory to exist so that it can be moved away. It is created
        // before the ownership loop so that it is handed over together with the rest.
        std::filesystem::create_directories(var + "/common/DVZ/logs");
        // The iterator yields what lies below var but not var itself, hence the separate chown
        // after it. lchown acts on a link and not on its target, so nothing outside the tree
        // changes hands.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(var))
            ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
        ASSERT_EQ(::chown(var.c_str(), account->pw_uid, account->pw_gid), 0);
        const std::string victim = install.root() + "/root-only";
        ASSERT_TRUE(std::filesystem::create_directory(victim));
        // The mode given at creation is reduced by the umask, so it is set explicitly. The check
        // after the run compares with exactly 0755.
        ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
        for (const std::string& name : precious) writeFile(victim + "/" + name, "precious " + name + "\n", 0600);
        const std::string planted = c.planted;
        // Runs as the proxy's account with var as its working directory, which shows that the
        // account's own rights are enough for the swap. For sm the command is "mv sm sm.old && ln
        // -s <root>/root-only sm". The && matters: if the move failed, ln would put the link
        // inside the directory that is still there.
        const Result plant = kvtest::runProgram(
            {"/bin/sh", "-c", "mv " + planted + " " + planted + ".old && ln -s " + victim + " " + planted},
            {{}, {}, "", var, account->pw_uid});
        ASSERT_EQ(plant.status, 0) << plant.err;

        const Result r = install.kvzkncfg({"-action", "config", "-interactive", "no", "-admin_pwd",
                                           install.adminPasswordFile(), "-web_server", "apache", "-version", "2.4",
                                           "-web_directory", dir, "-vhosts", "all"});
        // The run is meant to fail at the host without a user. By then the proxy's steps have been
        // done and are taken back, so the checks below cover both the configuration and its
        // undoing.
        EXPECT_NE(r.status, 0) << r.out;
        struct stat st {};
        ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the directory was given away";
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(victim)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        // Comparing the full list catches a file added behind the link as well as one removed.
        EXPECT_EQ(names, precious) << r.out;
        for (const std::string& name : precious) {
            // A file that has gone was already reported by the comparison of names, so it is
            // passed over here. For the others st now describes the file itself, which the owner
            // and mode checks below use.
            if (::lstat((victim + "/" + name).c_str(), &st) != 0) continue;
            EXPECT_EQ(readFile(victim + "/" + name), "precious " + name + "\n") << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(st.st_gid, 0u) << name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        }
    }
}

}  // namespace
}  // namespace zkncfg_test
