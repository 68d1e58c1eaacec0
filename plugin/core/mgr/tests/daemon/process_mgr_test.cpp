#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zkn/zkn_process_mgr.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Polls a condition; a bound against hangs, never a measured duration.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

bool alive(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ProcessMgr : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zkn_pmgr_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (supervisor_ > 0) {
            kill(supervisor_, SIGKILL);
            waitpid(supervisor_, nullptr, 0);
        }
        (void)!system(("rm -rf " + dir_).c_str());
    }
    // Starts the supervisor with the child's shell script.
    void start(const std::string& script, int flags, int resetMillis) {
        const std::vector<std::string> args = {ZKN_TEST_SUPERVISOR, log(), "20", "50", "4",
                                               std::to_string(resetMillis), std::to_string(flags),
                                               dir_ + "/child.log", "/bin/sh", "-c", script};
        supervisor_ = fork();
        if (supervisor_ == 0) {
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(supervisor_, 0);
        ASSERT_TRUE(eventually([&] { return readFile(log()).find("monitoring") != std::string::npos; }))
            << readFile(log());
    }
    // The supervisor's exit status; a supervisor that does not end is
    // killed and reported.
    int stopSupervisor(int signal) {
        kill(supervisor_, signal);
        int status = 0;
        const bool ended = eventually([&] { return waitpid(supervisor_, &status, WNOHANG) == supervisor_; });
        if (!ended) {
            kill(supervisor_, SIGKILL);
            waitpid(supervisor_, &status, 0);
            ADD_FAILURE() << "the supervisor did not end on signal " << signal;
        }
        supervisor_ = -1;
        return status;
    }
    std::string log() const { return dir_ + "/manager.log"; }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    size_t starts() const { return countOf(readFile(path("starts")), "x"); }

    std::string dir_;
    pid_t supervisor_ = -1;
};

TEST_F(ProcessMgr, RestartsACrashingChildAndSlowsDown) {
    start("echo x >> " + path("starts") + "; exit 1", ZKNProcessMgr::zkn_child_restart | ZKNProcessMgr::zkn_child_verbose,
          60000);
    ASSERT_TRUE(eventually([&] { return starts() >= 7; })) << starts();
    const int status = stopSupervisor(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = readFile(log());
    // The first four ends restart at once, every later one waits first.
    EXPECT_GE(countOf(text, "DVZIC0472W"), starts() - 5) << text;
    EXPECT_GE(countOf(text, "DVZIC0486I"), 6u) << text;
    EXPECT_GE(countOf(text, "DVZIC0455E"), 6u) << text;
    EXPECT_NE(text.find("monitor ended"), std::string::npos);
}

TEST_F(ProcessMgr, AChildThatRanLongEnoughResetsTheCounter) {
    start("echo x >> " + path("starts") + "; sleep 0.3; exit 1", ZKNProcessMgr::zkn_child_restart, 100);
    ASSERT_TRUE(eventually([&] { return starts() >= 7; })) << starts();
    stopSupervisor(SIGINT);
    EXPECT_EQ(countOf(readFile(log()), "DVZIC0472W"), 0u) << readFile(log());
}

TEST_F(ProcessMgr, SigtermLeavesTheChildSigintStopsIt) {
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string pidFile = path(signal == SIGTERM ? "term.pid" : "int.pid");
        start("echo $$ > " + pidFile + "; exec sleep 60", ZKNProcessMgr::zkn_child_restart, 60000);
        ASSERT_TRUE(eventually([&] { return !readFile(pidFile).empty(); }));
        const pid_t child = static_cast<pid_t>(std::stoi(readFile(pidFile)));
        ASSERT_TRUE(alive(child));
        const int status = stopSupervisor(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal;
        if (signal == SIGTERM) {
            EXPECT_TRUE(alive(child)) << "SIGTERM leaves the child running";
            kill(child, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return !alive(child); })) << "SIGINT stops the child";
        }
    }
}

// A stop asked for while the children are being started is kept.
TEST(ProcessMgrEarlyStop, AStopBeforeMonitoringIsKept) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ZKNProcessMgr manager;
        raise(SIGTERM);
        _exit(manager.monitorChildren() == 0 ? 0 : 1);
    }
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessMgrDeathTest, OnlyOnePerProcess) {
    EXPECT_DEATH(
        {
            ZKNProcessMgr first;
            ZKNProcessMgr second;
        },
        "theProcessMgr == NULL");
}

}  // namespace
