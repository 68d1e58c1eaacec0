// kvzkncfg's parts in process, over one installation root for the whole
// test program (its paths are read once per process): the console prompts,
// the start-up file's lines, the key-file rules, the groups made beside the
// administrators' group, the server-type choice and the web servers'
// version rules.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvtest/planted_links.h"
#include "kvtest/system_user.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn_apache_ssl_config.h"
#include "zkn_apache_vqn_config.h"
#include "zkn_config_io.h"
#include "zkn_proxy_config.h"
#include "zkn_server_control.h"
#include "zkn_test_support_io.h"
#include "zkn_web_config.h"
#include "zkncfg_test_support.h"

namespace zkncfg_test {
namespace {

// The process's installation root: the build's image, both glue modules
// of the two server types installed.
class PartsRoot : public ::testing::Environment {
public:
    // Order matters here: the directory is filled before KV_INSTALL_ROOT names it, and both
    // environment variables are set before zknmsg_init and before a test asks for a path. A path
    // read earlier would keep pointing elsewhere for the rest of the process.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array. It makes
        // the directory with mode 0700; the chmod to 0755 lets accounts other than root pass
        // through it, which the tests that run commands as zkncfgproxy need.
        char pattern[] = "/tmp/zkncfg_parts_XXXXXX";
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0755);
        // A full copy, not the image itself, because tests rewrite the start script, the
        // configuration file and the owners of directories in it.
        std::filesystem::copy(env("KV_TEST_BINARY_DIR") + "/share/kvsarnik-image", root,
                              std::filesystem::copy_options::recursive);
        ::setenv("KV_INSTALL_ROOT", root.c_str(), 1);
        // Two places to look for a message catalog: first the directory of the current locale
        // (%L), then the C one. With a locale that has no directory of its own, the second entry
        // still finds the texts.
        const std::string nls = env("KV_TEST_NLS_DIR");
        ::setenv("NLSPATH", (nls + "/%L/%N:" + nls + "/C/%N").c_str(), 1);
        zknmsg_init("kvzkncfg_tests", 0);
    }
    // The error_code form does not throw, so a directory that cannot be removed leaves the test
    // results as they are.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Static, so that tests reach it without the environment object. It is empty until SetUp has
    // run; initialisers of other statics must not build paths from it.
    static std::string root;
};
std::string PartsRoot::root;
// Registered while statics are initialised, so SetUp runs ahead of the first test. GoogleTest owns
// the object and deletes it; nothing here may do so.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new PartsRoot);

// Reads the whole file anew at each call. The tests of this process share the log and it keeps
// growing, so a test that wants only its own messages notes the size first and looks behind it.
std::string log() { return readFile(PartsRoot::root + "/var/kvsarnik/log/msg__kvzkncfg_utf8.log"); }

TEST(Prompts, AnswersAsTheConsoleTakesThem) {
    // Each callable returns "status:value", so one string comparison checks both. "0:y" is a
    // successful answer of yes; a cancelled prompt shows the cancel status and the value the
    // variable had before.
    struct Case {
        const char* name;
        std::string input;
        std::function<std::string(ZKNConfigConsoleIO&)> ask;
        std::string result;
        std::string shown;  // a text the prompt showed, when given
    };
    // The start value is captured by copy, as the returned callable outlives this call. It serves
    // as the default: start false shows "[n]", and a bare line leaves it unchanged.
    auto yesNo = [](bool start) {
        return [start](ZKNConfigConsoleIO& io) {
            bool v = start;
            const unsigned long st = io.retrieve(zkncfg_force_prompt, &v);
            return std::to_string(st) + ":" + (v ? "y" : "n");
        };
    };
    const std::vector<std::string> three = {"a", "b", "c"};
    // Menus count from 1 and the result from 0, so the answer "3" gives 2. Starting at -1, which
    // is no valid index, shows that a cancelled menu leaves the variable alone.
    auto single = [three](ZKNConfigConsoleIO& io) {
        int choice = -1;
        const unsigned long st = io.retrieve(zkncfg_web_server_type_heading, three, &choice);
        return std::to_string(st) + ":" + std::to_string(choice);
    };
    // Several choices come back as indexes counted from 0, each followed by a blank, in the order
    // typed: "3,1" gives "2 0 " and "all" gives "0 1 2 ".
    auto multi = [three](ZKNConfigConsoleIO& io) {
        std::string choices;
        const unsigned long st = io.retrieve(zkncfg_protect_vhosts_heading, three, &choices);
        return std::to_string(st) + ":" + choices;
    };
    auto text = [](const std::string& start, bool hidden) {
        return [start, hidden](ZKNConfigConsoleIO& io) {
            std::string v = start;
            const unsigned long st = io.retrieve(zkncfg_host_name_prompt, &v, hidden);
            return std::to_string(st) + ":" + v;
        };
    };
    auto number = [](int start) {
        return [start](ZKNConfigConsoleIO& io) {
            int v = start;
            const unsigned long st = io.retrieve(zkncfg_auth_port_prompt, &v);
            return std::to_string(st) + ":" + std::to_string(v);
        };
    };
    const std::string cancel = std::to_string(ZKNCFG_CANCEL);
    // Where an answer is refused, the input goes on with a good one, because the prompt asks again
    // until it gets it. For "0\n4\nword\n2\n" three lines are refused and the fourth gives index
    // 1. Input that ended after a refusal would test the cancel at the end of input instead.
    const Case cases[] = {
        {"yes in capitals", "YES\n", yesNo(false), "0:y", " (y/n) [n] : "},
        {"No", "No\n", yesNo(true), "0:n", " (y/n) [y] : "},
        {"a bare line keeps the default", "\n", yesNo(true), "0:y", ""},
        {"another word asks again", "maybe\nn\n", yesNo(true), "0:n", ""},
        {"menu choice 3", "3\n", single, "0:2", "\t3. c\n"},
        {"0, 4 and a word are refused", "0\n4\nword\n2\n", single, "0:1", "The response is not valid. Try again."},
        {"x cancels", "x\n", single, cancel + ":-1", ""},
        {"a capital X does not", "X\n1\n", single, "0:0", ""},
        {"all", "all\n", multi, "0:0 1 2 ", ""},
        {"3,1 in that order", "3,1\n", multi, "0:2 0 ", ""},
        {"comma and blank", "1, 2\n", multi, "0:0 1 ", ""},
        {"a final separator is refused", "1,\n1 2 \n2\n", multi, "0:1 ", ""},
        {"ALL is no keyword", "ALL\n3\n", multi, "0:2 ", ""},
        {"a text with its default", "\n", text("host.example", false), "0:host.example", " [host.example] : "},
        {"CR LF empties the value", "\r\n", text("host.example", false), "0:", ""},
        {"a number followed by a letter", "12a\n", number(-1), "0:12", ""},
        {"a bare line keeps -1", "\n", number(-1), "0:-1", ""},
        {"the end of the input cancels", "", yesNo(true), cancel + ":y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the console object, so that the prompt reads the case's input and not the
        // terminal.
        ConsoleCapture capture(c.input);
        std::string result;
        {
            // The inner block ends the console object's life before finish() collects the output.
            ZKNConfigConsoleIO io;
            result = c.ask(io);
        }
        const std::string out = capture.finish();
        EXPECT_EQ(result, c.result) << out;
        // An empty text means that the case makes no claim about the output, as with the bare line
        // that keeps its default.
        if (!c.shown.empty()) {
            EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        }
    }
}

TEST(Prompts, AHiddenAnswerNeverReachesTheLogs) {
    // This local name hides the function log() within the test, so the file is read by its path
    // below.
    const std::string log = PartsRoot::root + "/var/kvsarnik/log/msg__kvzkncfg_utf8.log";
    ConsoleCapture capture("s3cret-answer\n");
    std::string value = "default-secret";
    {
        ZKNConfigConsoleIO io;
        // The variable starts with a default that must stay off the screen as well. The typed
        // answer still has to arrive unmasked in value; only what is shown and logged differs.
        EXPECT_EQ(io.retrieve(zkncfg_admin_pwd_prompt, &value, true), 0u);
        io.display("an error line");
    }
    const std::string out = capture.finish();
    EXPECT_EQ(value, "s3cret-answer");
    EXPECT_EQ(out.find("default-secret"), std::string::npos) << "no default shown for a hidden answer";
    // Compared as a whole, not searched: the error line is all that may reach the error stream, so
    // a prompt written there would fail the test too.
    EXPECT_EQ(capture.errors(), " ERROR an error line\n");
    const std::string logged = readFile(log);
    EXPECT_NE(logged.find("****\n"), std::string::npos);
    // The search covers the whole log of the process so far, not just this prompt's lines. The row
    // of asterisks checked above shows that the answer was logged in masked form rather than left
    // out.
    EXPECT_EQ(logged.find("s3cret-answer"), std::string::npos);
    EXPECT_NE(logged.find("an error line"), std::string::npos);
}

class StartupLines : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = PartsRoot::root + "/startup.test";
        proxy_.setIO(&io_);
    }
    // The test removes the file itself near its end; removing a path that does not exist returns
    // false and does not throw.
    void TearDown() override { std::filesystem::remove(path_); }
    static std::string log() { return readFile(PartsRoot::root + "/var/kvsarnik/log/msg__kvzkncfg_utf8.log"); }
    std::string path_;
    // Declared ahead of proxy_, which is given its address in SetUp. Members are destroyed in
    // reverse order, so the console object outlives the one that uses it.
    ZKNConfigConsoleIO io_;
    ZKNProxyConfig proxy_;
};

TEST_F(StartupLines, AddedOnceAndRemovedWhereverTheyStand) {
    const std::string line = "/opt/kvsarnik/sbin/kvsarnik_start";
    struct Case {
        const char* name;
        std::string before;
        std::string added;    // after addLineToFile
        std::string removed;  // after removeLineFromFile of that
    };
    // A line counts as present when it contains the text anywhere. That is why the commented line
    // stops a second one from being added, and why removal takes the whole comment and leaves
    // "/b\n". A last line "/a" gets its line end before the new line is appended, and keeps it
    // afterwards: the file ends as "/a\n", not as it began.
    const Case cases[] = {
        {"an empty file", "", line + "\n", ""},
        {"other lines keep their order", "/a\n/b\n", "/a\n/b\n" + line + "\n", "/a\n/b\n"},
        {"already there", "/a\n" + line + "\n", "/a\n" + line + "\n", "/a\n"},
        {"inside a comment", "# " + line + " off\n/b\n", "# " + line + " off\n/b\n", "/b\n"},
        {"a last line without its end", "/a", "/a\n" + line + "\n", "/a\n"},
        {"not there at all", "/a\n", "/a\n" + line + "\n", "/a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case with 0640, so the later check of the mode shows that neither
        // adding nor removing put a default mode in its place.
        writeFile(path_, c.before, 0640);
        ASSERT_TRUE(proxy_.addLineToFile(path_, line));
        EXPECT_EQ(readFile(path_), c.added);
        ASSERT_TRUE(proxy_.removeLineFromFile(path_, line));
        EXPECT_EQ(readFile(path_), c.removed);
        EXPECT_EQ(modeOf(path_), 0640u) << "the copy takes the file's mode";
        ASSERT_TRUE(proxy_.removeLineFromFile(path_, line)) << "nothing to remove is no failure";
    }
    std::filesystem::remove(path_);
    EXPECT_FALSE(proxy_.addLineToFile(path_, line)) << "a missing file is not made";
    EXPECT_FALSE(exists(path_));
    EXPECT_NE(log().find("DVZIC0005E   Could not open file " + path_), std::string::npos);
}

// The key-file rules on accounts of the test's own.
class KeyFiles : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "changes of owner need root";
        std::string why;
        uid_t uid = 0;
        gid_t gid = 0;
        // Only the existence of the accounts counts: uid and gid are overwritten in each round,
        // and the tests look the numbers up by name. Each account also needs a group of its own
        // name, since file() resolves groups with getgrnam.
        for (const char* name : {"zkncfgproxy", "ytmgr", "zkncfgother"})
            ASSERT_TRUE(kvtest::ensure_system_user(name, uid, gid, why)) << why;
        dir_ = PartsRoot::root + "/keys";
        std::filesystem::create_directories(dir_);
        proxy_.setIO(&io_);
    }
    // After a skipped SetUp dir_ is still empty; the error_code form keeps the removal from
    // throwing in that case too.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A key database (or any text) owned by the account, with the mode.
    std::string file(const char* name, const char* owner, const char* group, mode_t mode, bool keyDb = true) {
        // Failures are reported with EXPECT because the ASSERT macros return without a value,
        // which a function returning a path cannot do.
        const std::string path = dir_ + "/" + name;
        if (keyDb)
            EXPECT_EQ(tlk_keydb::write(path, "Key-pw-1", {}), TLK_OK);
        else
            writeFile(path, "root:x:0:0\n");
        // The mode is set last, so the file has exactly the bits of the case, whatever the umask
        // or the key database writer left on it.
        EXPECT_EQ(::chown(path.c_str(), ::getpwnam(owner)->pw_uid, ::getgrnam(group)->gr_gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // gr_mem names the members listed in the group entry and ends with a null pointer. An account
    // that has the group only as its primary one is normally not listed, so true here means that
    // it was added. An unknown group gives false.
    static bool member(const char* group, const char* user) {
        const struct group* g = ::getgrnam(group);
        for (char** m = g != nullptr ? g->gr_mem : nullptr; m != nullptr && *m != nullptr; ++m)
            if (std::string(*m) == user) return true;
        return false;
    }
    std::string dir_;
    ZKNConfigConsoleIO io_;
    ZKNProxyConfig proxy_;
};

TEST_F(KeyFiles, TheProxysAccountGetsReadAndWriteOrNothing) {
    struct Case {
        const char* name;
        const char* owner;
        const char* group;
        mode_t mode;
        bool keyDb;
        bool accepted;
        mode_t modeAfter;
        const char* ownerAfter;
    };
    // Rights are added to what is there: for the proxy's own file 0400 becomes 0600, for one of
    // its group 0640 becomes 0660. A file of ytmgr is accepted only if its group already has
    // rights. Another account's file changes hands only when it is a key database, and then ends
    // as the proxy's with 0660; a refused file keeps owner and mode.
    const Case cases[] = {
        {"the proxy's own, 0400", "zkncfgproxy", "zkncfgother", 0400, true, true, 0600, "zkncfgproxy"},
        {"the proxy's own, 0600", "zkncfgproxy", "zkncfgother", 0600, true, true, 0600, "zkncfgproxy"},
        {"the proxy's group", "zkncfgother", "zkncfgproxy", 0640, true, true, 0660, "zkncfgother"},
        {"group ytmgr", "root", "ytmgr", 0640, true, true, 0660, "root"},
        {"owned by ytmgr with group rights", "ytmgr", "zkncfgother", 0660, true, true, 0660, "ytmgr"},
        {"owned by ytmgr without", "ytmgr", "zkncfgother", 0600, true, false, 0600, "ytmgr"},
        {"another's key database", "zkncfgother", "zkncfgother", 0600, true, true, 0660, "zkncfgproxy"},
        {"another's file that is no key database", "zkncfgother", "zkncfgother", 0600, false, false, 0600,
         "zkncfgother"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name serves every case. The file is removed at the end of the round, so none
        // starts with an owner or mode left by the one before.
        const std::string path = file("key.kdb", c.owner, c.group, c.mode, c.keyDb);
        EXPECT_EQ(proxy_.checkKeyFileAccess(path, "zkncfgproxy", "zkncfgproxy"), c.accepted);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // st_mode also holds the file type; the mask leaves the permission bits and the set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(st.st_uid, ::getpwnam(c.ownerAfter)->pw_uid);
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(member("ytmgr", "zkncfgproxy")) << "joined the key file's group ytmgr";
    EXPECT_TRUE(member("zkncfgother", "zkncfgproxy")) << "joined the group of a file ytmgr owns";
    // A link is never followed to the file behind it.
    const std::string target = file("real.kdb", "zkncfgother", "zkncfgother", 0600);
    const std::string link = dir_ + "/link.kdb";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(proxy_.checkKeyFileAccess(link, "zkncfgproxy", "zkncfgproxy"));
    struct stat st {};
    // Looks at the target by its real path: refusing the link must also have left the owner of the
    // file behind it unchanged.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getpwnam("zkncfgother")->pw_uid);
    EXPECT_NE(readFile(PartsRoot::root + "/var/kvsarnik/log/msg__kvzkncfg_utf8.log").find("DVZCO0415E"),
              std::string::npos);
    // Group membership lives in the system's group database, outside the installation root, so
    // removing the directory does not undo it. gpasswd fails for a user who is not a member, so a
    // zero status also confirms that both memberships were there.
    for (const char* user : {"zkncfgproxy"}) {
        for (const char* group : {"ytmgr", "zkncfgother"}) {
            const std::string drop = std::string("gpasswd -d ") + user + " " + group + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(drop.c_str()), 0);
        }
    }
}

// A path to the key file through a link: followed where only root could
// have made it, never through one the proxy's account planted in its own
// directory (root's key database behind it stays root's).
TEST_F(KeyFiles, ALinkOnTheWayIsFollowedOnlyWhereOnlyRootCouldHaveMadeIt) {
    // With 0700 and root as owner, the proxy's account cannot reach the key by itself; only the
    // check, running as root, could open the way for it.
    const std::string vault = dir_ + "/vault";
    ASSERT_TRUE(std::filesystem::create_directory(vault));
    ASSERT_EQ(::chmod(vault.c_str(), 0700), 0);
    const std::string key = vault + "/key.kdb";
    ASSERT_EQ(tlk_keydb::write(key, "Key-pw-1", {}), TLK_OK);  // root's, 0600
    const passwd* account = ::getpwnam("zkncfgproxy");
    ASSERT_NE(account, nullptr);
    const std::string own = dir_ + "/own";
    ASSERT_TRUE(std::filesystem::create_directory(own));
    // The account needs to own this directory to create an entry in it.
    ASSERT_EQ(::chown(own.c_str(), account->pw_uid, account->pw_gid), 0);
    // Run under the account's uid, so the link itself belongs to the account. A link made by the
    // test process would be root's and would test the other half of the rule.
    const Result planted = run({"/bin/ln", "-s", vault, own + "/keys"}, {}, "", account->pw_uid);
    ASSERT_EQ(planted.status, 0) << planted.err;

    // This refusal has to be tested before the accepted path below, because accepting gives the
    // same key file to the proxy's account and would spoil the checks for root and 0600.
    EXPECT_FALSE(proxy_.checkKeyFileAccess(own + "/keys/key.kdb", "zkncfgproxy", "zkncfgproxy"));
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link of root's in a directory only root may write is the way an
    // administrator lays out a system: taken.
    const std::string trusted = dir_ + "/by-root";
    // dir_ was made by root and stays root's, unlike own, so both the link and the directory
    // holding it are root's. The key behind it then follows the rule for another account's key
    // database: the proxy becomes its owner and the mode goes from 0600 to 0660.
    ASSERT_EQ(::symlink(vault.c_str(), trusted.c_str()), 0);
    EXPECT_TRUE(proxy_.checkKeyFileAccess(trusted + "/key.kdb", "zkncfgproxy", "zkncfgproxy"));
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// The proxy's account owns its directories and can put a link, or a second
// name of another file, in place of any of their entries: configuring and
// unconfiguring the interface file never reach a file elsewhere.
class PlantedLinks : public ::testing::Test {
protected:
    // Also called by hand between the cases of the test, so it must work again after TearDown has
    // undone the round before.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the proxy's account needs root to be played";
        std::string why;
        ASSERT_TRUE(kvtest::ensure_system_user("zkncfgproxy", uid_, gid_, why)) << why;
        base_ = PartsRoot::root + "/var/kvsarnik";
        sm_ = base_ + "/sm";
        // Installed, the product's directories are its account's.
        for (const std::string& d : {base_, sm_}) ASSERT_EQ(::chown(d.c_str(), uid_, gid_), 0);
        victim_ = PartsRoot::root + "/victim";
        // create_directories returns true only if it made something, so this also checks that
        // TearDown removed the directory of the previous round.
        ASSERT_TRUE(std::filesystem::create_directories(victim_));
        // The file carries the interface file's own name. When sm is replaced by a link to this
        // directory, sm/proxy.sm leads straight to it.
        writeFile(victim_ + "/proxy.sm", "precious\n", 0600);
        // An existing configuration file is used as it is. Only one made here is noted in
        // madeConfig_ and removed by TearDown, so other tests find what they had.
        config_ = zkncfg_paths().configFile;
        madeConfig_ = !exists(config_);
        if (madeConfig_) writeFile(config_, "[proxy-if]\n");
        proxy_.setIO(&io_);
        proxy_.m_systemUser = proxy_.m_systemGroup = "zkncfgproxy";
    }
    void TearDown() override {
        std::error_code ignored;
        // An empty base_ means that SetUp skipped. Going on would build paths such as
        // "/sm/proxy.sm" at the root of the real system.
        if (base_.empty()) return;
        // sm.old exists only after the case that moved the directory away. remove() takes the link
        // and not what it points to, then the real directory gets its name back. This must precede
        // the removal of proxy.sm below, which would otherwise go through the link into the
        // victim's directory.
        if (exists(base_ + "/sm.old")) {
            std::filesystem::remove(sm_, ignored);
            std::filesystem::rename(base_ + "/sm.old", sm_, ignored);
        }
        std::filesystem::remove(sm_ + "/proxy.sm", ignored);
        // Gives the directories back to root, as later tests share them. The "(void)!" discards a
        // result the compiler may insist on being used.
        for (const std::string& d : {base_, sm_}) (void)!::chown(d.c_str(), 0, 0);
        std::filesystem::remove_all(victim_, ignored);
        if (madeConfig_) std::filesystem::remove(config_, ignored);
    }
    // A shell command as the proxy's account, in its directory.
    void asAccount(const std::string& command) {
        // The command starts in base_, so it can name sm and proxy.sm by relative paths. The
        // ASSERT below leaves only this helper, not the calling test.
        const Result r = kvtest::runProgram({"/bin/sh", "-c", command}, {{}, {}, "", base_, uid_});
        ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    }
    void expectVictimUntouched() {
        struct stat st {};
        // lstat and not stat, so that a link put in the file's place would be examined itself
        // instead of what it leads to.
        ASSERT_EQ(::lstat((victim_ + "/proxy.sm").c_str(), &st), 0) << "removed";
        EXPECT_EQ(readFile(victim_ + "/proxy.sm"), "precious\n");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string base_, sm_, victim_, config_;
    bool madeConfig_ = false;
    ZKNConfigConsoleIO io_;
    ZKNProxyConfig proxy_;
};

TEST_F(PlantedLinks, TheInterfaceFileIsChangedInItsOwnDirectoryOnly) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the directory moved away and a link put in its place",
         [&] { asAccount("mv sm sm.old && ln -s " + victim_ + " sm"); }},
        {"a link in place of the file", [&] { asAccount("ln -s " + victim_ + "/proxy.sm sm/proxy.sm"); }},
        // The kernel keeps the account from linking root's file; an
        // administrator's mistake or an older kernel need not.
        {"a second name of another file",
         [&] { ASSERT_EQ(::link((victim_ + "/proxy.sm").c_str(), (sm_ + "/proxy.sm").c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        // The refusal is reported to the caller as an error status, and the victim is checked
        // after configuring and again after unconfiguring, as the two reach the file separately.
        EXPECT_EQ(proxy_.configureProxyIF(), DVZCO0226E);
        expectVictimUntouched();
        proxy_.unconfigureProxyIF();
        expectVictimUntouched();
        // Resets everything for the next case. After the last one the fresh SetUp provides the
        // untouched directory that the part below starts from; GoogleTest itself calls the final
        // TearDown.
        TearDown();
        SetUp();
    }
    // As installed: the file is made and given to the account, and a second
    // configuration keeps its inode (the interface's keys derive from it).
    ASSERT_EQ(proxy_.configureProxyIF(), 0u);
    struct stat first {};
    ASSERT_EQ(::lstat((sm_ + "/proxy.sm").c_str(), &first), 0);
    EXPECT_TRUE(S_ISREG(first.st_mode));
    EXPECT_EQ(first.st_uid, uid_);
    // Content and a different mode from an earlier use, so that the second configuration has
    // something to clear.
    writeFile(sm_ + "/proxy.sm", "left over", 0644);
    ASSERT_EQ(proxy_.configureProxyIF(), 0u);
    struct stat second {};
    ASSERT_EQ(::lstat((sm_ + "/proxy.sm").c_str(), &second), 0);
    // The same inode together with a size of 0 shows that the file was emptied in place: deleting
    // and making it again could also give size 0, but would not promise the inode.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_size, 0);
    EXPECT_EQ(proxy_.unconfigureProxyIF(), 0u);
    EXPECT_FALSE(exists(sm_ + "/proxy.sm"));
}

// A start that fails shows the last two lines of the proxy's log, read as
// root in the log directory the proxy's account owns: a link or a second
// name planted at the log's name, or a link in place of the directory,
// never brings a file the account may not read to the console or to the
// program's logs, which the account reads. The log the account wrote is
// shown.
TEST(ServerControl, AFailedStartShowsTheProxysLogEndNeverWhatALinkThereLeadsTo) {
    // The helper from the kvtest library, not the fixture of the same name above; the qualifier
    // keeps them apart.
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    // Trailing slashes go first, because the parent is found by cutting at the last slash. Of
    // "/r/var/log/" that would leave "/r/var/log", the directory itself, instead of "/r/var".
    std::string logs = zkncfg_dir(ZKN_LOG_DIR);
    while (logs.size() > 1 && logs.back() == '/') logs.pop_back();
    const std::string var = logs.substr(0, logs.rfind('/'));
    const std::string script = zkncfg_dir(ZKN_SBIN_DIR) + "kvsarnik_start";
    const std::string config = zkncfg_paths().configFile;
    // Taken before anything is replaced; Restore writes these contents back.
    const std::string kept = readFile(script), keptConfig = exists(config) ? readFile(config) : "";
    const bool hadConfig = exists(config);
    // Its destructor runs the undo on every way out of the test, including the early return of a
    // failed ASSERT, so later tests find the script, the configuration and the owners restored.
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        writeFile(script, kept, 0755);
        if (hadConfig)
            writeFile(config, keptConfig);
        else
            std::filesystem::remove(config);
        std::filesystem::remove(logs + "/msg__kvsarnik.log");
        for (const std::string& d : {var, logs}) (void)!::chown(d.c_str(), 0, 0);
    }};
    // A script that just exits with 1 makes the start fail without a real proxy, and writes
    // nothing to the log that the test examines.
    writeFile(script, "#!/bin/sh\nexit 1\n", 0755);
    writeFile(config, "[kvweb-plugins]\nlog-file = msg__kvsarnik.log\n");
    // Both levels are needed: owning the log directory allows changes to its entries, owning the
    // parent allows replacing the directory itself.
    links.own(var);
    links.own(logs);
    // The console's error stream and what the program logged meanwhile.
    auto failedStart = [&] {
        // Each call returns only what its own start produced: the error stream, then the part of
        // the log behind its earlier length. The smaller of the two sizes is used because substr
        // throws when the position lies past the end.
        const std::string before = log();
        ConsoleCapture console("");
        {
            ZKNConfigConsoleIO io;
            EXPECT_EQ(manageServer(SERVER_START, io), DVZCO0075E);
        }
        console.finish();
        const std::string after = log();
        return console.errors() + "\n--- logged:\n" + after.substr(std::min(before.size(), after.size()));
    };
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        links.plant(planting.how, logs, "msg__kvsarnik.log");
        const std::string shown = failedStart();
        EXPECT_EQ(shown.find("precious"), std::string::npos) << shown;
        EXPECT_EQ(links.victimChanged(), "");
        links.clear(planting.how, logs, "msg__kvsarnik.log");
    }
    // Three lines, so that the limit of two shows: the first must be absent, the other two must
    // follow each other directly, each with its own error prefix.
    writeFile(logs + "/msg__kvsarnik.log", "first line\nsecond line\nthird line\n", 0640);
    ASSERT_EQ(::chown((logs + "/msg__kvsarnik.log").c_str(), links.uid(), links.gid()), 0);
    const std::string shown = failedStart();
    EXPECT_EQ(shown.find("first line"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" ERROR second line\n ERROR third line\n"), std::string::npos) << shown;
}

// The plug-in's groups take their registry names from the administrators'
// group's DN. A DN that does not hold "yt-admin" refuses every one of them
// with the internal configuration error and makes none.
TEST(AdminGroups, AnAdministratorsDnWithoutItsNameRefusesEveryGroup) {
    Installation install;
    ASSERT_TRUE(install.created());
    // The new DN has the usual form and lacks only the text "yt-admin", so the refusal can be put
    // down to that alone.
    ASSERT_TRUE(install.renameAdministratorsDn("cn=administrators,cn=SecurityGroups"));
    ::setenv("YTADMIN_POLICY_STORE", install.store().c_str(), 1);
    ZKNConfigConsoleIO io;
    ZKNProxyConfig proxy;
    proxy.setIO(&io);
    proxy.m_adminPwd = install.password();
    // The context has to succeed first; otherwise a failed login could be taken for the refusal
    // that the loop expects.
    ASSERT_EQ(proxy.createAdminContext(true), 0u);
    // The last name is an arbitrary one, showing that the refusal does not depend on the two
    // server groups.
    for (const char* name : {"kvsarnik-servers", "kvsarnik-mpa-servers", "kvsarnik-other"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(proxy.createAdminGroup(name, "a group of the plug-in"), 0x35f0240bul);
        // Asks the installation's own tool: a non-zero exit shows that no group was left behind by
        // the refused call.
        EXPECT_NE(install.policyctl({"group", "show", name}), 0) << "not made";
    }
    ::unsetenv("YTADMIN_POLICY_STORE");
}

TEST(ServerType, BothInstalledNotInteractiveTakesTheSecondProduct) {
    ZKNConfigConsoleIO io;
    // A static setting shared by the whole process, so it is switched back at the end for the
    // tests that follow.
    ZKNConfig::setInteractive(false);
    ZKNWebConfig web;
    web.setIO(&io);
    ZKNCmdLine cmd;
    // argv takes pointers to writable characters, hence an array and not a string literal.
    char prog[] = "kvzkncfg";
    char* argv[] = {prog};
    ASSERT_EQ(cmd.initialize(1, argv), 0u);
    // Without both products installed there would be no choice to make, and the result below would
    // prove nothing.
    ASSERT_TRUE(ZKNApacheSSLConfig::isInstalled());
    ASSERT_TRUE(ZKNApacheVQNConfig::isInstalled());
    EXPECT_EQ(web.parseCmdLine(true, true, cmd), 0u);
    ASSERT_NE(web.webServerConfig(), nullptr);
    EXPECT_EQ(web.webServerConfig()->typeOfServer(), "vqn");
    ZKNConfig::setInteractive(true);
}

TEST(ApacheVersion, TheServersReportDecides) {
    struct Case {
        const char* name;
        std::string option;   // the "version" option of a first configuration
        std::string report;   // "-V" output; "none" when the program does not run
        std::string conf;     // httpd.conf
        unsigned long status;
        int version;
        std::string said;
    };
    const std::string common = "User web\nDocumentRoot /srv/main\nServerName main.example\n";
    const std::string apache2 = "<IfModule prefork.c>\nMaxSpareThreads 5\n</IfModule>\n" + common;
    // A named version wins without a report. A report of 2.0 or 2.4 settles it; 1.3 is recognised,
    // giving version 1, but refused. With 3.1 the directives still yield 2, yet the status is an
    // error. If the program does not run, the directives alone decide: MaxSpareThreads points to
    // 2, and a file with neither kind leaves 0 and an error.
    const Case cases[] = {
        {"2.2 named", "2.2", "none", apache2, 0, 3, ""},
        {"2.4 named", "2.4", "none", apache2, 0, 4, ""},
        {"2.0 reported", "", "Server version: Apache/2.0.63 (Unix)\n", apache2, 0, 2, ""},
        {"Debian's 2.4 report", "", "Server version: Apache/2.4.62 (Debian)\nServer built: now\n", apache2, 0, 4, ""},
        {"1.3 reported", "", "Server version: Apache/1.3.42\n", apache2, DVZCO0447E, 1, "DVZCO0444E   '1.3'"},
        {"another version and 2.x directives", "", "Server version: Apache/3.1\n", apache2, DVZCO0447E, 2,
         "DVZCO0444E   '3.1\n'"},
        {"no report, the file's directives", "", "none", apache2, 0, 2, ""},
        {"no report and nothing in the file", "", "none", common, DVZCO0455E, 0, "DVZCO0455E"},
    };
    const std::string dir = PartsRoot::root + "/apache-version";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/httpd.conf", c.conf);
        ZKNConfigConsoleIO io;
        ZKNApacheSSLConfig apache;
        apache.setIO(&io);
        // Stands in for running the server program, so the test needs no web server. Returning
        // false is the case of a program that does not run. c is held by reference, which is fine
        // because apache ends with the same round.
        apache.setVersionReport([&c](const std::string&, std::string& out) {
            if (c.report == "none") return false;
            out = c.report;
            return true;
        });
        ZKNCmdLine cmd;
        std::vector<std::string> args = {"kvzkncfg", "-web_directory", dir};
        if (!c.option.empty()) args.insert(args.end(), {"-version", c.option});
        // The pointers lead into the strings of args, so args must be complete before this loop:
        // adding to it later could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ASSERT_EQ(cmd.initialize(static_cast<int>(argv.size()), argv.data()), 0u);
        // Hands over the directory and the version option, so it has to come before the version is
        // determined.
        ASSERT_EQ(apache.parseCmdLine(true, true, cmd), 0u);
        // The search below starts here. Two cases expect a DVZCO0444E line, and a message from an
        // earlier round must not satisfy a later one.
        const size_t logged = log().size();
        EXPECT_EQ(apache.determineConfigVersion(), c.status);
        EXPECT_EQ(apache.apacheVersion(), c.version);
        if (!c.said.empty()) {
            EXPECT_NE(log().find(c.said, logged), std::string::npos) << log().substr(logged);
        }
    }
}

TEST(VqnVersion, TheOptionTheFileAndTheVersionFile) {
    struct Case {
        const char* name;
        std::string option;
        std::string conf;
        std::string signature;  // "" when there is no version file
        unsigned long status;
        int version;
    };
    const std::string common = "User web\nDocumentRoot /srv/main\nServerName main.example\n";
    const std::string apache2 = "<IfModule prefork.c>\nMaxSpareThreads 5\n</IfModule>\n" + common;
    const std::string apache13 = "ClearModuleList\nAddModule mod_so.c\nPort 80\n" + common;
    // The option must match exactly: "7.0" is taken, "7.0.0" is not. In the version file 8.0 is
    // looked for before 7.0, so "Server 7.0 on 8.0" gives 8 although 7.0 stands first; a file with
    // neither gives 1. Directives of 1.3 give 1 even when the version file says 8.0.
    const Case cases[] = {
        {"7.0 named", "7.0", apache2, "", 0, 7},
        {"6.0 named", "6.0", apache2, "", 0, 6},
        {"7.0.0 refused", "7.0.0", apache2, "", DVZCO0449E, -1},
        {"8 in the version file", "", apache2, "Corvane HTTP Server 8.5.0\n", 0, 8},
        {"both, the first in order wins", "", apache2, "Server 7.0 on 8.0\n", 0, 8},
        {"none of them", "", apache2, "Server 5.3\n", 0, 1},
        {"1.3 directives", "", apache13, "Server 8.0\n", 0, 1},
        {"no version file, not interactive", "", apache2, "", DVZCO0449E, -1},
    };
    const std::string base = PartsRoot::root + "/vqn";
    // Keeps the last case from asking for the version at the console; it has to end with an error
    // status instead.
    ZKNConfig::setInteractive(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears the previous round's version.signature. The last case depends on it: the file of
        // the round before would otherwise still be found.
        std::filesystem::remove_all(base, ignored);
        writeFile(base + "/conf/httpd.conf", c.conf);
        // Lies beside the conf directory, one level above the path given with -web_directory.
        if (!c.signature.empty()) writeFile(base + "/version.signature", c.signature);
        ZKNConfigConsoleIO io;
        ZKNApacheVQNConfig vqn;
        vqn.setIO(&io);
        ZKNCmdLine cmd;
        std::vector<std::string> args = {"kvzkncfg", "-web_directory", base + "/conf"};
        if (!c.option.empty()) args.insert(args.end(), {"-version", c.option});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ASSERT_EQ(cmd.initialize(static_cast<int>(argv.size()), argv.data()), 0u);
        ASSERT_EQ(vqn.parseCmdLine(true, true, cmd), 0u);
        EXPECT_EQ(vqn.determineConfigVersion(), c.status);
        EXPECT_EQ(vqn.vqnVersion(), c.version);
    }
    // Process-wide like the switch above, so it is restored for whatever runs next.
    ZKNConfig::setInteractive(true);
}

}  // namespace
}  // namespace zkncfg_test
