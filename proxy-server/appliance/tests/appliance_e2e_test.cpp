// The appliance module in a running vortaned: flow data counted per
// junction and user-agent class (read back with sqlite3), and, started
// without "-foreground", the supervisor: a crashed child leaves its crash
// record and is started again, the children's output reaches the event log
// in messages, a stop of the supervisor ends both, and the supervisor ends
// with its child's status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../daemon/tests/jct_e2e_support.h"
#include "appliance/tarnel_crash.h"
#include "kvtest/sqlite_query.h"
#include "tarnel/tarnel_cmd.h"

namespace {

using kvtest::sqlite;

// The parent process of a process (0 when it is gone).
pid_t parent_of(pid_t pid) {
    const std::string stat = daemon_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    int ppid = 0;
    char state = 0;
    std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// The lines of a text that hold the needle.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The processes whose parent is the given one (with `ended`, also those
// that have ended and wait to be reaped).
std::vector<pid_t> children_of(pid_t parent, bool ended = false) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid > 0 && parent_of(pid) == parent && (ended || daemon_test::alive(pid))) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

class ApplianceE2e : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs sqlite3";
        const std::string adapter =
            daemon_test::env("KV_TEST_BINARY_DIR") + "/proxy-server/qpxstats/full/libqpxstats.so";
        if (!std::filesystem::exists(adapter)) GTEST_SKIP() << "needs the SQLite adapter";
        std::filesystem::create_directories(instance_.root() + "/opt/kvweb/lib");
        std::filesystem::copy_file(adapter, instance_.root() + "/opt/kvweb/lib/libqpxstats.so");
        sockets_ = instance_.home() + "/sockets";
        std::filesystem::create_directories(sockets_);
        chmod(sockets_.c_str(), 0700);
        events_ = instance_.home() + "/log/events.log";
        instance_.set("server", "request-module-library", KV_APPLMOD_PATH);
        instance_.set("server", "command-socket-directory", sockets_);
        instance_.set("server", "appliance-restart-delay", "1");
        instance_.set("logging", "server-log-cfg", "file path=" + events_ + ",flush=0");
        app_ = &addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, app_->port())}));
    }
    void TearDown() override {
        if (supervisor_ > 0 && daemon_test::alive(supervisor_)) {
            kill(supervisor_, SIGKILL);
            waitpid(supervisor_, nullptr, 0);
        }
        for (pid_t child : children_) {
            if (daemon_test::alive(child)) kill(child, SIGKILL);
        }
        JunctionTest::TearDown();
    }

    // Starts vortaned in the background: the launcher ends once the
    // supervisor is on its own; this process adopts it (a subreaper), so its
    // exit status can be read.
    bool startSupervised() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        instance_.prepare();
        for (const char* who : {"unauthenticated", "any-other"}) {
            instance_.policy({"acl", "set", "default-vortane", who, "Trxm"});
        }
        const daemon_test::RunResult launcher = instance_.run({});
        EXPECT_EQ(launcher.status, 0) << launcher.err;
        const bool served = jct_e2e::eventually([&] {
            const pid_t child = instance_.pidFromFile();
            return child > 0 && daemon_test::alive(child) && instance_.accepts();
        });
        if (!served) return false;
        const pid_t child = instance_.pidFromFile();
        children_.push_back(child);
        supervisor_ = parent_of(child);
        return supervisor_ == getpid() ? false : supervisor_ > 0;
    }

    int waitSupervisor() {
        int status = 0;
        while (waitpid(supervisor_, &status, 0) < 0 && errno == EINTR) {
        }
        supervisor_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string events() const { return daemon_test::read_file(events_); }
    bool eventEventually(const std::string& text) const {
        return jct_e2e::eventually([&] { return events().find(text) != std::string::npos; });
    }

    std::string sockets_;
    std::string events_;
    jct_e2e::Backend* app_ = nullptr;
    pid_t supervisor_ = 0;
    std::vector<pid_t> children_;
};

TEST_F(ApplianceE2e, FlowDataCountsRequestsPerJunctionAndUserAgentClass) {
    const std::string db = instance_.home() + "/log/flow.db";
    instance_.setStanza("flow-data", {"flow-data-enabled = yes", "flow-data-db-path = " + db,
                                      "flow-data-db-interval = 3600", "flow-data-queue-interval = 1"});
    instance_.setStanza("user-agents", {"browser = *mozilla*", "tool = curl*", "other = *"});
    ASSERT_TRUE(startDaemon()) << log();
    // In the foreground the module runs inside the one server process, which
    // keeps its memory map for a crash record.
    EXPECT_TRUE(children_of(daemon_).empty());
    EXPECT_TRUE(std::filesystem::exists(instance_.root() + "/var/support/map_vortaned-default." +
                                        std::to_string(daemon_)));

    jct_e2e::Client client(port());
    const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "mozilla/4.0", "curl/8.1.2", nullptr};
    for (const char* agent : agents) {
        const std::string header = agent != nullptr ? std::string("User-Agent: ") + agent + "\r\n" : "";
        ASSERT_EQ(client.get("/app/page", header).status, 200) << log();
    }
    TarnelCmdSetDirectory(sockets_.c_str());
    TarnelCmdContext_t me{};
    ASSERT_EQ(TarnelCmdInitEx("appliance-test", 0, &me), 0);
    const std::string sql = "SELECT junction, user_agent, count FROM flow_data ORDER BY user_agent";
    const bool counted = jct_e2e::eventually([&] {
        const uint32_t now = 1;
        TarnelCmdSendEx(&me, &now, sizeof now, "vortaned-default-flowdata");
        return sqlite(db, sql) == "/app|browser|2\n/app|other|1\n/app|tool|1\n" &&
               sqlite(db, "SELECT junction, count FROM rsp_times") == "/app|4.0\n";
    });
    EXPECT_TRUE(counted) << sqlite(db, sql) << sqlite(db, "SELECT * FROM rsp_times") << log();
    TarnelCmdFiniEx(&me);
    TarnelCmdSetDirectory(nullptr);
}

TEST_F(ApplianceE2e, ACrashedChildLeavesItsRecordAndIsStartedAgain) {
    ASSERT_TRUE(startSupervised()) << events();
    const pid_t first = children_.front();
    // The children's messages reach the event log, a message's lines in one event.
    // (A message is written once the next one starts, or after 10 idle seconds.)
    EXPECT_TRUE(eventEventually("Open HTTP/HTTPS sockets")) << events();
    for (const std::string& line : lines_with(events(), "Open HTTP/HTTPS sockets")) {
        EXPECT_NE(line.find(" 0x"), std::string::npos) << line;
        EXPECT_NE(line.find(" -- "), std::string::npos) << line;
    }

    ASSERT_EQ(kill(first, SIGSEGV), 0);
    const std::string support = instance_.root() + "/var/support";
    const std::string crash = support + "/crash_vortaned-default." + std::to_string(first);
    EXPECT_TRUE(jct_e2e::eventually([&] { return std::filesystem::exists(crash); })) << events();
    EXPECT_TRUE(std::filesystem::exists(support + "/crashmap_vortaned-default." + std::to_string(first)));
    EXPECT_TRUE(jct_e2e::eventually([&] { return !daemon_test::alive(first); }));
    siginfo_t info{};
    const char* reason = nullptr;
    void* addresses[20];
    unsigned long addressCount = 20;
    unsigned long registers[23];
    unsigned long registerCount = 23;
    ASSERT_EQ(TarnelCrashInfo(crash.c_str(), &info, &reason, addresses, &addressCount, registers, &registerCount), 0);
    EXPECT_EQ(info.si_signo, SIGSEGV);
    EXPECT_STREQ(reason, "kill, sigsend, raise");
    EXPECT_EQ(registerCount, 23u);

    // A new child, after the (shortened) delay for a quick crash.
    const bool restarted = jct_e2e::eventually([&] {
        const pid_t now = instance_.pidFromFile();
        return now > 0 && now != first && daemon_test::alive(now) && instance_.accepts();
    });
    ASSERT_TRUE(restarted) << events();
    const pid_t second = instance_.pidFromFile();
    children_.push_back(second);
    EXPECT_EQ(parent_of(second), supervisor_);
    EXPECT_TRUE(eventEventually("QNFAD1056E")) << events();
    const std::vector<std::string> ended = lines_with(events(), "QNFAD1056E");
    ASSERT_FALSE(ended.empty());
    EXPECT_NE(ended.front().find(std::to_string(first)), std::string::npos) << ended.front();
    EXPECT_TRUE(eventEventually("Stack trace:")) << events();

    // A stop of the supervisor ends both.
    ASSERT_EQ(kill(supervisor_, SIGTERM), 0);
    EXPECT_EQ(waitSupervisor(), 0);
    EXPECT_TRUE(jct_e2e::eventually([&] { return !daemon_test::alive(second); }));
}

TEST_F(ApplianceE2e, TheSupervisorEndsWithItsChildsStatus) {
    ASSERT_TRUE(startSupervised()) << events();
    // A child ended by SIGKILL: 128 + 9 (the raw wait status would give 9).
    ASSERT_EQ(kill(children_.front(), SIGKILL), 0);
    EXPECT_EQ(waitSupervisor(), 128 + SIGKILL);
}

TEST_F(ApplianceE2e, AChildThatCannotStartEndsTheSupervisorWithItsExitStatus) {
    // The server's port is taken (bound beside the test's hold of it): the
    // child's start fails with status 1.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    instance_.prepare();
    const daemon_test::RunResult launcher = instance_.run({});
    EXPECT_EQ(launcher.status, 0) << launcher.err;
    // The supervisor is this process's only adopted vortaned; it may have
    // ended already (its child's start fails at once) and wait to be reaped.
    ASSERT_TRUE(jct_e2e::eventually([&] {
        for (pid_t pid : children_of(getpid(), true)) {
            if (daemon_test::read_file("/proc/" + std::to_string(pid) + "/comm").rfind("vortaned", 0) == 0) {
                supervisor_ = pid;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(waitSupervisor(), 1) << events();
    close(fd);
}

}  // namespace
