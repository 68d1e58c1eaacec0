// kvqlvclicfg as an administrator runs it (as root, or inside a user
// namespace where it is root), and the file it writes read back by the
// administration tools' configuration reader.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qlv/QLVAdminConfig.h"
#include "kvtest/planted_links.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Status stays -1 unless the command exits normally. The text holds standard output and standard
// error together, in the form the checks compare.
struct Outcome {
    int status = -1;
    std::string out;
};

// A file that cannot be opened reads as an empty text, so a test that needs the file to be absent
// has to check that separately.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps a word for the shell. A single quote closes the quoting, is added escaped and opens it
// again: it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives each test its own install tree under /tmp and runs the real program against it, so nothing
// carries over from one test to the next. KV_INSTALL_ROOT points the program at that tree.
class Kvqlvclicfg : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the six X characters, so this has to be a writable
        // array.
        char dir[] = "/tmp/kvqlvclicfgXXXXXX";
        root_ = mkdtemp(dir);
        std::filesystem::create_directories(root_ + "/opt/kvqlv/etc");
        std::filesystem::create_directories(root_ + "/var/kvqlv/log");
        azn_ = root_ + "/vortaned.conf";
        std::ofstream(azn_) << "[aznapi-configuration]\ndb-file = policy\n";
        // The user namespace is tried out once with a harmless command. If that fails wrap_ stays
        // empty, canRunAsRoot() is false and the tests that need root are skipped.
        if (getuid() != 0)
            wrap_ = std::system("unshare --user --map-root-user true >/dev/null 2>&1") == 0
                        ? "unshare --user --map-root-user "
                        : "";
    }
    void TearDown() override { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    bool canRunAsRoot() const { return getuid() == 0 || !wrap_.empty(); }
    // As root; standard input given, or closed: then a run that still asks
    // after two minutes is stopped (status 124), and so is one that asks
    // again and again, at a megabyte of output (the file size limit).
    Outcome run(const std::vector<std::string>& args, const std::string& input = "", const std::string& as = "",
                bool closedInput = false) {
        // The variable stands before the whole command, so timeout, unshare or setpriv pass it on
        // to the program. A prefix in "as" replaces the namespace wrapper instead of adding to it.
        std::string command = "cd " + quote(root_) + " && KV_INSTALL_ROOT=" + quote(root_) + " " +
                              (closedInput ? "timeout 120 " : "") + (as.empty() ? wrap_ : as) + KV_TEST_KVQLVCLICFG;
        for (const std::string& a : args) command += " " + quote(a);
        Outcome r;
        // Output goes to a file here and not to a pipe, because the size limit acts on files only.
        // POSIX counts it in blocks of 512 bytes: 2048 * 512 = 1048576 bytes.
        if (closedInput) {
            const std::string outFile = root_ + "/output";
            const int status = std::system(("ulimit -f 2048; " + command + " <&- > " + quote(outFile) + " 2>&1").c_str());
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.out = readFile(outFile);
            return r;
        }
        // Input comes from a file, so the program meets the end of input after the last answer and
        // cannot wait for a terminal.
        const std::string inFile = root_ + "/stdin";
        std::ofstream(inFile) << input;
        command += " < " + quote(inFile) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
        const int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // A key database (no entries) under kPassword, and a stash of a
    // password with a mode.
    static constexpr const char* kPassword = "Stash-pw-1";
    std::string keyDatabase(const std::string& name) const {
        const std::string path = root_ + "/" + name;
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(tlk_keydb::write(path, kPassword, {}), TLK_OK);
        return path;
    }
    // The mode is set by chmod() after the file is written, so the umask has no say in it. The
    // password is followed by a newline. Tests also use this to write any small text file.
    std::string stashFile(const std::string& name, mode_t mode = 0600, const std::string& password = kPassword) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << password << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Empty when no configuration was written.
    std::string config() const { return readFile(root_ + "/opt/kvqlv/etc/kvqlvclicfg.conf"); }
    std::string configPath() const { return root_ + "/opt/kvqlv/etc/kvqlvclicfg.conf"; }

    std::string root_, azn_, wrap_;
};

// Follows one configuration through its life: configured, read back by the administration reader,
// reported, refused a second time, and taken away again.
TEST_F(Kvqlvclicfg, ConfigureWithoutPromptsAndReadBack) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    Outcome r = run({"-action", "config", "-interactive", "no", "-webservice_location", "127.0.0.1:9443", "-ssl_enable",
                 "no", "-zel_integration", "yes", "-aznapi_app_config_file", azn_});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("WMPSD0317I   The command line extension configuration was successful."));
    EXPECT_THAT(r.out, HasSubstr("WMPSD0316I   Note: You must restart the hosting application"));
    // Integration was "yes", so the hosting server's file gets a stanza with the service entry
    // besides the program's own file.
    EXPECT_THAT(readFile(azn_), HasSubstr("[aznapi-admin-services]\ndvqlv_admsvc = dvqlv_admsvc\n"));
    const std::string file = config();
    EXPECT_THAT(file, HasSubstr("[config]\naznapi_app_config_file = " + azn_ + "\n"));
    // Only the location was given on the command line. The instance is the built-in default, and
    // pool size and timeout are written though nobody set them.
    EXPECT_THAT(file, HasSubstr("[qlv]\ninstances = VUruz\nlocation = 127.0.0.1:9443\npool-size = 20\ntimeout = 45\n"));
    // The same file is read twice, because the flag passed to initialize() selects between the two
    // service names at the end of the URL.
    QLVAdminConfig plain, proxy;
    ASSERT_EQ(plain.initialize(configPath().c_str(), false), 0u);
    ASSERT_EQ(proxy.initialize(configPath().c_str(), true), 0u);
    EXPECT_STREQ(plain.serverURLs(nullptr)->values[0], "http://127.0.0.1:9443/VUruz/services/VUruzAdmin");
    EXPECT_STREQ(proxy.serverURLs("VUruz")->values[0], "http://127.0.0.1:9443/VUruz/services/VUruzAdminProxy");
    EXPECT_EQ(plain.timeout(), 45);

    // main() turns the "configured" status into exit code 2 and "not configured" into 0, so here 2
    // is a state and not a failure.
    EXPECT_EQ(run({"-action", "status"}).status, 2);
    // Configured already: refused.
    r = run({"-action", "config", "-interactive", "no", "-webservice_location", "h:1", "-ssl_enable", "no"});
    // The command line is complete and valid in itself; only the existing configuration makes it
    // fail.
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("WMPSD0321E"));

    r = run({"-action", "unconfig"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Unconfiguring was given no file name. It takes the hosting file from the configuration,
    // removes the entry there, and the configuration file itself is gone afterwards.
    EXPECT_THAT(readFile(azn_), Not(HasSubstr("dvqlv_admsvc")));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    EXPECT_EQ(run({"-action", "status"}).status, 0);

    // The program log: a header per run, the displayed texts, the action.
    const std::string log = readFile(root_ + "/var/kvqlv/log/msg__kvqlvclicfg.log");
    // rfind() with position 0 matches only at the start of the text, so the log must begin with
    // the blank line and the 45 dashes that the display writes when it is constructed.
    EXPECT_EQ(log.rfind("\n" + std::string(45, '-') + "\n", 0), 0u) << log.substr(0, 100);
    EXPECT_THAT(log, HasSubstr("Action: config (OK)\n"));
    EXPECT_THAT(log, HasSubstr("Action: unconfig (OK)\n"));
}

// Unconfiguring takes back what configuring wrote to the hosting server's
// file, and nothing else: the stanza it appended goes with its entry, one
// that holds more (or an administrator's comment) stays.
TEST_F(Kvqlvclicfg, UnconfigureLeavesTheHostingFileAsBefore) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    // Each text is a hosting file before configuring. The first two have no stanza to add to and
    // differ in how they end, which shows whether the added text is cut off exactly; the others
    // already have the stanza.
    const struct Case {
        const char* what;
        std::string before;
    } cases[] = {
        {"no such stanza", "[aznapi-configuration]\ndb-file = policy\n"},
        {"no such stanza, the file ends in a blank line", "[aznapi-configuration]\ndb-file = policy\n\n"},
        {"the stanza with another service", "[aznapi-admin-services]\nother = other_svc\n[ssl]\nx = 1\n"},
        {"the stanza with only a comment", "[a]\nb = 1\n[aznapi-admin-services]\n# kept for later\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Truncated and rewritten for each case, so a case that failed cannot spoil the next one.
        std::ofstream(azn_, std::ios::trunc) << c.before;
        Outcome r = run({"-action", "config", "-interactive", "no", "-webservice_location", "127.0.0.1:9443",
                         "-ssl_enable", "no", "-zel_integration", "yes", "-aznapi_app_config_file", azn_});
        ASSERT_EQ(r.status, 0) << r.out;
        // Proves that the entry was really written. Without it a run that changed nothing would
        // pass the comparison at the end.
        ASSERT_THAT(readFile(azn_), HasSubstr("dvqlv_admsvc = dvqlv_admsvc\n"));
        r = run({"-action", "unconfig"});
        ASSERT_EQ(r.status, 0) << r.out;
        // The whole text is compared, so a leftover blank line or a lost comment fails the test.
        EXPECT_EQ(readFile(azn_), c.before);
    }
}

// kvqlvclicfg runs as root and edits the configuration of the server it
// integrates with, which lies in a directory of that daemon's account
// (dvwebcfg gives /opt/kvweb/etc to "ytmgr"), and writes its own log: a
// link or a second name planted at either name, or a link in place of the
// directory, is never written through.
TEST_F(Kvqlvclicfg, NothingIsWrittenThroughALinkAnotherAccountPlanted) {
    // Setting the links up may not be possible on a given host; the helper then gives the reason
    // for skipping.
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    // Both directories and their parents are handed to the other account before any planting.
    const std::string etc = root_ + "/opt/kvweb/etc", logs = root_ + "/var/kvqlv/log";
    links.own(root_ + "/opt/kvweb");
    links.own(etc);
    links.own(root_ + "/var/kvqlv");
    links.own(logs);
    const std::string azn = etc + "/vortaned-default.conf";
    // The two names the program writes to, each tried with every kind of planting.
    struct File {
        const char* name;
        std::string dir, file;
    } const files[] = {{"the server's configuration", etc, "vortaned-default.conf"},
                       {"the program's log", logs, "msg__kvqlvclicfg.log"}};
    for (const File& f : files) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(f.name) + ", " + planting.name);
            // Written before the link is planted, because this stream would itself follow a link.
            // It also gives the server's file its starting content again for each round.
            std::ofstream(azn) << "[aznapi-configuration]\ndb-file = policy\n";
            links.plant(planting.how, f.dir, f.file);
            // The exit status is left unchecked: a refusal and a run that goes on are both
            // acceptable here. What counts is that the planted target stays as it was.
            run({"-action", "config", "-interactive", "no", "-webservice_location", "127.0.0.1:9443", "-ssl_enable",
                 "no", "-zel_integration", "yes", "-aznapi_app_config_file", azn});
            // Unconfiguring opens the same files for writing, so it runs before the target is
            // examined.
            run({"-action", "unconfig"});
            EXPECT_EQ(links.victimChanged(), "");
            links.clear(planting.how, f.dir, f.file);
        }
    }
}

// Answers every question of the dialogue in order and checks that the reader gets the values back.
TEST_F(Kvqlvclicfg, TlsSettingsAndPrompts) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    // The answers below are "n" for integration, which skips the hosting file, then two locations,
    // two instances, "y" for SSL, the key file, the stash and the label. A new question in the
    // program would shift all answers after it.
    const std::string key = keyDatabase("keys.p12"), stash = stashFile("keys.sth");
    // Asked for what the command line does not give.
    const Outcome r = run({"-action", "config"}, "n\na:1,b:2\none,two\ny\n" + key + "\n" + stash + "\nclient\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // No brackets before the colon: nothing is configured yet, so there is no default location to
    // offer. The SSL question always has one, "y".
    EXPECT_THAT(r.out, HasSubstr("Enter the session management server location (host:port,host:port,...) : "));
    EXPECT_THAT(r.out, HasSubstr("Do you want to enable SSL communication with the session management server (y/n) [y] : "));
    QLVAdminConfig config;
    ASSERT_EQ(config.initialize(configPath().c_str(), true), 0u);
    // Index 1 is the second location, b:2, combined with the instance asked for. SSL is on, so the
    // scheme is "https".
    EXPECT_STREQ(config.serverURLs("two")->values[1], "https://b:2/two/services/VUruzAdminProxy");
    EXPECT_STREQ(config.ssl().key_file, key.c_str());
    EXPECT_STREQ(config.ssl().stash_file, stash.c_str());
    EXPECT_STREQ(config.ssl().label, "client");
}

// With nothing to read the questions are each asked once, and the run ends
// with what is missing: an input that cannot be read is no answer to wait
// for again.
TEST_F(Kvqlvclicfg, AClosedInputEndsTheQuestions) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    // The last argument closes standard input altogether, so reading fails with an error instead
    // of reaching the end of a file; inputEnded() accepts both.
    const Outcome r = run({"-action", "config"}, "", "", true);
    // Message number 310 is 0x136, and main() passes on the low byte, 0x36. The instance and the
    // SSL answer have defaults, so the missing options begin with the location.
    EXPECT_EQ(r.status, 0x36) << r.out;
    EXPECT_THAT(r.out, HasSubstr("WMPSD0309E   The following command line options are missing: webservice_location"));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
}

// A key database and stash are written only as the toolkit will open them:
// a stash that group or others can read gives the database away, and a file
// that is no key database (or a stash that does not open it) makes a
// configuration that cannot work. The same on every way in.
TEST_F(Kvqlvclicfg, KeyDatabaseAndStashAsTheToolkitOpensThem) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    // A pair that opens. Each case below replaces one half of it, so a failure can come only from
    // the half that was changed.
    const std::string key = keyDatabase("keys.p12"), stash = stashFile("keys.sth");
    // A regular file with the right mode whose content is no key database, which separates the
    // content check from the access check.
    const std::string text = stashFile("text.kdb", 0600, "not a key database");
    // A directory gets past the prompt's file test, so it has to be caught when the stash is read.
    const std::string directory = root_ + "/a-directory";
    std::filesystem::create_directories(directory);
    // The status is the low byte of the message number: 455 is 0x1c7 and gives 0xc7, 454 gives
    // 0xc6, 456 gives 0xc8 and 457 gives 0xc9.
    struct Case {
        const char* what;
        std::string keyFile, stash;
        int status;
        std::string shown;
    } cases[] = {
        {"a stash others can read", key, stashFile("open.sth", 0644), 0xc7,
         "WMPSD0455E   The stash file, " + root_ + "/open.sth, can be read by users other than its owner"},
        {"a stash its group can read", key, stashFile("group.sth", 0640), 0xc7, "WMPSD0455E"},
        {"a stash others can write", key, stashFile("written.sth", 0602), 0xc7, "WMPSD0455E"},
        {"the shadow file as the stash", key, "/etc/shadow", 0xc7, "WMPSD0455E   The stash file, /etc/shadow,"},
        {"a directory as the stash", key, directory, 0xc9, "WMPSD0457E"},
        {"the shadow file as the key database", "/etc/shadow", stash, 0xc6,
         "WMPSD0454E   The file, /etc/shadow, is not a key database."},
        {"a text as the key database", text, stash, 0xc6, "WMPSD0454E"},
        {"a stash of another password", key, stashFile("other.sth", 0600, "Other-pw"), 0xc8,
         "WMPSD0456E   The password in the stash file, " + root_ + "/other.sth, does not open the key database " + key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The shadow file is root's: inside a user namespace it reads as
        // another's file that cannot be opened.
        const bool shadow = c.keyFile == "/etc/shadow" || c.stash == "/etc/shadow";
        // Skipped unless the test is really root and the host has such a file.
        if (shadow && (::getuid() != 0 || !std::filesystem::exists("/etc/shadow"))) continue;
        const std::vector<std::string> given{"-action", "config", "-interactive", "no", "-webservice_location", "h:1",
                                             "-ssl_enable", "yes", "-sslkeyfile", c.keyFile, "-sslkeyfile_stash",
                                             c.stash};
        // First everything on the command line with questions turned off.
        Outcome r = run(given);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.shown));
        // Nothing may be written when the pair is refused. A file left behind would also disturb
        // the prompted run that follows.
        EXPECT_FALSE(std::filesystem::exists(configPath())) << r.out;
        // Asked at the prompts, the same.
        r = run({"-action", "config"}, "n\nh:1\n\ny\n" + c.keyFile + "\n" + c.stash + "\n\n");
        // The answers were "n", the location, an empty line that keeps the default instance, "y",
        // the two files and an empty label. Both names exist, so the prompts accept them and the
        // refusal comes from the final check.
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_FALSE(std::filesystem::exists(configPath())) << r.out;
    }
    // From a response file.
    const std::string rsp = root_ + "/answers.rsp";
    // The stash named here is the one the first case of the table made, with mode 0644. The stanza
    // carries the program's name, and the keys are the option names without a dash.
    std::ofstream(rsp) << "[kvqlvclicfg]\nwebservice_location = h:1\nssl_enable = yes\nsslkeyfile = " << key
                       << "\nsslkeyfile_stash = " << root_ + "/open.sth\n";
    // Location, SSL and both files come from the response file alone; the result has to match the
    // first case of the table.
    Outcome r = run({"-action", "config", "-interactive", "no", "-rspfile", rsp});
    EXPECT_EQ(r.status, 0xc7) << r.out;
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    // An upgrade takes an older configuration's key database over only when
    // it opens; nothing changes otherwise.
    std::ofstream(configPath()) << "[config]\naznapi_app_config_file = " << azn_ << "\n";
    // An older hosting file that holds the service's settings itself, again with the stash that
    // others can read.
    const std::string older = "[qlv-admin-service]\nurl = https://a:9443/VUruz/services/VUruzAdmin\nssl-keyfile = " +
                              key + "\nssl-keyfile-stash = " + root_ + "/open.sth\n";
    std::ofstream(azn_) << older;
    r = run({"-action", "upgrade"});
    EXPECT_EQ(r.status, 0xc7) << r.out;
    // The check comes before any change: the old stanza is still complete and the program's own
    // file has gained no key settings.
    EXPECT_EQ(readFile(azn_), older);
    EXPECT_THAT(config(), Not(HasSubstr("ssl-keyfile")));
    // The file written by hand above goes away, so the last run starts without a configuration.
    std::filesystem::remove(configPath());

    // The pair that opens is taken.
    r = run({"-action", "config", "-interactive", "no", "-webservice_location", "h:1", "-ssl_enable", "yes",
             "-sslkeyfile", key, "-sslkeyfile_stash", stash});
    // The counterpart to the refusals: the same options with the matching pair succeed, so the
    // cases above failed because of their files and not their command line.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(config(), HasSubstr("ssl-keyfile-stash = " + stash));
}

// Command lines that must be refused with a particular message and exit code, without leaving a
// configuration behind.
TEST_F(Kvqlvclicfg, BadCommandLinesTable) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    const std::string rsp = root_ + "/r.rsp";
    // The stanza has another name than the program's, so the location in it must not be found and
    // the option counts as missing.
    std::ofstream(rsp) << "[other]\nwebservice_location = from-file:1\n";
    // Exit code 0x36 stands for missing options and 0x37 for a value of the wrong form, the low
    // bytes of 310 and 311. The cases with 0xc5 are a repeated option with a second value, a key
    // file given while SSL is off, and an unknown action.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {{"-action", "config", "-interactive", "no", "-webservice_location", "a:1", "-webservice_location", "b:2",
          "-ssl_enable", "no"},
         0xc5,
         {"Usage: ", "WMPSD0308E   The value, b:2, for command line option, -webservice_location, is inconsistent with "
                     "the previously set value, a:1."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:9443", "-ssl_enable", "no",
          "-sslkeyfile", "/k.kdb"},
         0xc5,
         {"WMPSD0307E   The command line option, -sslkeyfile, is not valid for the config action."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:9443", "-ssl_enable", "maybe"},
         0x37,
         {"WMPSD0307E   The command line option, -ssl_enable, is not valid for the config action.",
          "WMPSD0311E   A command line option was not of the correct format."}},
        {{"-action", "config", "-interactive", "no", "-rspfile", rsp, "-ssl_enable", "no"},
         0x36,
         {"WMPSD0309E   The following command line options are missing: webservice_location."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:1", "-ssl_enable", "no",
          "-zel_integration", "yes"},
         0x36,
         {"missing: aznapi_app_config_file."}},
        {{"-action", "dance"}, 0xc5, {"-action (config|unconfig|upgrade|name|version)"}},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        // The last argument labels a failure, since the cases have no names.
        EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 1] << "\n" << r.out;
        for (const std::string& s : c.shown) EXPECT_THAT(r.out, HasSubstr(s));
        EXPECT_FALSE(std::filesystem::exists(configPath())) << r.out;
    }
    // A help request succeeds although the options that "config" requires are absent.
    const Outcome help = run({"-action", "config", "-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("[-webservice_location <host:port>]"));
    const Outcome version = run({"-action", "version"});
    EXPECT_THAT(version.out, HasSubstr("7.0.0.26 (160725a)"));
}

// An upgrade moves the settings from the hosting server's file to the program's own file and
// removes the old stanza.
TEST_F(Kvqlvclicfg, UpgradeFromTheHostingServersStanza) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    // Only the hosting file's name is recorded here; the upgrade has no other way to learn it, as
    // the command line does not give it.
    std::ofstream(configPath()) << "[config]\naznapi_app_config_file = " << azn_ << "\n";
    std::ofstream(azn_) << "[qlv-admin-service]\nurl = https://a:9443/VUruz/services/VUruzAdmin,"
                           "https://b:9443/VUruz/services/VUruzAdmin\ntimeout = 30\n[other]\nx = 1\n";
    const Outcome r = run({"-action", "upgrade", "-silent"});
    ASSERT_EQ(r.status, 0) << r.out;
    // With "-silent" a successful run shows nothing at all, on standard output or standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(config(), HasSubstr("instances = VUruz\nlocation = a:9443,b:9443\n"));
    EXPECT_THAT(config(), HasSubstr("timeout = 30"));
    // Only the service's stanza is gone; the one after it is left as it was.
    EXPECT_EQ(readFile(azn_), "[other]\nx = 1\n");
}

TEST_F(Kvqlvclicfg, RefusedToAnUnprivilegedUser) {
    // A user namespace is not enough here: changing to another user id takes the real root.
    if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
    (void)std::system(("chmod 755 " + quote(root_)).c_str());
    // Changes to user and group 65534 with no further groups. The directory was opened to mode 755
    // because mkdtemp() creates it with 0700, and the program has to reach its tree as this user.
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const Outcome r = run({"-action", "status"}, "", nobody);
    // Message number 306 is 0x132, so the exit code is 0x32.
    EXPECT_EQ(r.status, 0x32);
    // The whole output is compared: the refusal comes before a banner or any other text.
    EXPECT_EQ(r.out, "WMPSD0306E   The configuration program must be run as root.\n");
    // Help and the version need no rights.
    for (const std::vector<std::string>& request :
         std::vector<std::vector<std::string>>{{"-help"}, {"--help"}, {"-?"}, {"-action", "config", "-help"}}) {
        // Each spelling must be answered before the check for root, with the options of the
        // "config" action.
        const Outcome help = run(request, "", nobody);
        EXPECT_EQ(help.status, 0) << request.back() << help.out;
        EXPECT_THAT(help.out, HasSubstr("[-webservice_location <host:port>]")) << request.back();
    }
    // With another action the help lists the actions instead of the options for configuring.
    const Outcome general = run({"-action", "status", "-help"}, "", nobody);
    EXPECT_EQ(general.status, 0);
    EXPECT_THAT(general.out, HasSubstr("-action (config|unconfig|upgrade|name|version)"));
    const Outcome version = run({"--version"}, "", nobody);
    EXPECT_EQ(version.status, 0);
    // One line and nothing else, so a script can read the version without root.
    EXPECT_EQ(version.out, "kvqlvclicfg 7.0.0.26 (160725a)\n");
}

}  // namespace
