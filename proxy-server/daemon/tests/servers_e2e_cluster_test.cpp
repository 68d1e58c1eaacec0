// A cluster of three vortaned servers: the master M and the members N1 and
// N2. Members copy M at start-up when their configuration version is older,
// "cluster restart" on M restarts the members (all at once or one after the
// other) and then M, and a member that does not come back is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "servers_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Cluster : public servers_e2e::ServersTest {
protected:
    void master(servers_e2e::Server& s, int wait) {
        s.instance.setStanza("cluster", {"is-master = yes", "max-wait-time = " + std::to_string(wait)});
    }
    void member(servers_e2e::Server& s, const servers_e2e::Server& m, const std::string& version) {
        std::vector<std::string> lines{"is-master = no", "master-name = " + m.name, "max-wait-time = 30"};
        if (!version.empty()) lines.push_back("config-version = " + version);
        s.instance.setStanza("cluster", lines);
    }
    // M's version as "cluster last-modified" gives it.
    unsigned long version(const servers_e2e::Server& m) {
        const admin_e2e::Task t = line(m, "cluster last-modified");
        EXPECT_EQ(t.errcode, "0x0") << t.describe();
        EXPECT_EQ(t.answer.rfind("0x", 0), 0u) << t.answer;
        return std::strtoul(t.answer.c_str(), nullptr, 16);
    }
    // Makes M's configuration newer than every member's copy.
    void touchMaster(const servers_e2e::Server& m, unsigned long newer) {
        const std::string file = m.instance.home() + "/jct/" + jct_e2e::junctionFileName("/fromm");
        utimbuf t{static_cast<time_t>(newer), static_cast<time_t>(newer)};
        ASSERT_EQ(utime(file.c_str(), &t), 0);
    }
    std::string log(const servers_e2e::Server& s) const {
        return s.instance.foregroundErr() + daemon_test::read_file(s.instance.serverLog());
    }
};

TEST_F(Cluster, MembersFollowTheMasterAndTheClusterRestarts) {
    servers_e2e::Server& m = addServer("m");
    servers_e2e::Server& n1 = addServer("n1");
    servers_e2e::Server& n2 = addServer("n2");
    jct_e2e::Backend& backend = addBackend("from-m");
    jct_e2e::addJunction(m.instance, "/fromm", jct_e2e::junctionXml("/fromm", "tcp", {jct_e2e::server(1, backend.port())}));
    master(m, 60);
    ASSERT_TRUE(start(m)) << m.instance.foregroundErr();

    admin_e2e::Task t = line(m, "cluster restart -status");
    EXPECT_EQ(t.answer, "QNFAD0444I   The cluster has been restarted.") << t.describe();
    t = line(m, "cluster restart -ripple -status");
    EXPECT_EQ(t.errcode, "0x0");
    EXPECT_EQ(t.answer, "QNFAD0446E   Both the '-ripple' and '-status' options cannot be specified at the same time.");
    const unsigned long v = version(m);
    ASSERT_GT(v, 0u);

    // N2 is in step already: it only notifies, keeps its process and its
    // own junctions.
    member(n2, m, std::to_string(v));
    ASSERT_TRUE(start(n2)) << n2.instance.foregroundErr();
    ASSERT_TRUE(notifiedMaster(n2)) << log(n2);
    EXPECT_EQ(get(n2, "/fromm/x").second, "");
    // The cluster commands exist on the master only.
    t = line(n2, "cluster restart");
    EXPECT_EQ(t.exit, 1);
    EXPECT_THAT(t.err, HasSubstr("knows no such task"));

    // N1 has an older version (none yet): it copies M, stores M's version
    // (with its comment, once) and restarts.
    member(n1, m, "");
    ASSERT_TRUE(start(n1, false));
    const pid_t firstN1 = n1.pid;
    ASSERT_TRUE(restartedFrom(n1, firstN1)) << log(n1);
    EXPECT_EQ(daemon_test::Instance::wait_child(firstN1), 0);
    // Restarted in step, it notifies the master.
    ASSERT_TRUE(notifiedMaster(n1)) << log(n1);
    EXPECT_EQ(get(n1, "/fromm/x"), (std::pair<int, std::string>{200, "from-m"}));
    const auto clusterStanza = [](const servers_e2e::Server& s) {
        const std::string config = daemon_test::read_file(s.instance.configFile());
        return config.substr(config.find("[cluster]"));
    };
    EXPECT_EQ(clusterStanza(n1), "[cluster]\nis-master = no\nmaster-name = " + m.name +
                                     "\nmax-wait-time = 30\n"
                                     "# The current configuration version.  This value should NOT be modified.\n"
                                     "config-version = " + std::to_string(v) + "\n");
    EXPECT_TRUE(daemon_test::alive(n2.pid));

    // A cluster restart after M changed: both members copy M and restart,
    // then M restarts.
    touchMaster(m, v + 10);
    const pid_t oldM = m.pid, oldN1 = n1.pid, oldN2 = n2.pid;
    t = line(m, "cluster restart");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0428I   The request to restart the cluster has been submitted.");
    // While the restart runs, its status says so and a second one is
    // refused. On a slow machine the members may be done already and the
    // master, restarting itself, out of the server list for a moment: then
    // there is nobody to ask.
    const auto masterAway = [](const admin_e2e::Task& task) {
        return task.err.find("is not in the server list") != std::string::npos;
    };
    t = line(m, "cluster restart -status");
    if (!masterAway(t)) {
        EXPECT_EQ(t.answer, "QNFAD0443I   The cluster is in the process of being restarted.") << t.describe();
    }
    t = line(m, "cluster restart");
    if (!masterAway(t)) {
        EXPECT_EQ(t.errcode, "0x389831b9") << t.describe();
    }
    ASSERT_TRUE(restartedFrom(n1, oldN1)) << log(n1);
    ASSERT_TRUE(restartedFrom(n2, oldN2)) << log(n2);
    ASSERT_TRUE(restartedFrom(m, oldM)) << log(m);
    EXPECT_EQ(daemon_test::Instance::wait_child(oldM), 0);
    EXPECT_EQ(get(n2, "/fromm/x").second, "from-m");
    for (const servers_e2e::Server* s : {&n1, &n2})
        EXPECT_THAT(clusterStanza(*s), HasSubstr("config-version = " + std::to_string(v + 10) + "\n"));
    const std::string n1Cluster = clusterStanza(n1);
    EXPECT_EQ(n1Cluster.find("# The current configuration"), n1Cluster.rfind("# The current configuration"));
    EXPECT_THAT(log(m), Not(HasSubstr("QNFAD0442E")));

    // One after the other.
    touchMaster(m, v + 20);
    const pid_t rippleM = m.pid, rippleN1 = n1.pid, rippleN2 = n2.pid;
    t = line(m, "cluster restart -ripple");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    ASSERT_TRUE(restartedFrom(n1, rippleN1)) << log(n1);
    ASSERT_TRUE(restartedFrom(n2, rippleN2)) << log(n2);
    ASSERT_TRUE(restartedFrom(m, rippleM)) << log(m);
    t = line(m, "cluster restart -status");
    EXPECT_EQ(t.answer, "QNFAD0444I   The cluster has been restarted.");
    for (const servers_e2e::Server* s : {&m, &n1, &n2}) {
        EXPECT_THAT(log(*s), Not(HasSubstr(syncPassword())));
        EXPECT_THAT(log(*s), Not(HasSubstr(servers_e2e::kPassPhrase)));
    }
}

TEST_F(Cluster, AMemberThatNeverComesBackIsReportedAndTheMasterGoesOn) {
    servers_e2e::Server& m = addServer("m");
    servers_e2e::Server& n1 = addServer("n1");
    jct_e2e::Backend& backend = addBackend("from-m");
    jct_e2e::addJunction(m.instance, "/fromm", jct_e2e::junctionXml("/fromm", "tcp", {jct_e2e::server(1, backend.port())}));
    master(m, 2);
    ASSERT_TRUE(start(m)) << m.instance.foregroundErr();
    const unsigned long v = version(m);
    member(n1, m, std::to_string(v));
    // N1 cannot restart: its installation lacks the start script.
    ASSERT_TRUE(start(n1)) << n1.instance.foregroundErr();
    ASSERT_TRUE(notifiedMaster(n1)) << log(n1);
    std::filesystem::remove(n1.instance.home() + "/bin/kvweb_start");
    touchMaster(m, v + 10);
    const pid_t oldM = m.pid;
    const admin_e2e::Task t = line(m, "cluster restart");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    ASSERT_TRUE(restartedFrom(m, oldM)) << log(m);
    const std::string reported =
        "QNFAD0442E   The server, " + n1.name + ", failed to restart within a reasonable period of time.";
    EXPECT_TRUE(daemon_test::eventually([&] { return log(m).find(reported) != std::string::npos; }))
        << log(m) << "n1: " << log(n1);
    // N1 copied M and stays up as it was.
    EXPECT_TRUE(daemon_test::alive(n1.pid));
    EXPECT_EQ(get(n1, "/fromm/x").second, "from-m");
}

// A cluster stanza that lacks what its role needs stops the start, naming
// the item.
TEST_F(Cluster, AnIncompleteClusterStanzaStopsTheStart) {
    const struct {
        std::vector<std::string> stanza;
        const char* missing;
    } cases[] = {{{"is-master = yes"}, "(cluster, max-wait-time)"},
                 {{"is-master = no", "max-wait-time = 5"}, "(cluster, master-name)"}};
    for (const auto& c : cases) {
        servers_e2e::Server& s = addServer("bad" + std::to_string(servers_.size()));
        s.instance.setStanza("cluster", c.stanza);
        ASSERT_FALSE(start(s)) << c.missing;
        EXPECT_NE(daemon_test::Instance::wait_child(s.pid), 0);
        EXPECT_THAT(s.instance.foregroundErr(), HasSubstr("QNFYT0156E   Configuration item missing " +
                                                          std::string(c.missing)));
    }
}

}  // namespace
