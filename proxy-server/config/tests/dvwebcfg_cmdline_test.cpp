// dvwebcfg's command line, response files and the refusals of bad input:
// each case with its exit status, what it shows, and nothing created.
#include <pwd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvtest/planted_links.h"
#include "webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::Result;
using webcfg_test::Root;

// Runs dvwebcfg in a temporary installation root and judges it by its exit status, the text it
// prints and the files it leaves. Refusals that need only arguments, and perhaps a response file,
// are rows of one table, run one after the other by a single test. Behaviour that needs its own
// preparation, such as another user, an LDAP registry, planted links or missing directories, has a
// test of its own with a fresh root where it needs one. The administrator's password goes in on
// standard input, which "-admin_pwd -" makes the program read.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string rspfile;      // written to <root>/rsp when not empty, "@RSP" in args names it
    // The mode matters when the file holds admin_pwd: the same text is refused at 0644 and
    // accepted at 0600.
    mode_t rspMode = 0600;
    // The exit status is not a plain success flag: -help, -operations and -? print what was asked
    // for and still end with 1, while the action "name" ends with 0.
    int status;
    std::vector<std::string> shows;
    // Texts that must be absent, which tell similar outcomes apart: a wrong password must not also
    // give QNFCF0496E, the message for a user who logs in but lacks permission.
    std::vector<std::string> hides;
};

// Each row follows the member order of Case. To reach a later refusal, a row gives usable values
// for what is checked earlier: the bad -http_yn row supplies a host, a free port and a valid login
// first, or the run would stop before it got to "maybe". Expected texts are substrings, so a row
// may name only the message code or include the wording and the offending value.
std::vector<Case> cases() {
    const std::string config = "-action=config";
    return {
        {"no arguments", {}, "", 0600, 1, {"Usage:", "dvwebcfg -interactive"}, {}},
        {"help alone", {"-help"}, "", 0600, 1,
         {"-inst_name\n\tVortane instance name.", "-rspfile\n", "-usage\n", "-?\n", "-force\n", "-doc_root\n"}, {"Usage:"}},
        {"help with options", {"-help", "-inst_name", "-ssl_yn"}, "", 0600, 1,
         {"Vortane instance name.", "Specify 'yes' to enable SSL communication"}, {"Web document root", "-doc_root"}},
        {"help with an unknown word", {"-help", "-colour"}, "", 0600, 1,
         {"QNFCF0476E   The specified option '-colour' is invalid.", "Usage:"}, {}},
        {"operations", {"-operations"}, "", 0600, 1, {"-inst_name -nw_interface_yn ", "-rspfile "}, {}},
        {"usage", {"-?"}, "", 0600, 1, {"Usage:"}, {}},
        // A message's heading line names the place that raised it, not the
        // helper that logs.
        {"no action", {"-inst_name", "web1"}, "", 0600, 1, {"QNFCF0478E", "Usage:", " WebCmdLine.cpp "},
         {"webcfg_log.h"}},
        {"an unknown word", {"-action", "config", "-colour", "red"}, "", 0600, 1,
         {"QNFCF0476E   The specified option '-colour' is invalid."}, {}},
        {"an unknown action", {"-action", "restart"}, "", 0600, 1,
         {"The valid parameter for \"-action\" is \"config\" or \"unconfig\"."}, {}},
        {"a missing value at the end", {"-action", "config", "-inst_name"}, "", 0600, 1,
         {"QNFCF0477E   The specified option '-inst_name' needs a parameter."}, {}},
        {"a value that is an option word", {"-action", "config", "-ssl_yn", "-1"}, "", 0600, 1,
         {"QNFCF0477E   The specified option '-ssl_yn' needs a parameter."}, {}},
        {"the product name", {"-action", "name"}, "", 0600, 0, {"Security Davrel Vortane"}, {"QNFCF0468E"}},
        {"a missing instance name", {"-action", "config"}, "", 0600, 1,
         {"QNFCF0520E   The '-inst_name' option must be provided on the command line."}, {}},
        {"the instance name ..", {"-action", "config", "-inst_name", ".."}, "", 0600, 1, {"QNFCF0459E"}, {}},
        {"the instance name .", {"-action", "config", "-inst_name", "."}, "", 0600, 1, {"QNFCF0459E"}, {}},
        {"a hidden instance name", {"-action", "config", "-inst_name", ".web"}, "", 0600, 1, {"QNFCF0459E"}, {}},
        {"a name with a blank", {"-action", "config", "-inst_name", "web 1"}, "", 0600, 1,
         {"QNFCF0459E   The instance name 'web 1' contains invalid characters."}, {}},
        {"a name with a slash", {"-action", "config", "-inst_name", "web/1"}, "", 0600, 1, {"QNFCF0459E"}, {}},
        {"a boolean in capitals", {"-action", "config", "-inst_name", "web1", "-nw_interface_yn", "Yes"}, "", 0600, 1,
         {"QNFCF0521E   The '-nw_interface_yn' option only uses 'y' or 'n' for its parameter."}, {}},
        {"a bad boolean later on",
         {"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port", "@PORT", "-admin_id",
          "sec_warden", "-admin_pwd", "-", "-http_yn", "maybe"},
         "", 0600, 1, {"QNFCF0521E   The '-http_yn' option only uses 'y' or 'n'"}, {}},
        {"an address that is not this machine's",
         {"-action", "config", "-inst_name", "web1", "-nw_interface_yn", "yes", "-ip_address", "192.0.2.77"}, "", 0600,
         1, {"QNFCF0460E   The IP address '192.0.2.77' does not exist in the system."}, {}},
        {"a port that is no number",
         {"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port", "72x4"}, "", 0600, 1,
         {"QNFWM1321E   Invalid port 72x4"}, {}},
        {"a wrong administrator password",
         {"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port", "@PORT", "-admin_id",
          "sec_warden", "-admin_pwd", "not-the-password"},
         "", 0600, 1, {"The administrator's login was refused."}, {"QNFCF0496E"}},
        {"a document root that does not exist",
         {"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port", "@PORT", "-admin_id",
          "sec_warden", "-admin_pwd", "-", "-http_yn", "yes", "-http_port", "@PORT", "-https_yn", "no", "-doc_root",
          "/nonexistent/docs"},
         "", 0600, 1, {"QNFCF0475E   The specified document root directory '/nonexistent/docs' does not exist."}, {}},
        {"unconfig of an unknown instance",
         {"-action", "unconfig", "-inst_name", "nothere", "-admin_id", "sec_warden", "-admin_pwd", "-"}, "", 0600, 1,
         {"QNFCF0481E   The instance name 'nothere' does not exist to unconfigure."}, {}},
        {"a bad force value", {"-action", "unconfig", "-inst_name", "web1", "-force", "Y"}, "", 0600, 1,
         {"QNFCF0521E   The '-force' option only uses 'y' or 'n'"}, {}},
        {"a missing response file", {"-rspfile", "/nonexistent.rsp"}, "", 0600, 1,
         {"QNFCF0497E   The response file '/nonexistent.rsp' does not exist."}, {}},
        {"the response file without a name", {"-rspfile"}, "", 0600, 1, {"QNFCF0477E", "'-rspfile'"}, {}},
        {"a response-file key that names no option", {"-rspfile", "@RSP"},
         "[vortane-config]\ncolour = red\naction = name\n", 0600, 1,
         {"QNFCF0476E   The specified option '-colour' is invalid."}, {}},
        {"an entry without a value", {"-rspfile", "@RSP"}, "[vortane-config]\ninst_name =\naction = name\n", 0600, 1,
         {"QNFCF0483E   The entry 'inst_name' in the response file does not have a value"}, {}},
        {"the response file's action", {"-rspfile", "@RSP"}, "[vortane-config]\naction = name\n", 0600, 0,
         {"Security Davrel Vortane"}, {}},
        {"the command line over the response file", {"-rspfile", "@RSP", "-inst_name", "b/c"},
         "[vortane-config]\naction = config\ninst_name = a\n", 0600, 1, {"QNFCF0459E   The instance name 'b/c'"},
         {"'a'"}},
        {"a readable response file with a password", {"-rspfile", "@RSP"},
         "[vortane-config]\naction = name\nadmin_pwd = secret-in-file\n", 0644, 1,
         {"holds passwords but can be read by other users"}, {"Security Davrel Vortane", "secret-in-file"}},
        {"a private response file with a password", {"-rspfile", "@RSP"},
         "[vortane-config]\naction = name\nadmin_pwd = secret-in-file\n", 0600, 0, {"Security Davrel Vortane"},
         {"secret-in-file"}},
    };
}

// Lists the paths of files and directories alike below the root. Contents are not compared, so a
// file changed in place goes unnoticed. The policy store and the program's own log are left out,
// since a refused run may touch them without having created part of an instance.
std::vector<std::string> filesOf(const Root& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.root()))
        if (e.path().string().find("/etc/policy") == std::string::npos &&
            e.path().string().find("msg__dvweb_config.log") == std::string::npos)
            out.push_back(e.path().string());
    // Directory iteration has no defined order, so the lists can be compared with == only once
    // sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// All rows share one root, so a file left by one row would also fail the rows after it; the first
// failure reported names the row to look at.
TEST(DvwebcfgCommandLine, OptionsAndRefusals) {
    Root root;
    const auto before = filesOf(root);
    for (const Case& c : cases()) {
        std::vector<std::string> args = c.args;
        // Only an argument that is exactly the placeholder is replaced. Each "@PORT" asks for a
        // free port when its row runs, so no port number is fixed in the table.
        for (std::string& a : args) {
            if (a == "@RSP") a = root.root() + "/rsp";
            if (a == "@PORT") a = std::to_string(webcfg_test::freePort());
        }
        // The response file is written only for rows that have text for it, and is removed
        // straight after the run. It must be gone before filesOf() is called below, or it would
        // count as something created.
        if (!c.rspfile.empty()) webcfg_test::writeFile(root.root() + "/rsp", c.rspfile, c.rspMode);
        const Result r = root.dvwebcfg(args, root.password() + "\n");
        ::unlink((root.root() + "/rsp").c_str());
        // These are EXPECT checks, so one failing row does not keep the rest of the table from
        // running.
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        for (const std::string& s : c.shows) EXPECT_THAT(r.out, HasSubstr(s)) << c.name;
        for (const std::string& s : c.hides) EXPECT_THAT(r.out, Not(HasSubstr(s))) << c.name;
        EXPECT_EQ(filesOf(root), before) << c.name << ": something was created";
        // The real password is on standard input for each row, whether the row reads it or not,
        // and must show up neither in the output nor in the program's log.
        EXPECT_THAT(r.out + webcfg_test::readFile(root.programLog()), Not(HasSubstr(root.password()))) << c.name;
    }
}

TEST(DvwebcfgCommandLine, PasswordWordIsUsedWithAWarning) {
    Root root;
    // The password is given as an argument here instead of "-". The invalid -http_yn value ends
    // the run just after the login, so the test needs no finished instance.
    const Result r = root.dvwebcfg({"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port",
                                    std::to_string(webcfg_test::freePort()), "-admin_id", "sec_warden", "-admin_pwd",
                                    root.password(), "-http_yn", "maybe"});
    // The password was taken (the check passed) and the run ended later.
    EXPECT_THAT(r.out, HasSubstr("can be seen by other users"));
    EXPECT_THAT(r.out, HasSubstr("QNFCF0521E   The '-http_yn'"));
    EXPECT_THAT(r.out, Not(HasSubstr("QNFCF0496E")));
}

// The login itself is correct here; what "someone" lacks is the permission, so the message differs
// from the refused login in the table.
TEST(DvwebcfgCommandLine, AUserWithoutTheRightIsRefused) {
    Root root;
    const std::string pw = root.root() + "/user.pw";
    webcfg_test::writeFile(pw, "User-pass-1234\n", 0600);
    // An ASSERT, because without this user the run below would fail at the login and say nothing
    // about permissions.
    ASSERT_EQ(root.policy({"user", "add", "someone", "--password-file", pw}).status, 0);
    const Result r = root.dvwebcfg({"-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port",
                                    std::to_string(webcfg_test::freePort()), "-admin_id", "someone", "-admin_pwd", "-"},
                                   "User-pass-1234\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0496E   The user 'someone' does not have permission"));
    EXPECT_FALSE(webcfg_test::exists(root.confFile("web1")));
}

// With an LDAP registry the domain and the LDAP server's SSL settings are
// asked for too.
TEST(DvwebcfgCommandLine, LdapRegistryAsksForTheSslKeyFile) {
    Root root;
    webcfg_test::writeFile(root.root() + "/opt/Quellmark/etc/kv.conf", "[kvrte]\nuser-reg-type = ldap\n");
    // These options are enough to get past the login with the default registry. The first run adds
    // nothing and stops at the missing -domain; the second supplies it and goes on to the key
    // file.
    const std::vector<std::string> common{"-action", "config", "-inst_name", "web1", "-host", "localhost",
                                          "-listening_port", std::to_string(webcfg_test::freePort()), "-admin_id",
                                          "sec_warden", "-admin_pwd", "-"};
    Result r = root.dvwebcfg(common, root.password() + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0520E   The '-domain' option must be provided on the command line."));
    std::vector<std::string> args = common;
    // The key file lies in the private root and is never made, so the refusal can be matched with
    // its full path.
    args.insert(args.end(), {"-domain", "Default", "-ssl_yn", "yes", "-key_file", root.root() + "/missing.kdb"});
    r = root.dvwebcfg(args, root.password() + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0461E   The key file '" + root.root() + "/missing.kdb' does not exist"));
    EXPECT_FALSE(webcfg_test::exists(root.confFile("web1")));
}

TEST(DvwebcfgCommandLine, NameNeedsNoPolicyStoreAndConfigDoes) {
    // With this root the policy server cannot be reached, as the config run below shows. The
    // action "name" must succeed all the same, so it may not depend on that contact.
    Root root(false);
    EXPECT_EQ(root.dvwebcfg({"-action", "name"}).status, 0);
    const Result r = root.dvwebcfg({"-action", "config", "-inst_name", "web1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0468E   The Policy Server could not be contacted."));
}

// dvwebcfg runs as root and logs to /var/kvweb/log, which it gives to
// "ytmgr": a link or a second name that account planted at the log's name,
// or a link in place of the log directory, is never written through, by
// the program's own log nor by the routing that copies its messages there.
TEST(DvwebcfgCommandLine, TheLogIsNeverWrittenThroughALinkTheDaemonsAccountPlanted) {
    kvtest::PlantedLinks links("ytmgr");
    // Where the links cannot be set up the test is skipped with the reason, rather than passing
    // without having tried one.
    if (!links.ready()) GTEST_SKIP() << links.why();
    Root root(false);
    const std::string logs = root.var() + "/log";
    links.own(root.var());
    links.own(logs);
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        // The link is planted before the program starts, so it is already in place when the log is
        // opened. The run then fails for want of a policy server, which guarantees an error
        // message for the log and its routing to write.
        links.plant(planting.how, logs, "msg__dvweb_config.log");
        const Result r = root.dvwebcfg({"-action", "config", "-inst_name", "web1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr("QNFCF0468E   The Policy Server could not be contacted."));
        // An empty string means that the file behind the link is unchanged; otherwise the text
        // appears in the failure.
        EXPECT_EQ(links.victimChanged(), "");
        // Removes this planting so that the next one, and the plain run after the loop, start
        // without it.
        links.clear(planting.how, logs, "msg__dvweb_config.log");
    }
    // The log the account left alone is made.
    const Result r = root.dvwebcfg({"-action", "config", "-inst_name", "web1"});
    EXPECT_EQ(r.status, 1);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the log's name would fail the S_ISREG
    // check even if it led to a regular file.
    ASSERT_EQ(::lstat(root.programLog().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(DvwebcfgCommandLine, StatusOfPartialAndBrokenInstances) {
    Root root;
    EXPECT_EQ(root.dvwebcfg({"-action", "status"}).status, 0);
    // The configuration file is written by hand, which gives a "partial" instance without a real
    // configuration run that breaks off. The exit status then goes from 0, for no instance, to 1.
    webcfg_test::writeFile(root.confFile("half"), "[vortane-config]\nstatus = partial\n");
    EXPECT_EQ(root.dvwebcfg({"-action", "status"}).status, 1);
    EXPECT_TRUE(webcfg_test::exists(root.web() + "/.configure"));
    // This file has the section but no status entry. The partial instance is still there and gives
    // 1 by itself, so only the QNFCF0495E text shows that the broken one was noticed.
    webcfg_test::writeFile(root.confFile("broken"), "[vortane-config]\ninstance-name = broken\n");
    const Result r = root.dvwebcfg({"-action", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0495E   The configuration value of an entry [vortane-config] 'status'"));
}

TEST(DvwebcfgCommandLine, OnlyRootOutsideAPrivateRoot) {
    // Starting the program under another user's id takes root rights, so the test is skipped
    // without them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string nls = webcfg_test::env("KV_TEST_NLS_DIR");
    // No Root object is made, so the message catalogues have to be named here: NLSPATH tries the
    // directory of the current locale (%L) first and then C, with %N standing for the catalogue's
    // name.
    const Result r = webcfg_test::run({Root::binary("proxy-server/config/dvwebcfg"), "-action", "config"},
                                      {{"KV_INSTALL_ROOT", ""}, {"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}}, "", "/tmp",
                                      nobody->pw_uid);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0484E   Error: the configuration program must be run as root."));
}

}  // namespace

namespace {

// The directories the program writes to are its own to make: the help texts
// need none of them, any other run makes them (0750), and one that cannot
// be made is named with the reason, with nothing half-made left.
TEST(DvwebcfgCommandLine, ProgramDirectoriesAreMadeOrNamed) {
    Root root;
    const std::string var = root.root() + "/var";
    // Takes away the whole variable tree, so the log and database directories and their parents
    // are missing too.
    std::filesystem::remove_all(var);

    // Help has to run before the status action, which makes the directories; after it, the check
    // that var is still missing would mean nothing.
    const Result help = root.dvwebcfg({"-help", "-inst_name"});
    EXPECT_THAT(help.out, HasSubstr("Vortane instance name."));
    EXPECT_THAT(help.out, Not(HasSubstr("QNFCF0453E")));
    EXPECT_FALSE(webcfg_test::exists(var));

    const Result status = root.dvwebcfg({"-action", "status"});
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_THAT(status.out, HasSubstr("No Vortane instance is configured (status 0)."));
    EXPECT_THAT(status.out, Not(HasSubstr("QNFCF0453E")));
    for (const char* dir : {"/var/kvweb/log", "/var/kvweb/db"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root.root() + dir).c_str(), &st), 0) << dir;
        // The mask drops the file type and leaves all nine permission bits, so the mode must be
        // exactly 0750: full access for the owner, read and search for the group, nothing for
        // others.
        EXPECT_EQ(st.st_mode & 0777, 0750u) << dir;
    }
    EXPECT_TRUE(webcfg_test::exists(root.programLog()));

    // A file where the product's variable tree belongs.
    std::filesystem::remove_all(var);
    webcfg_test::writeFile(var + "/kvweb", "not a directory\n");
    const Result refused = root.dvwebcfg({"-action", "status"});
    EXPECT_EQ(refused.status, 1);
    // Since kvweb is a regular file, making kvweb/log below it fails with ENOTDIR, which is 20 on
    // Linux. Both streams are searched, because the log the message would go to cannot be opened.
    EXPECT_THAT(refused.out + refused.err,
                HasSubstr("The directory '" + var + "/kvweb/log' could not be created.  Error code: 20 (Not a directory)."));
    EXPECT_EQ(std::filesystem::directory_iterator(var)->path().filename(), "kvweb");
    // The obstacle must survive as a file: the program reports it and does not replace it with a
    // directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(var + "/kvweb"));
}

// Without a terminal the menu says why it cannot run and ends with 1; it
// clears no screen.
TEST(DvwebcfgCommandLine, MenuWithoutATerminal) {
    Root root;
    // Standard input carries "1" and a newline, a plausible menu choice, but it is not a terminal,
    // so the program must refuse before it acts on it.
    const Result r = root.dvwebcfg({"-interactive"}, "1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out + r.err, HasSubstr("The menu needs a terminal"));
    // ESC[2J is the ANSI sequence that erases the display; in captured output it would show that
    // the menu had begun to draw.
    EXPECT_THAT(r.out, Not(HasSubstr("\033[2J")));
    EXPECT_THAT(r.out, Not(HasSubstr("Setup Menu")));
}

}  // namespace
