// The configuration upgrade manager with test modules: versions and where
// they are read from, the backup and its owner, the repair of duplicate
// failover-attributes stanzas, modules in their order, a failing or
// throwing module putting the file back, and what is said on standard
// error and logged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvweb/upgrade/KVKXUpgradeManager.h"
#include "dvweb/upgrade/KVKXUpgradeModule.h"
#include "kvtest/msg_capture.h"
#include "kvtest/planted_links.h"
#include "kvtest/system_user.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened gives an empty string, so a test that needs to know whether a file
// is there uses exists().
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A module that records its call and does what the test says.
class TestModule : public KVKXUpgradeModule {
public:
    // The list of calls belongs to the test and must outlive the module. Several modules can share
    // one list, which then shows their order. Without act the module changes nothing and leaves
    // the status alone.
    TestModule(std::vector<std::string>* calls, std::string name,
               std::function<void(int, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&,
                                  ZStanzaFileProperties_7_0_0&, unsigned long&)>
                   act = nullptr)
        : calls_(calls), name_(std::move(name)), act_(std::move(act)) {}
    // before holds the values of the file as it was, shipped those of the template, and working
    // those that end up in the upgraded file. Only changes to working have an effect on the
    // result.
    void doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before,
                   ZStanzaFileProperties_7_0_0& shipped, ZStanzaFileProperties_7_0_0& working,
                   unsigned long& status) override {
        // The call is noted before act_ runs, so a module that throws still appears in the list,
        // for example as "failing@620".
        calls_->push_back(name_ + "@" + std::to_string(fromVersion));
        if (act_) act_(fromVersion, before, shipped, working, status);
    }

private:
    std::vector<std::string>* calls_;
    std::string name_;
    std::function<void(int, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&,
                       unsigned long&)>
        act_;
};

// Gives the manager an install directory of its own under /tmp, with a template in etc. The tests
// write the configuration file themselves, since its version is what they vary.
class UpgradeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        capture_->route({"WARNING"});
        char dir[] = "/tmp/kv_upgrade_test.XXXXXX";
        dir_ = mkdtemp(dir);
        std::filesystem::create_directories(dir_ + "/etc");
        KVKXUpgradeManager::setInstallDirForTests(dir_);
        // The template's timeout of 3600 differs from the 10 used in the tests' files, so a value
        // found in the result can be traced to its source.
        std::ofstream(dir_ + "/etc/vortaned.conf.template") << "[vortane-config]\nversion = 7.0.0\n[session]\n"
                                                               "timeout = 3600\n";
        file_ = dir_ + "/etc/vortaned-default.conf";
        // Run as root, the backup goes to ytmgr, who must exist.
        if (geteuid() == 0) {
            std::string why;
            ASSERT_TRUE(kvtest::ensure_system_user("ytmgr", ytmgrUid_, ytmgrGid_, why)) << why;
        }
    }
    void TearDown() override {
        // The install directory is static state of the manager, so it is reset before the
        // directory it names is deleted.
        KVKXUpgradeManager::setInstallDirForTests("");
        std::filesystem::remove_all(dir_);
    }

    // Runs the manager with standard error caught; its status.
    unsigned long run(KVKXUpgradeManager& manager) {
        // Text still held in the stream is written out first, so it goes to the real standard
        // error and not into the caught file.
        std::fflush(stderr);
        const std::string errFile = dir_ + "/stderr.txt";
        const int saved = dup(2);
        FILE* caught = std::fopen(errFile.c_str(), "w");
        // Redirecting the descriptor and not the stream also catches output that is written to
        // descriptor 2 directly.
        dup2(fileno(caught), 2);
        // Starting at 1 means that a 0 seen by a test was set by the manager.
        unsigned long status = 1;
        manager.upgradeIfNeeded(file_.c_str(), status);
        // This flush has to come before the descriptor is put back, or buffered messages would
        // miss the file that said_ is read from.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::fclose(caught);
        said_ = readFile(errFile);
        return status;
    }
    // The identifiers said on standard error, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        std::istringstream in(said_);
        std::string line;
        // A message identifier such as QNFAD0608I is ten characters long and starts its line.
        // Shorter lines cannot hold one and are skipped.
        while (std::getline(in, line))
            if (line.size() >= 10) out.push_back(line.substr(0, 10));
        return out;
    }
    // Counts since the last clear(), so a message that was logged twice is told apart from one
    // logged once.
    int countOf(unsigned long code) {
        int n = 0;
        for (unsigned long c : capture_->codes()) n += c == code ? 1 : 0;
        return n;
    }
    bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_, file_, said_;
    uid_t ytmgrUid_ = 0;
    gid_t ytmgrGid_ = 0;
};

TEST_F(UpgradeManagerTest, TheProgramsVersionIsLeftAlone) {
    const std::string text = "[vortane-config]\nversion = 7.0.0\n[session]\ntimeout = 10\n";
    std::ofstream(file_) << text;
    std::vector<std::string> calls;
    TestModule module(&calls, "m");
    KVKXUpgradeManager manager;
    manager.addModule(&module);
    EXPECT_EQ(run(manager), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(readFile(file_), text);
    // A file already at version 700 is not even backed up, so starting the daemon again does not
    // overwrite the backup of an earlier upgrade.
    EXPECT_FALSE(exists(file_ + ".bak"));
    EXPECT_TRUE(said_.empty());
}

TEST_F(UpgradeManagerTest, AnOlderFileIsBackedUpMigratedByTheModulesInOrderAndStamped) {
    const std::string text = "[session]\ntimeout = 10\n";
    std::ofstream(file_) << text;
    // The configuration has no version key, so the version comes from this file: 6.1.1 becomes
    // 611, which the modules receive. The missing key is also what the single QNFAD0605W below is
    // about.
    std::ofstream(dir_ + "/etc/upgradever.txt") << "6.1.1\n";
    std::vector<std::string> calls;
    // Copies a value from before and one from shipped into working, so the result shows that the
    // three sets are distinct: old-timeout must be 10 and timeout 3600.
    TestModule first(&calls, "first", [](int, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0& shipped,
                                         ZStanzaFileProperties_7_0_0& working, unsigned long&) {
        // The old value and the template's, side by side.
        working.setString("session", "old-timeout", before.getString("session", "timeout"), 0);
        working.setString("session", "timeout", shipped.getString("session", "timeout"), 0);
    });
    TestModule second(&calls, "second");
    KVKXUpgradeManager manager;
    manager.addModule(&first);
    manager.addModule(&second);
    EXPECT_EQ(run(manager), 0u);
    EXPECT_THAT(calls, ElementsAre("first@611", "second@611"));
    ZStanzaFileProperties_7_0_0 result;
    result.load(file_);
    // Neither module wrote this key, so the stamp comes from the manager.
    EXPECT_EQ(result.getString("vortane-config", "version"), "7.0.0");
    EXPECT_EQ(result.getString("session", "timeout"), "3600");
    EXPECT_EQ(result.getString("session", "old-timeout"), "10");
    EXPECT_EQ(readFile(file_ + ".bak"), text);
    EXPECT_FALSE(exists(file_ + ".wrk"));
    EXPECT_EQ(countOf(QNFAD0605W), 1);
    EXPECT_THAT(said(), ElementsAre("QNFAD0608I", "QNFAD0610I", "QNFAD0613I"));
    EXPECT_THAT(said_, HasSubstr("from version 611 to version 700"));
    EXPECT_THAT(said_, HasSubstr(file_ + ".bak"));
}

TEST_F(UpgradeManagerTest, TheBackupBelongsToYtmgrOrTheStepIsLeftOut) {
    std::ofstream(file_) << "[vortane-config]\nversion = 6.0.0\n";
    // No module is added: the backup and the new version do not depend on there being one.
    KVKXUpgradeManager manager;
    if (geteuid() == 0) {
        EXPECT_EQ(run(manager), 0u);
        struct stat info {};
        ASSERT_EQ(stat((file_ + ".bak").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ytmgrUid_);
        EXPECT_EQ(info.st_gid, ytmgrGid_);
        EXPECT_EQ(countOf(QNFCF0485E), 0);
    } else {
        EXPECT_EQ(run(manager), 0u);
        // Without root the file cannot be given to another account. That is logged once, but the
        // backup is kept and the upgrade still ends with status 0.
        EXPECT_EQ(countOf(QNFCF0485E), 1);
        EXPECT_TRUE(exists(file_ + ".bak"));
    }
}

// The daemon upgrades its configuration as root, before it takes its
// account, in a directory that account owns: a link or a second name the
// account planted where the backup or the repair's working copy goes is
// never written through nor given away.
TEST_F(UpgradeManagerTest, TheBackupAndTheWorkingCopyAreNeverWrittenThroughAPlantedLink) {
    kvtest::PlantedLinks links("ytmgr");
    if (!links.ready()) GTEST_SKIP() << links.why();
    links.own(dir_ + "/etc");
    // The repeated stanza makes the manager go through its repair, so the path of the working copy
    // is used as well as that of the backup.
    const std::string text = "[vortane-config]\nversion = 6.0.0\n[failover-attributes]\nfirst = add\n"
                             "[failover-attributes]\nsecond = add\n";
    for (const char* name : {"vortaned-default.conf.bak", "vortaned-default.conf.wrk"}) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            if (planting.how == kvtest::Planting::directoryLink) continue;  // the file itself would be elsewhere
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            // Written anew for each case, because a run that succeeded has left a file at the
            // current version, and the next run would then touch neither path.
            std::ofstream(file_) << text;
            links.plant(planting.how, dir_ + "/etc", name);
            KVKXUpgradeManager manager;
            // The status is left open on purpose: the manager may refuse or carry on, as long as
            // the file behind the link is unchanged.
            run(manager);
            EXPECT_EQ(links.victimChanged(), "");
            // The planted entry is cleared before the backup is removed, so the next case starts
            // with neither of them in the directory.
            links.clear(planting.how, dir_ + "/etc", name);
            std::remove((file_ + ".bak").c_str());
        }
    }
}

TEST_F(UpgradeManagerTest, DuplicateFailoverAttributesAreRepairedThenMigrated) {
    // The second [failover-attributes] is indented and still counts as a repetition. The stanzas
    // between and after the repeated ones must survive the repair.
    std::ofstream(file_) << "[vortane-config]\nversion = 6.0.0\n[failover-attributes]\nfirst = add\n"
                            "[session]\ntimeout = 10\n  [failover-attributes]\nsecond = add\nthird = add\n"
                            "[failover-attributes]\nfourth = add\n[ssl]\nx = 1\n";
    std::vector<std::string> calls;
    TestModule module(&calls, "m");
    KVKXUpgradeManager manager;
    manager.addModule(&module);
    EXPECT_EQ(run(manager), 0u);
    // A single call shows that the modules run once, after the repair, and not on the file the
    // loader refused.
    EXPECT_THAT(calls, ElementsAre("m@600"));
    const std::string result = readFile(file_);
    EXPECT_THAT(result, HasSubstr("first = add"));
    for (const char* gone : {"second", "third", "fourth"}) EXPECT_THAT(result, Not(HasSubstr(gone)));
    EXPECT_THAT(result, HasSubstr("[ssl]\nx = 1"));
    EXPECT_THAT(result, HasSubstr("version = 7.0.0"));
    // The backup is taken before the repair, so the entries the repair drops can still be found
    // there.
    EXPECT_THAT(readFile(file_ + ".bak"), HasSubstr("fourth = add"));
    // QNFAD0612I is the only addition to the messages of a plain upgrade. It stands before
    // QNFAD0610I, as the repair comes before the migration.
    EXPECT_THAT(said(), ElementsAre("QNFAD0608I", "QNFAD0612I", "QNFAD0610I", "QNFAD0613I"));
    // The loader's refusal named the duplicate's line.
    EXPECT_THAT(capture_->textOf(QNFYT0197E),
                HasSubstr("on line 7: the stanza [failover-attributes] of line 3 begins again"));
}

TEST_F(UpgradeManagerTest, AFailingModuleStopsTheOthersAndTheFileIsRestored) {
    struct Case {
        const char* name;
        std::function<void(int, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&,
                           ZStanzaFileProperties_7_0_0&, unsigned long&)>
            act;
        unsigned long status;
        // The code expected in the log on top of the manager's own messages; 0 means there is none
        // to look for.
        unsigned long logged;
    };
    const Case table[] = {
        {"a status", [](int, auto&, auto&, auto& working, unsigned long& status) {
             // Changes the working values before reporting the failure, so the comparison of the
             // file below proves that a half-done migration is not kept.
             working.setString("session", "changed", "yes", 0);
             status = 0x12345678;
         }, 0x12345678, 0},
        {"a foundation exception", [](int, auto&, auto&, auto&, unsigned long&) {
             // The file name and number given here must turn up in the logged text as
             // "module.cpp:42". Any exception ends in status QNFYT0200E, but this type is logged
             // under QNFYT0199E, which carries that place.
             throw ZException_7_0_0("broken", 0, "module.cpp", 42);
         }, QNFYT0200E, QNFYT0199E},
        {"another exception", [](int, auto&, auto&, auto&, unsigned long&) { throw std::runtime_error("x"); },
         QNFYT0200E, QNFYT0200E},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        const std::string text = "[vortane-config]\nversion = 6.2.0\n[session]\ntimeout = 10\n";
        std::ofstream(file_) << text;
        std::vector<std::string> calls;
        TestModule failing(&calls, "failing", c.act);
        TestModule later(&calls, "later");
        KVKXUpgradeManager manager;
        manager.addModule(&failing);
        manager.addModule(&later);
        EXPECT_EQ(run(manager), c.status);
        // "later" is absent: after a failure the remaining modules are not called.
        EXPECT_THAT(calls, ElementsAre("failing@620"));
        EXPECT_EQ(readFile(file_), text);
        EXPECT_TRUE(exists(file_ + ".bak"));
        EXPECT_FALSE(exists(file_ + ".wrk"));
        EXPECT_EQ(countOf(QNFAD0611E), 1);
        if (c.logged != 0) { EXPECT_EQ(countOf(c.logged), 1); }
        if (c.logged == QNFYT0199E) {
            EXPECT_THAT(capture_->textOf(QNFYT0199E), HasSubstr("module.cpp:42"));
        }
        // The sequence begins like that of a successful upgrade and ends with QNFAD0609I in place
        // of QNFAD0613I.
        EXPECT_THAT(said(), ElementsAre("QNFAD0608I", "QNFAD0610I", "QNFAD0609I"));
        std::remove((file_ + ".bak").c_str());
    }
}

TEST_F(UpgradeManagerTest, VersionsThatCannotBeDeterminedEndTheStart) {
    struct Case {
        const char* name;
        std::string file;
        const char* versionFile;  // nullptr: none; "DIR": a directory in its place
        unsigned long status;
        std::vector<unsigned long> logged;  // in this order
    };
    // A missing key logs QNFAD0605W and makes the manager turn to the version file, whereas a
    // malformed key logs QNFAD0601E and ends there. In the last case the repair does not help,
    // since it deals only with [failover-attributes], and the loader's refusal is logged twice
    // before the manager gives up.
    const Case table[] = {
        {"no version anywhere", "[session]\n", nullptr, QNFAD0602E, {QNFAD0605W, QNFYT0752E}},
        {"an unreadable version file", "[session]\n", "DIR", QNFAD0602E, {QNFAD0605W, QNFYT0769W}},
        {"a version file of words", "[session]\n", "seven\n", QNFAD0602E, {QNFAD0605W, QNFAD0601E}},
        {"a version key of two numbers", "[vortane-config]\nversion = 6.1\n", nullptr, QNFAD0602E, {QNFAD0601E}},
        {"two stanzas of another name", "[vortane-config]\nversion = 6.0.0\n[ssl]\n[ssl]\n", nullptr, QNFAD0602E,
         {QNFYT0197E, QNFYT0197E, QNFAD0602E}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        // remove_all() is used because the case before may have left a directory under this name
        // and not a file.
        std::filesystem::remove_all(dir_ + "/etc/upgradever.txt");
        std::remove((file_ + ".bak").c_str());
        std::ofstream(file_) << c.file;
        if (c.versionFile != nullptr && std::string(c.versionFile) == "DIR") {
            std::filesystem::create_directories(dir_ + "/etc/upgradever.txt");
        } else if (c.versionFile != nullptr) {
            std::ofstream(dir_ + "/etc/upgradever.txt") << c.versionFile;
        }
        KVKXUpgradeManager manager;
        EXPECT_EQ(run(manager), c.status);
        // Compares the complete list in order, so one message too many fails the case just as a
        // missing one does.
        EXPECT_EQ(capture_->codes(), c.logged);
        EXPECT_EQ(readFile(file_), c.file);
    }
}

TEST_F(UpgradeManagerTest, VersionTexts) {
    struct Case {
        const char* text;
        int version;
    };
    // The three numbers are weighted 100, 10 and 1, so 6.10.0 gives 600 + 100 + 0 = 700, the same
    // as 7.0.0. A leading blank is accepted. Fewer than three numbers, or a word in place of one,
    // gives -1 and a single QNFAD0601E.
    const Case table[] = {{"7.0.0", 700}, {" 6.1.1", 611}, {"6.10.0", 700}, {"6.1", -1}, {"", -1}, {"x.1.1", -1}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        capture_->clear();
        EXPECT_EQ(KVKXUpgradeManager::string2version(c.text), c.version);
        EXPECT_EQ(countOf(QNFAD0601E), c.version == -1 ? 1 : 0);
    }
    // Set to 1 so that the 0 checked below must have been written by getCurVersion().
    unsigned long status = 1;
    EXPECT_EQ(KVKXUpgradeManager::getCurVersion(status), 700);
    EXPECT_EQ(status, 0u);
}

}  // namespace
