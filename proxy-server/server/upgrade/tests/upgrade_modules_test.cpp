// The configuration upgrade modules run by the manager as the daemon runs
// them, on files below a private installation root: which modules apply to
// which original version, the template merge, the entry moves, the file and
// directory moves, the common directory and the switch-user groups.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvweb/runtime_msg.h"
#include "dvweb/upgrade/KVKXUpgradeManager.h"
#include "kv/kv_svc.h"
#include "kvtest/remove_at_exit.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as empty text, not as an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the next step reads it.
    std::ofstream(path, std::ios::trunc) << text;
}

// The program run again as a child with KXUPGRADE_RUN_UPGRADE naming a
// configuration file: it upgrades that file, below the installation root it
// was given, and ends (before any test or other set-up of this program).
const bool upgradeChild = [] {
    // Runs while this file's globals are initialised, before main. It stands above rootMade, so
    // the child ends before it would make a temporary root of its own; it finds the parent's
    // through the inherited KV_INSTALL_ROOT.
    const char* file = std::getenv("KXUPGRADE_RUN_UPGRADE");
    if (file == nullptr) return false;
    webmsg_init("kxupgrade_tests");
    const char* dir = std::getenv("KXUPGRADE_INSTALL_DIR");
    if (dir != nullptr) KVKXUpgradeManager::setInstallDirForTests(dir);
    KVKXUpgradeManager manager;
    kvkxUpgradeInit(manager);
    // Starts as a failure, so a manager that left it unset would make the child exit with 1.
    unsigned long status = 1;
    manager.upgradeIfNeeded(file, status);
    // _exit does not flush the stdio buffers, so it is done here, or buffered output would be lost
    // to the parent.
    std::fflush(nullptr);
    ::_exit(status == 0 ? 0 : 1);
}();

// One root for the process: the installation directory is found once.
const std::string& testRoot() {
    // The directory is made on the first call; later calls return the same path.
    static const std::string root = [] {
        char pattern[] = "/tmp/kxupgrade_XXXXXX";
        std::string r = ::mkdtemp(pattern);
        ::setenv("KV_INSTALL_ROOT", r.c_str(), 1);
        std::filesystem::create_directories(r + "/opt/kvweb/etc");
        std::filesystem::create_directories(r + "/opt/Quellmark/etc");
        kvtest::removeAtExit(r);
        return r;
    }();
    return root;
}
// Forces the root and KV_INSTALL_ROOT into being before main, so no test can look up the
// installation directory first.
const bool rootMade = (testRoot(), true);

// Holds one sample of each merge case: a key with two values, a key without a value, and stanzas
// taken whole. Which entries are optional comes from the configuration table, not from this text.
// The two http-method lists differ by one blank before TRACE, which EntryMoves relies on.
const char* kTemplate =
    "[server]\n"
    "server-root = /opt/kvweb/www-default\n"
    "client-connect-timeout = 120\n"
    "intra-connection-timeout = 60\n"
    "two-valued = first\n"
    "two-valued = second\n"
    "valueless =\n"
    "http-method-disabled-local = GET,TRACE,PUT\n"
    "http-method-disabled-remote = GET, TRACE,PUT\n"
    "\n[content-mime-types]\n"
    "html = text/html\n"
    "txt = text/plain\n"
    "\n[process-root-filter]\n"
    "root = /index.html\n"
    "\n[vuruz-cluster]\n"
    "response-by = 60\n"
    "handle-idle-timeout = 240\n"
    "\n[vortane-config]\n"
    "instance-name = default\n"
    "version = 7.0.0\n";

// Errors and warnings from here on go (also) to a file of the root.
class Messages {
public:
    // The counter gives every object its own file, messages-1.log and then messages-2.log, so a
    // later capture does not start with the text of an earlier one.
    Messages() : path_(testRoot() + "/messages-" + std::to_string(++count_) + ".log") {
        for (const char* severity : {"ERROR", "WARNING"}) {
            const std::string routing = std::string(severity) + ":TEXTFILE:" + path_;
            unsigned long status = 0;
            kv_svc_routing(routing.c_str(), &status);
        }
    }
    // Read anew on each call, so it includes what was logged since the last one.
    std::string text() const { return readFile(path_); }

private:
    static inline int count_ = 0;
    std::string path_;
};

// Gives each test a fresh root with a template and the path of one instance's configuration file.
// A test passes its old configuration to upgrade(), then checks the result through get() and
// values(), which load the file from disk again and so see what was really written.
class UpgradeModules : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webmsg_init("kxupgrade_tests"); }
    // The process keeps its installation root, but each test starts on an
    // empty one: the files and links an earlier test's upgrade left (a
    // moved key directory, its link) never meet the next test.
    void SetUp() override {
        // Clears what is below the root but not the root itself, whose path the process keeps for
        // its whole life.
        for (const auto& entry : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(entry.path());
        std::filesystem::create_directories(root + "/opt/kvweb/etc");
        std::filesystem::create_directories(root + "/opt/Quellmark/etc");
        web = root + "/opt/kvweb/";
        writeFile(web + "etc/vortaned.conf.template", kTemplate);
        KVKXUpgradeManager::setInstallDirForTests(web);
        file = web + "etc/vortaned-web1.conf";
    }
    // Runs every module as the daemon does; the status.
    unsigned long upgrade(const std::string& text) {
        // Replaces the configuration file but nothing else, so a second call in one test still
        // meets the directories left by the first.
        writeFile(file, text);
        KVKXUpgradeManager manager;
        kvkxUpgradeInit(manager);
        unsigned long status = 1;
        manager.upgradeIfNeeded(file.c_str(), status);
        return status;
    }
    std::string get(const std::string& stanza, const std::string& key) {
        ZStanzaFileProperties_7_0_0 p;
        p.load(file);
        // The marker tells a missing key from one that is there with an empty value.
        return p.keyExists(stanza, key) ? p.getString(stanza, key) : "<absent>";
    }
    std::vector<std::string> values(const std::string& stanza, const std::string& key) {
        ZStanzaFileProperties_7_0_0 p;
        p.load(file);
        return p.getValues(stanza, key);
    }
    // Leaves [vortane-config] open: text appended to it belongs to that stanza until it starts
    // another.
    std::string version(const std::string& v) { return "[vortane-config]\nversion = " + v + "\n"; }

    std::string root = testRoot();
    std::string web;
    std::string file;
};

// The file lacks nearly all of the template's entries, so a merge would show in its text. The
// modification time is compared too, down to nanoseconds, because a rewrite with the same bytes
// would pass the text check.
TEST_F(UpgradeModules, CurrentVersionIsNotRewritten) {
    writeFile(file, version("7.0.0") + "[server]\nodd = kept as is\n");
    struct stat before {};
    ::stat(file.c_str(), &before);
    KVKXUpgradeManager manager;
    kvkxUpgradeInit(manager);
    unsigned long status = 1;
    manager.upgradeIfNeeded(file.c_str(), status);
    EXPECT_EQ(status, 0u);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(readFile(file), version("7.0.0") + "[server]\nodd = kept as is\n");
}

TEST_F(UpgradeModules, WhichModulesRunForWhichVersion) {
    struct Row {
        const char* version;
        bool dsessCluster;  // exactly 600
        bool upTo599;       // e.g. ip-support-level, late-lockout-notification
        bool upTo509;       // e.g. use-utf8
    };
    // The versions sit on both sides of the limits: 600 and 599 around the test for 599, and 509
    // on the last value that still passes the test for 509.
    const Row rows[] = {{"6.0.0", true, false, false}, {"6.0.1", false, false, false},
                        {"5.9.9", false, true, false}, {"5.0.9", false, true, true}};
    for (const Row& row : rows) {
        // The root ends in www-web1, so the name is web1 where KVKXInstName runs; for 6.0.0 and
        // 6.0.1 the template's default remains.
        ASSERT_EQ(upgrade(version(row.version) + "[server]\nserver-root = " + web + "www-web1\n"), 0u) << row.version;
        EXPECT_EQ(get("vortane-config", "version"), "7.0.0");
        EXPECT_EQ(get("vortane-config", "orig-version"), row.version);
        EXPECT_EQ(get("logging", "request-log-format"), "%h %l %u %t \"%r\" %s %b") << row.version;
        // Comparing two truth values lets one line check both outcomes; where the row says false,
        // any other value, or none, is accepted.
        EXPECT_EQ(get("vuruz", "vuruz-cluster-name") == "vuruz", row.dsessCluster) << row.version;
        EXPECT_EQ(get("server", "ip-support-level") == "displaced-only", row.upTo599) << row.version;
        EXPECT_EQ(get("server", "late-lockout-notification") == "yes", row.upTo599) << row.version;
        EXPECT_EQ(get("vortane-config", "instance-name"), row.upTo599 ? "web1" : "default") << row.version;
        EXPECT_EQ(get("cdsso", "use-utf8") == "no", row.upTo509) << row.version;
        // Status "config" only for files older than 5.1.0.
        EXPECT_EQ(get("vortane-config", "status") == "config", row.upTo509) << row.version;
    }
}

TEST_F(UpgradeModules, TemplateMerge) {
    // At 610 the modules with a limit of 599 or lower return at once, which leaves mostly the work
    // of the template merge to be seen.
    ASSERT_EQ(upgrade(version("6.1.0") + "[server]\nclient-connect-timeout = 30\n"), 0u);
    const std::string text = readFile(file);
    // What the file has stays; required entries arrive with every value;
    // optional ones only as comments; a valueless entry gets one blank.
    EXPECT_EQ(get("server", "client-connect-timeout"), "30");
    // ElementsAre checks the order as well as the number of values, so a merge that kept one value
    // or swapped them would fail.
    EXPECT_THAT(values("server", "two-valued"), testing::ElementsAre("first", "second"));
    EXPECT_THAT(text, HasSubstr("# Optional entry added by upgrade\n# intra-connection-timeout = 60\n"));
    EXPECT_EQ(get("server", "intra-connection-timeout"), "<absent>");
    // Checks that the key is present, not what its value is.
    EXPECT_NE(get("server", "valueless"), "<absent>");
    // A required whole stanza comes over, an optional one as two comments.
    EXPECT_EQ(get("content-mime-types", "txt"), "text/plain");
    EXPECT_THAT(text, HasSubstr("# Optional stanza added by upgrade\n# [process-root-filter]"));
    EXPECT_EQ(get("process-root-filter", "root"), "<absent>");
}

TEST_F(UpgradeModules, EntryMoves) {
    // Version 600 is past the limit of 599, so the cookie and identity moves wait for the second
    // upgrade below.
    ASSERT_EQ(upgrade(version("6.0.0") +
                      "[logging]\nabsolute-uri-in-request-log = YES\n"
                      "[server]\nhttp-method-trace-enabled = yes\nhttp-method-trace-enabled-remote = yes\n"
                      "[vuruz]\nvuruz-url = https://qlv.test:9443/VUruz/services/VUruz\nvuruz-qlv-timeout = 30\n"
                      "ssl-keyfile = /k.kdb\n"
                      "[rsp-header-names]\nstrict-transport-security = max-age=600\n"),
              0u);
    // The upper-case YES counts as set: the request field becomes %R, where the files in the
    // version test get %r.
    EXPECT_EQ(get("logging", "request-log-format"), "%h %l %u %t \"%R\" %s %b");
    // The template's list is GET,TRACE,PUT; the old file's http-method-trace-enabled = yes takes
    // TRACE out of it.
    EXPECT_EQ(get("server", "http-method-disabled-local"), "GET,PUT");
    // An item written with a blank is another item.
    EXPECT_EQ(get("server", "http-method-disabled-remote"), "GET, TRACE,PUT");
    EXPECT_EQ(get("vuruz-cluster:vuruz", "server"), "https://qlv.test:9443/VUruz/services/VUruz");
    EXPECT_EQ(get("vuruz-cluster:vuruz", "timeout"), "30");
    // Not in the old file: 240 is the template's value from [vuruz-cluster], carried into the
    // stanza of the named cluster.
    EXPECT_EQ(get("vuruz-cluster:vuruz", "handle-idle-timeout"), "240");
    EXPECT_EQ(get("vuruz-cluster:vuruz", "ssl-keyfile"), "/k.kdb");
    // The entries are moved, not copied, so the old stanza must no longer have them.
    EXPECT_EQ(get("vuruz", "vuruz-url"), "<absent>");
    EXPECT_EQ(get("vuruz", "ssl-keyfile"), "<absent>");
    EXPECT_EQ(get("vuruz-cluster", "DUMMY"), "<absent>");
    EXPECT_EQ(get("rsp-header-names", "strict-transport-security"), "max-age=600");

    // Version 400 is below the limits of 509 and 599 but above 389, so neither the switch-user
    // groups nor kv-user-pwd come into play.
    ASSERT_EQ(upgrade(version("4.0.0") +
                      "[e-community-domain-keys]\nexample.com = /keep.key\n"
                      "[inter-domain-keys]\nexample.com = /other.key\nexample.org = /org.key\n"
                      "[failover-attributes]\nfirst = AUTHENTICATION_LEVEL\n"
                      "[cdsso]\ncdsso-auth = https\n"
                      "[session]\nallow-backend-domain-cookies = yes\n"
                      "[server]\nsuppress-server-identity = yes\n"),
              0u);
    // Both old stanzas name example.com: the key already in [e-community-domain-keys] wins. Only
    // example.org is missing there, and it is taken from [inter-domain-keys].
    EXPECT_EQ(get("e-community-domain-keys", "example.com"), "/keep.key");
    EXPECT_EQ(get("e-community-domain-keys", "example.org"), "/org.key");
    EXPECT_EQ(get("inter-domain-keys", "example.org"), "<absent>");
    // The old value becomes the new key: first = AUTHENTICATION_LEVEL turns into
    // AUTHENTICATION_LEVEL = add.
    EXPECT_EQ(get("failover-add-attributes", "AUTHENTICATION_LEVEL"), "add");
    EXPECT_EQ(get("failover-attributes", "first"), "<absent>");
    EXPECT_EQ(get("cdsso", "cdsso-create"), "https");
    EXPECT_EQ(get("junction", "allow-backend-domain-cookies"), "yes");
    // The old file does not set this one, so it shows the fallback of KVKXJctDomainCookieMig,
    // while the entry above shows a value carried over.
    EXPECT_EQ(get("junction", "validate-backend-domain-cookies"), "yes");
    EXPECT_EQ(get("session", "allow-backend-domain-cookies"), "<absent>");
    EXPECT_EQ(get("server", "suppress-backend-server-identity"), "yes");
    // Contains, not ElementsAre, because ENV may hold other values besides this one.
    EXPECT_THAT(values("cgi-environment-variables", "ENV"), testing::Contains("KV_HOME"));
}

TEST_F(UpgradeModules, KeyFilesAndPageDirectoriesMove) {
    const std::string var = root + "/var/kvweb/";
    std::error_code ignored;
    // The overload with an error code does not throw, so a tree that cannot be removed does not
    // end the test here.
    std::filesystem::remove_all(var, ignored);
    writeFile(web + "html.bexolin/lib/errors/C/38cf0427.html", "new error page\n");
    writeFile(web + "html.bexolin/lib/html/C/login.html", "new login page\n");
    {
        Messages capture;
        // A root named www, with no suffix, is the instance called default, and its key files
        // carry no instance prefix.
        ASSERT_EQ(upgrade(version("5.0.0") + "[server]\nserver-root = " + web + "www\n"), 0u);
        // Instance "default": neither saved tree exists, which is said.
        EXPECT_THAT(capture.text(), HasSubstr(var + "www.save"));
        EXPECT_THAT(capture.text(), HasSubstr(web + "www.save"));
    }
    EXPECT_EQ(get("ssl", "ssl-keyfile"), var + "keytab/vortaned.kdb");
    EXPECT_EQ(get("ssl", "ssl-keyfile-stash"), var + "keytab/vortaned.sth");
    EXPECT_EQ(readFile(web + "www/lib/html/C/login.html"), "new login page\n");

    // Sets up the second run for instance web1: a key database in the old keytabs-web1, a page of
    // its own, and a directory where the upgrade would otherwise put a link.
    writeFile(var + "keytabs-web1/web1-vortaned.kdb", "old key database\n");
    writeFile(web + "www-web1/lib/errors/C/38cf0427.html", "old error page\n");
    std::filesystem::create_directories(web + "keytab-web1");
    ASSERT_EQ(upgrade(version("5.0.0") + "[server]\nserver-root = " + web + "www-web1\n"), 0u);
    EXPECT_EQ(get("ssl", "ssl-keyfile"), var + "keytab-web1/web1-vortaned.kdb");
    EXPECT_EQ(readFile(var + "keytab-web1/web1-vortaned.kdb"), "old key database\n");
    // Together with the check above this shows a move: the database is in keytab-web1 and the old
    // directory is gone.
    EXPECT_FALSE(std::filesystem::exists(var + "keytabs-web1"));
    // An existing directory stays in place of the link.
    EXPECT_FALSE(std::filesystem::is_symlink(web + "keytab-web1"));
    // The instance's own page is kept under errors.save, and the new page takes its old place.
    EXPECT_EQ(readFile(web + "www-web1/lib/errors.save/C/38cf0427.html"), "old error page\n");
    EXPECT_EQ(readFile(web + "www-web1/lib/errors/C/38cf0427.html"), "new error page\n");
}

TEST_F(UpgradeModules, LogsMoveToTheCommonDirectory) {
    const std::string kvconf = root + "/opt/Quellmark/etc/kv.conf";
    ::unlink(kvconf.c_str());
    // With kv.conf gone there is no common directory: KVKXQcd returns early, and the file's own
    // server-log value of x must survive.
    ASSERT_EQ(upgrade(version("5.5.0") + "[server]\nserver-root = " + web + "www-web1\n[logging]\nserver-log = x\n"), 0u);
    EXPECT_EQ(get("logging", "server-log"), "x");
    EXPECT_EQ(get("vortane-config", "bexolin_common_dir"), "<absent>");

    const std::string common = root + "/common";
    // Rewrites the path in Windows style, so that /tmp/a becomes C:\\tmp\\a, to see where the
    // backslashes are kept and where they are turned.
    std::string windows = common;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    windows = "C:" + windows;
    writeFile(kvconf, "[kvrte]\nbexolin_common_dir = " + windows + "\n");
    ASSERT_EQ(upgrade(version("5.5.0") + "[server]\nserver-root = " + web + "www-web1\n"), 0u);
    // The recorded directory keeps its backslashes, while the log paths below are built from the
    // form with slashes. No QRW directory is made here, so the move of that tree is not exercised.
    EXPECT_EQ(get("vortane-config", "bexolin_common_dir"), windows);
    const std::string slashes = "C:" + common + "/QNF/logs";
    EXPECT_EQ(get("logging", "server-log"), slashes + "/msg__vortaned-web1.log");
    EXPECT_EQ(get("logging", "requests-file"), slashes + "/www-web1/log/request.log");
    EXPECT_EQ(get("logging", "config-data-log"), slashes + "/config_data.log");
    ::unlink(kvconf.c_str());
}

TEST_F(UpgradeModules, SwitchUserGroupsWithoutATerminalAreLeftToTheAdministrator) {
    // Standard input is no terminal here, as for the daemon in the
    // background: the module says so and the upgrade goes on.
    Messages capture;
    // Version 380 is within the limit of 389 shared by KVKXSuGroups and KVKXKvUserName, so both
    // have work to do.
    ASSERT_EQ(upgrade(version("3.8.0") + "[ldap]\nbind-pwd = from-the-old-file\n"), 0u);
    EXPECT_THAT(capture.text(), HasSubstr("QNFCF0515E"));
    // KVKXKvUserName is registered after the group module, so its entry shows that the missing
    // answer did not stop the modules that follow.
    EXPECT_EQ(get("aznapi-configuration", "kv-user-pwd"), "from-the-old-file");
    EXPECT_EQ(get("vortane-config", "version"), "7.0.0");
}

// Runs a program and waits for it; its exit status.
int runProgram(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The pointers borrow the strings of args, which stay in place until execv replaces the
        // process; the list must end with a null pointer.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Drops the program's standard output; its standard error still reaches the test log.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status; 128 stands in for it, so a check for 0
    // fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// On a terminal the administrator is asked until the policy store takes
// the password; the groups are then made through the administration calls.
TEST_F(UpgradeModules, SwitchUserGroupsAskedOnATerminal) {
    const std::string store = root + "/su-store";
    // The test needs KV_TEST_BINARY_DIR to be set to the build directory that holds policyctl.
    const std::string policyctl = std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/platform/azn/policyctl/policyctl";
    writeFile(root + "/su-admin.pw", "Su-admin-pass-1\n");
    ::chmod((root + "/su-admin.pw").c_str(), 0600);
    ASSERT_EQ(runProgram({policyctl, "--store", store, "create", "--admin", "sec_warden", "--password-file",
                          root + "/su-admin.pw"}),
              0);
    // Taken out so that finding su-excluded in the store at the end proves the upgrade created it.
    ASSERT_EQ(runProgram({policyctl, "--store", store, "group", "remove", "su-excluded"}), 0);
    ::setenv("YTADMIN_POLICY_STORE", store.c_str(), 1);
    writeFile(file, version("3.8.0"));
    int fd = -1;
    // The child's standard input is a terminal, unlike in the test above, so the question can be
    // answered. It runs this same program again, and upgradeChild does the upgrade there before
    // main.
    const pid_t pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // A fresh process: nothing of this one's threads comes along.
        ::setenv("KXUPGRADE_RUN_UPGRADE", file.c_str(), 1);
        ::setenv("KXUPGRADE_INSTALL_DIR", web.c_str(), 1);
        ::execl("/proc/self/exe", "kxupgrade_tests", static_cast<char*>(nullptr));
        ::_exit(126);
    }
    std::string seen;
    // Collects the child's output until the text appears at or after from, and returns its
    // position or npos. It gives up after 1200 rounds, about two minutes if the child stays
    // silent, or as soon as the terminal can no longer be read.
    auto expect = [&](const std::string& text, size_t from) {
        for (int waited = 0; waited < 1200 && seen.find(text, from) == std::string::npos; ++waited) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[1024];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return seen.find(text, from);
    };
    const size_t first = expect("Enter administrator password: ", 0);
    ASSERT_NE(first, std::string::npos) << seen;
    ASSERT_EQ(::write(fd, "wrong\n", 6), 6);
    // Starts one past the first prompt, which is still in seen and would otherwise be found again
    // at once.
    const size_t second = expect("Enter administrator password: ", first + 1);
    ASSERT_NE(second, std::string::npos) << seen;
    // The password's 15 characters and the newline make 16 bytes; a different password needs a new
    // count here.
    ASSERT_EQ(::write(fd, "Su-admin-pass-1\n", 16), 16);
    // Waits for text that is not expected, in order to read on until the child closes the
    // terminal; a child blocked on unread output could not end.
    expect("\x01never\x01", second + 1);
    int status = 0;
    bool ended = false;
    // WNOHANG makes waitpid return at once while the child still runs, so this polls every 100 ms,
    // for about 120 seconds at most.
    for (int waited = 0; waited < 1200 && !ended; ++waited) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) ::usleep(100000);
    }
    // A child that hangs is killed and then waited for, so the test ends, and the status check
    // below fails because the child did not exit by itself.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(fd);
    ::unsetenv("YTADMIN_POLICY_STORE");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    // A terminal repeats what is typed unless echo is turned off, so the password would show up in
    // seen if the prompt left echo on.
    EXPECT_THAT(seen, Not(HasSubstr("Su-admin-pass-1")));
    EXPECT_THAT(readFile(store + "/groups.conf"), HasSubstr("[group su-excluded]"));
    EXPECT_THAT(readFile(store + "/groups.conf"),
                HasSubstr("Members of this group cannot be impersonated using the Switch User operation."));
}

TEST_F(UpgradeModules, AFileTheEditorCannotReadIsPutBack) {
    // The [server] stanza appears twice, which makes the load fail. The status must say so, and
    // the file must still hold the very same text.
    const std::string broken = version("6.0.0") + "[server]\nx = 1\n[server]\ny = 2\n";
    Messages capture;
    EXPECT_NE(upgrade(broken), 0u);
    EXPECT_EQ(readFile(file), broken);
}

}  // namespace
