/* A private interface path for one test, a kvsarnik.conf written for it,
 * and the scripted test daemon and client harness started as processes. */
#ifndef ZKN_TEST_IPC_FIXTURE_H
#define ZKN_TEST_IPC_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/ipc_file.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"
#include "zkn/proxyif/zkn_worker_pool.h"

namespace zkntest {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class IPCFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zknipcXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = kvtest::free_ipc_file(dir + "/ipc");
        ASSERT_FALSE(path.empty()) << "no file whose IPC keys are free";
        conf = dir + "/kvsarnik.conf";
        writeConf();
    }

    void TearDown() override {
        stopDaemon(SIGTERM);
        ZKNWorkerPool::cleanupPool(path.c_str());
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    void writeConf(const std::string& extra = "") {
        std::ostringstream c;
        c << "[proxy-if]\nid = " << path << "\nnumber-of-workers = " << workers << "\nworker-size = " << workerSize
          << "\ncleanup-interval = " << cleanupInterval << "\nmax-session-lifetime = " << maxLifetime << "\n"
          << extra;
        write_file(conf, c.str());
    }

    ZKNProxyIFSettings settings() const {
        ZKNProxyIFSettings s;
        EXPECT_EQ(s.load(conf.c_str()), 0u);
        return s;
    }

    static pid_t spawn(const std::vector<std::string>& args, const std::string& out = "") {
        pid_t pid = fork();
        if (pid == 0) {
            // A group of its own: a test stops the daemon with SIGSTOP, and a
            // stopped process in a group that some exit leaves orphaned gets
            // SIGHUP from the kernel (and dies of it), as the test's group
            // is under a runner that starts each test in a session of its own.
            setpgid(0, 0);
            if (!out.empty()) {
                int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, 1);
            }
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    /* Starts the test daemon and waits until it serves (or has ended). */
    bool startDaemon(const std::string& script = "", const std::vector<std::string>& more = {}) {
        std::string scriptPath = dir + "/script";
        write_file(scriptPath, script);
        ready = dir + "/ready";
        unlink(ready.c_str());
        std::vector<std::string> args = {ZKN_TEST_DAEMON, "--conf", conf, "--script", scriptPath, "--counts",
                                         dir + "/counts", "--ready", ready};
        args.insert(args.end(), more.begin(), more.end());
        daemon = spawn(args);
        struct stat sb;
        for (int i = 0; i < 6000; ++i) {
            if (stat(ready.c_str(), &sb) == 0) return true;
            int status;
            if (waitpid(daemon, &status, WNOHANG) == daemon) {
                daemon = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /* "" while the daemon runs, else how it ended. */
    std::string daemonEnd() {
        if (daemon <= 0) return "not started";
        int status = 0;
        if (waitpid(daemon, &status, WNOHANG) != daemon) return "";
        daemon = -1;
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }

    int stopDaemon(int sig) {
        if (daemon <= 0) return -1;
        kill(daemon, sig);
        if (sig == SIGSTOP) return 0;
        int status = 0;
        waitpid(daemon, &status, 0);
        daemon = -1;
        return status;
    }

    /* Counts of the questions the daemon got, by message type. */
    std::vector<int> counts() const {
        std::vector<int> n(8, 0);
        std::istringstream in(slurp(dir + "/counts"));
        for (auto& v : n) in >> v;
        return n;
    }

    pid_t startClient(int threads, long count, int seconds, const std::string& report,
                      const std::string& start = "", const std::string& stop = "", long failures = 0) {
        std::vector<std::string> args = {ZKN_TEST_CLIENT, "--conf", conf, "--threads", std::to_string(threads),
                                         "--count", std::to_string(count), "--seconds", std::to_string(seconds),
                                         "--report", report};
        if (failures > 0) {
            args.push_back("--failures");
            args.push_back(std::to_string(failures));
        }
        if (!start.empty()) {
            args.push_back("--start");
            args.push_back(start);
        }
        if (!stop.empty()) {
            args.push_back("--stop");
            args.push_back(stop);
        }
        return spawn(args, report + ".out");
    }

    /* Waits for a process with a generous bound: a hang fails the test
     * instead of blocking the run. */
    static bool waitExit(pid_t pid, int seconds, int* status) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (waitpid(pid, status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
        return false;
    }

    std::string dir, path, conf, ready;
    pid_t daemon = -1;
    int workers = 4;
    int workerSize = 8192;
    int cleanupInterval = 60;
    int maxLifetime = 600;
};

}  // namespace zkntest

#endif
