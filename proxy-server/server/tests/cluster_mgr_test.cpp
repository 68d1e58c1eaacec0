// The cluster manager over a fake task transport: which servers get which
// tasks, how long the master waits for members, and what the member does at
// start-up; the configuration version from file times and its storing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/msg_capture.h"
#include "server/KxClusterMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wyt_msgs.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records every task; answers remote tasks from a table per server.
struct FakeNet {
    std::mutex mutex;
    std::vector<std::string> sent;   // "server: task"
    std::vector<std::string> local;  // tasks run here
    std::vector<std::string> servers;
    std::map<std::string, std::vector<std::string>> answers;  // by server
    std::map<std::string, bool> fails;                        // by server
    bool loginFails = false;
    bool passwordFound = true;
    unsigned long localStatus = 0;

    std::vector<std::string> sentTasks() {
        std::lock_guard hold(mutex);
        return sent;
    }
    std::vector<std::string> localTasks() {
        std::lock_guard hold(mutex);
        return local;
    }
};

class FakeSession : public KxAdminSession {
public:
    explicit FakeSession(FakeNet* net) : net_(net) {}
    unsigned long serverList(std::vector<std::string>* names) override {
        std::lock_guard hold(net_->mutex);
        *names = net_->servers;
        return 0;
    }
    bool performTask(const std::string& server, const std::string& task, std::vector<std::string>* lines,
                     std::string* why) override {
        std::lock_guard hold(net_->mutex);
        net_->sent.push_back(server + ": " + task);
        if (lines != nullptr) *lines = net_->answers[server];
        if (net_->fails[server]) {
            *why = "refused";
            return false;
        }
        return true;
    }

private:
    FakeNet* net_;
};

class FakeTransport : public KxClusterTransport {
public:
    explicit FakeTransport(FakeNet* net) : net_(net) {}
    bool adminPassword(const std::string&, const std::string&, std::string* password,
                       std::vector<std::string>*) override {
        if (!net_->passwordFound) return false;
        *password = "pw";
        return true;
    }
    std::unique_ptr<KxAdminSession> openSession(const std::string&, const std::string&, const std::string&,
                                                std::string* why) override {
        if (net_->loginFails) {
            *why = "no login";
            return nullptr;
        }
        return std::make_unique<FakeSession>(net_);
    }
    unsigned long localTask(const std::string&, const std::string& task, std::string*) override {
        std::lock_guard hold(net_->mutex);
        net_->local.push_back(task);
        return net_->localStatus;
    }

private:
    FakeNet* net_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void setTime(const std::string& path, time_t seconds) {
    utimbuf t{seconds, seconds};
    utime(path.c_str(), &t);
}

class ClusterMgr : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        saved_ = kxcfg;
        char pattern[] = "/tmp/cluster-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        jctdb_ = dir_ + "/jct";
        std::filesystem::create_directories(jctdb_);
        kxcfg.junction_junction_db = jctdb_.data();
        kxcfg.aznapi_configuration_kv_user_name = const_cast<char*>("admin");
        kxcfg.aznapi_configuration_azn_server_name = const_cast<char*>("m-vortaned-host");
    }
    void TearDown() override {
        manager_.reset();
        kxcfg = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    KxClusterMgr& make(const std::string& cluster) {
        config_ = dir_ + "/server.conf";
        std::ofstream(config_) << "# server\n[server]\nname = x\n" << cluster;
        manager_ = std::make_unique<KxClusterMgr>(config_, std::make_unique<FakeTransport>(&net_));
        return *manager_;
    }
    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes())
            if (c == code) return true;
        return false;
    }
    // Waits (bounded) until the restart thread has finished.
    bool restartEnds(KxClusterMgr& m, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!m.restartInProgress()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    KxConfig saved_;
    std::string dir_, jctdb_, config_;
    FakeNet net_;
    std::unique_ptr<KxClusterMgr> manager_;
};

TEST_F(ClusterMgr, ConfigurationDecidesTheRoleAndMissingItemsEndTheStart) {
    struct Case {
        const char* cluster;
        unsigned long status;
        unsigned long logged;  // a message that must have been logged (0: none)
        const char* missing;   // the key its text names
        bool configured;
        bool master;
    };
    const Case cases[] = {
        {"", 0, 0, nullptr, false, false},
        {"[cluster]\nmaster-name = m\n", 0, 0, nullptr, false, false},
        {"[cluster]\nis-master = yes\nmax-wait-time = 5\n", 0, 0, nullptr, true, true},
        {"[cluster]\nis-master = no\nmaster-name = m-vortaned-h\nmax-wait-time = 5\n", 0, 0, nullptr, true, false},
        {"[cluster]\nis-master = no\nmax-wait-time = 5\n", QNFYT0166E, QNFYT0156E, "master-name", true, false},
        {"[cluster]\nis-master = yes\n", QNFYT0166E, QNFYT0156E, "max-wait-time", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cluster);
        capture_->clear();
        KxClusterMgr& m = make(c.cluster);
        EXPECT_EQ(m.initialize(), c.status);
        EXPECT_EQ(m.configured(), c.configured);
        if (c.status == 0) {
            EXPECT_EQ(m.isMaster(), c.master);
        }
        if (c.logged != 0) {
            EXPECT_TRUE(logged(c.logged));
            EXPECT_THAT(capture_->textOf(c.logged), HasSubstr(c.missing));
        }
    }
    // Without a cluster nothing is sent, and there is nothing to restart.
    KxClusterMgr& none = make("");
    ASSERT_EQ(none.initialize(), 0u);
    EXPECT_EQ(none.synchroniseWithMaster(0, true), 0u);
    EXPECT_EQ(none.restartCluster(false), QNFAD0439E);
    // A member restarts no cluster.
    KxClusterMgr& member = make("[cluster]\nis-master = no\nmaster-name = m\nmax-wait-time = 5\n");
    ASSERT_EQ(member.initialize(), 0u);
    EXPECT_EQ(member.restartCluster(true), QNFAD0439E);
    // A master does not synchronise with anybody.
    KxClusterMgr& master = make("[cluster]\nis-master = yes\nmax-wait-time = 5\n");
    ASSERT_EQ(master.initialize(), 0u);
    EXPECT_EQ(master.synchroniseWithMaster(0, true), 0u);
    EXPECT_TRUE(net_.sentTasks().empty());
    EXPECT_TRUE(net_.localTasks().empty());
    // Without the administrator's password the start ends.
    net_.passwordFound = false;
    EXPECT_EQ(make("[cluster]\nis-master = yes\nmax-wait-time = 5\n").initialize(), QNFAD0404E);
}

TEST_F(ClusterMgr, EveryOperationBeforeInitialiseIsRefused) {
    KxClusterMgr& m = make("[cluster]\nis-master = yes\nmax-wait-time = 5\n");
    uint64_t version = 0;
    EXPECT_EQ(m.restartCluster(false), QNFAD0447E);
    EXPECT_EQ(m.handleNotify("x"), QNFAD0447E);
    EXPECT_EQ(m.getMasterVersion(&version), QNFAD0447E);
    EXPECT_EQ(m.synchroniseWithMaster(0, true), QNFAD0447E);
    EXPECT_TRUE(m.restartInProgress());
}

TEST_F(ClusterMgr, VersionComesFromTheNewestJunctionFileAndConfigurationAndIsStoredOnce) {
    KxClusterMgr& m = make("[cluster]\nis-master = yes\nmax-wait-time = 5\n");
    ASSERT_EQ(m.initialize(), 0u);
    std::ofstream(jctdb_ + "/a.xml") << "x";
    std::ofstream(jctdb_ + "/b.txt") << "x";
    setTime(jctdb_ + "/a.xml", 1000);
    setTime(jctdb_ + "/b.txt", 5000);
    setTime(config_, 2000);
    uint64_t version = 0;
    ASSERT_EQ(m.getMasterVersion(&version), 0u);
    EXPECT_EQ(version, 2000u);
    setTime(jctdb_ + "/a.xml", 1300000000);
    ASSERT_EQ(m.getMasterVersion(&version), 0u);
    EXPECT_EQ(version, 1300000000u);

    ASSERT_EQ(m.storeConfigVersion(2000), 0u);
    EXPECT_EQ(slurp(config_),
              "# server\n[server]\nname = x\n[cluster]\nis-master = yes\nmax-wait-time = 5\n"
              "# The current configuration version.  This value should NOT be modified.\nconfig-version = 2000\n");
    ASSERT_EQ(m.storeConfigVersion(3000), 0u);
    EXPECT_THAT(slurp(config_), HasSubstr("modified.\nconfig-version = 3000\n"));
    EXPECT_EQ(slurp(config_).find("# The current"), slurp(config_).rfind("# The current"));
    EXPECT_EQ(m.configVersion(), 3000u);
}

TEST_F(ClusterMgr, AllAtOnceRestartsMembersOnlyWaitsForThemAndThenRestartsTheMaster) {
    KxClusterMgr& m = make("[cluster]\nis-master = yes\nmax-wait-time = 1\n");
    ASSERT_EQ(m.initialize(), 0u);
    setTime(config_, 2000);
    net_.servers = {"m-vortaned-host", "web-other", "a-vortaned-1", "b-vortaned-2", "c-vortaned-3", "d-vortaned-4"};
    net_.answers["b-vortaned-2"] = {"QNFAD0430I   The request to restart the server is not being processed"};
    net_.fails["d-vortaned-4"] = true;
    // A notification outside a restart records nothing.
    EXPECT_EQ(m.handleNotify("c-vortaned-3"), 0u);
    EXPECT_FALSE(m.restartInProgress());
    ASSERT_EQ(m.restartCluster(false), 0u);
    EXPECT_EQ(m.restartCluster(false), QNFAD0441E);  // one at a time
    EXPECT_EQ(m.handleNotify("a-vortaned-1"), 0u);
    ASSERT_TRUE(restartEnds(m));
    EXPECT_THAT(net_.sentTasks(), ElementsAre("a-vortaned-1: server restart m-vortaned-host 0x7d0",
                                              "b-vortaned-2: server restart m-vortaned-host 0x7d0",
                                              "c-vortaned-3: server restart m-vortaned-host 0x7d0",
                                              "d-vortaned-4: server restart m-vortaned-host 0x7d0"));
    // The member that never said it was back is named, then the master restarts.
    EXPECT_THAT(capture_->textOf(QNFAD0442E), HasSubstr("c-vortaned-3"));
    EXPECT_THAT(capture_->textOf(QNFAD0442E), ::testing::Not(HasSubstr("a-vortaned-1")));
    EXPECT_THAT(net_.localTasks(), ElementsAre("server restart"));
    // A restart may be asked for again.
    net_.servers = {"m-vortaned-host", "b-vortaned-2"};
    ASSERT_EQ(m.restartCluster(false), 0u);
    ASSERT_TRUE(restartEnds(m));
    EXPECT_THAT(net_.localTasks(), ElementsAre("server restart", "server restart"));
}

TEST_F(ClusterMgr, RippleWaitsForEachMemberAndGoesOnAfterATimeOut) {
    KxClusterMgr& m = make("[cluster]\nis-master = yes\nmax-wait-time = 1\n");
    ASSERT_EQ(m.initialize(), 0u);
    net_.servers = {"a-vortaned-1", "b-vortaned-2"};
    ASSERT_EQ(m.restartCluster(true), 0u);
    // a never notifies; b does once it has been told.
    std::thread notifier([&] {
        for (int i = 0; i < 2000; ++i) {
            if (net_.sentTasks().size() == 2) {
                m.handleNotify("b-vortaned-2");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(restartEnds(m));
    notifier.join();
    EXPECT_EQ(net_.sentTasks().size(), 2u);
    EXPECT_THAT(capture_->textOf(QNFAD0442E), HasSubstr("a-vortaned-1"));
    EXPECT_THAT(net_.localTasks(), ElementsAre("server restart"));
}

TEST_F(ClusterMgr, WaitOfZeroSecondsReportsAtOnceAndAnEarlyFailureEndsTheRestart) {
    KxClusterMgr& m = make("[cluster]\nis-master = yes\nmax-wait-time = 0\n");
    ASSERT_EQ(m.initialize(), 0u);
    net_.servers = {"a-vortaned-1"};
    ASSERT_EQ(m.restartCluster(false), 0u);
    // Zero seconds: the report comes without a wait for the member.
    ASSERT_TRUE(restartEnds(m, 5)) << "a wait of zero seconds waited";
    EXPECT_THAT(capture_->textOf(QNFAD0442E), HasSubstr("a-vortaned-1"));
    // No administration context: the restart ends without anybody
    // restarting, and the next one is not refused.
    net_.loginFails = true;
    ASSERT_EQ(m.restartCluster(false), 0u);
    ASSERT_TRUE(restartEnds(m));
    EXPECT_TRUE(logged(QNFAD0440E));
    EXPECT_EQ(m.restartCluster(false), 0u);
    ASSERT_TRUE(restartEnds(m));
    EXPECT_THAT(net_.localTasks(), ElementsAre("server restart"));
}

TEST_F(ClusterMgr, MemberAtStartUpNotifiesWhenInStepElseCopiesStoresAndRestarts) {
    KxClusterMgr& m = make("[cluster]\nis-master = no\nmaster-name = m-vortaned-host\nmax-wait-time = 5\n"
                           "config-version = 2000\n");
    kxcfg.aznapi_configuration_azn_server_name = const_cast<char*>("n1-vortaned-host");
    ASSERT_EQ(m.initialize(), 0u);
    net_.answers["m-vortaned-host"] = {"0x7d0"};
    EXPECT_EQ(m.synchroniseWithMaster(0, true), 0u);
    EXPECT_THAT(net_.sentTasks(), ElementsAre("m-vortaned-host: cluster last-modified",
                                              "m-vortaned-host: cluster notify n1-vortaned-host"));
    EXPECT_TRUE(net_.localTasks().empty());

    net_.sent.clear();
    net_.answers["m-vortaned-host"] = {"0xbb8"};
    EXPECT_EQ(m.synchroniseWithMaster(0, true), 0u);
    EXPECT_THAT(net_.sentTasks(), ElementsAre("m-vortaned-host: cluster last-modified"));
    EXPECT_THAT(net_.localTasks(), ElementsAre("server sync m-vortaned-host", "server restart"));
    EXPECT_EQ(m.configVersion(), 3000u);
    EXPECT_THAT(slurp(config_), HasSubstr("config-version = 3000\n"));

    // A failed copy keeps the version and does not restart.
    net_.local.clear();
    net_.localStatus = 0x38983195;
    EXPECT_EQ(m.synchroniseWithMaster(4000, false), QNFAD0438E);
    EXPECT_EQ(m.configVersion(), 3000u);
    EXPECT_THAT(net_.localTasks(), ElementsAre("server sync m-vortaned-host"));
    // An answer that is no version.
    net_.answers["m-vortaned-host"] = {"QNFAD0447E   The server is not fully initialized."};
    EXPECT_NE(m.synchroniseWithMaster(0, true), 0u);
    EXPECT_TRUE(logged(QNFAD0436E));
}

}  // namespace
