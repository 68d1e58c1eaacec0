// kvsarnikmgrd, the process manager, as an installation runs it: its
// command line and configuration, a background start that returns once the
// daemon is started, a daemon killed and started again while Apache keeps
// its requests coming, the file-creation mask of what the daemon writes,
// and the two ways of stopping.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"

namespace kvsarnikd_test {
namespace {

// Runs kvsarnikmgrd as a child process against the instance and the Apache site of
// AdminDaemonTest. A test calls prepare and install first, then runManager, which waits for the
// process it started; a background start returns while the manager lives on. From then on the
// manager and its daemon are known through their pid files, which readPid reads and waitForDaemon
// and gone poll. manager_ holds the background manager's process id while TearDown still has to
// kill it, and goes back to -1 once a test has seen it end.
class Kvsarnikmgrd : public AdminDaemonTest {
protected:
    void TearDown() override {
        // A daemon the manager left running (SIGTERM) or started again.
        const pid_t daemon = daemonPid();
        // The manager goes before the daemon: a living manager would answer the daemon's death by
        // starting another, which would outlive the test.
        if (manager_ > 0) {
            kill(manager_, SIGKILL);
            Instance::wait(manager_, 10);
        }
        if (daemon > 0) kill(daemon, SIGKILL);
        AdminDaemonTest::TearDown();
    }

    std::string configPath() const { return instance.root + "/opt/kvsarnik/etc/kvsarnikmgr.conf"; }
    std::string managerLog() const { return instance.root + "/var/kvsarnik/log/kvsarnikmgr.log"; }
    std::string managerPidFile() const { return instance.root + "/var/kvsarnik/log/kvsarnikmgrd.pid"; }

    /* The installation: kvsarnikd in the program directory and the
     * manager's configuration (without the lines named). */
    void install(const std::string& without = "") {
        std::filesystem::create_directories(instance.root + "/opt/kvsarnik/bin");
        // create_symlink throws if the link exists, so a second install in the same test has to
        // remove it first.
        std::filesystem::create_symlink(KVSARNIKD, instance.root + "/opt/kvsarnik/bin/kvsarnikd");
        std::string text = "[kvsarnik]\nbinary = kvsarnikd\n[kvsarnikmgr]\nlog-file = kvsarnikmgr.log\nuser = " +
                           instance.daemonUser + "\ngroup = " + instance.daemonGroup + "\nstartup-timeout = 30\n";
        // The text must occur exactly as written above, line end included: find would otherwise
        // give npos and erase would throw. "user = NAME\n" takes out that one line and leaves the
        // stanza's others intact.
        if (!without.empty()) text.erase(text.find(without), without.size());
        std::ofstream(configPath()) << text;
    }

    /* The manager as root starts it (it changes to the daemon's account
     * itself); its exit status and output, or -1 while it runs. */
    Outcome runManager(const std::vector<std::string>& args) {
        Outcome r;
        const pid_t pid = spawnManager(args);
        // The bound is twice the startup-timeout of 30 seconds that install writes; a process
        // still running after it is killed and reported as -1.
        r.exitCode = Instance::wait(pid, 60);
        r.out = readFile(lastOut_);
        r.err = readFile(lastErr_);
        return r;
    }
    // Unlike Instance::start, passes on none of the test's own environment: the child gets
    // instance.env() and a fixed PATH. Exit code 126 means its output could not be redirected, 127
    // that execve failed.
    pid_t spawnManager(const std::vector<std::string>& args) {
        lastOut_ = instance.root + "/work/mgr.out." + std::to_string(++runs_);
        // Uses the number already raised in the line above, so both files of a run share it.
        lastErr_ = instance.root + "/work/mgr.err." + std::to_string(runs_);
        // Output still buffered at the fork would be copied into the child and written a second
        // time when freopen closes its streams.
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(lastOut_.c_str(), "w", stdout) || !freopen(lastErr_.c_str(), "w", stderr)) _exit(126);
            std::vector<std::string> argv{KVSARNIKMGRD};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            std::vector<std::string> environment = instance.env();
            environment.push_back("PATH=/usr/bin:/bin");
            std::vector<char*> e;
            for (auto& s : environment) e.push_back(s.data());
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        return pid;
    }
    // Gives -1 for a missing or empty file, since readFile returns an empty string for both; stol
    // stops at the newline after the number, but throws on text that does not begin with one.
    pid_t readPid(const std::string& file) const {
        const std::string text = readFile(file);
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }
    pid_t daemonPid() const { return readPid(instance.pidFile()); }
    /* Waits until the daemon runs with a process id other than `not`. */
    pid_t waitForDaemon(pid_t not_ = -1) {
        for (int i = 0; i < 600; ++i) {
            const pid_t pid = daemonPid();
            // A daemon ended by SIGKILL leaves its pid file behind, so the number in it proves
            // nothing alone. It must differ from the old one, belong to a living process, and the
            // daemon must report state 2. The 600 rounds pause for 30 seconds in total, plus the
            // time the status queries take.
            if (pid > 0 && pid != not_ && kill(pid, 0) == 0 && instance.run({"-status"}).out == "2\n") return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    bool gone(pid_t pid, int seconds = 20) {
        for (int i = 0; i < seconds * 20; ++i) {
            // Signal 0 delivers nothing and just tests for the process. One that has ended but is
            // not yet reaped still counts as there.
            if (kill(pid, 0) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    pid_t manager_ = -1;

private:
    std::string lastOut_, lastErr_;
    int runs_ = 0;
};

TEST_F(Kvsarnikmgrd, CommandLineAndConfiguration) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    install();
    const Outcome usage = runManager({"-bogus"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_EQ(usage.out, "DVZIC0028I   Usage:\n    kvsarnikmgrd [-foreground] [-status] [-version]\n");
    EXPECT_EQ(usage.err, "");
    // Nothing runs: "0", and the status client's failure in the exit code.
    const Outcome status = runManager({"-status"});
    EXPECT_EQ(status.out, "0\n");
    EXPECT_EQ(status.exitCode, 0x36);
    const Outcome version = runManager({"-version"});
    EXPECT_EQ(version.exitCode, 0);
    // Position 0 means the output begins with this text; what follows the parenthesis is left
    // open.
    EXPECT_EQ(version.out.find("Kvsarnik Web Plug-in 7.0.0\n\nkvsarnikmgrd 7.0.0.0 ("), 0u) << version.out;

    std::filesystem::remove(instance.root + "/opt/kvsarnik/bin/kvsarnikd");
    install("user = " + instance.daemonUser + "\n");
    const Outcome missing = runManager({"-foreground"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE((missing.out + missing.err).find("DVZIC0211E   The kvsarnikmgr stanza of " + configPath() +
                                               " requires specification of the user configuration parameter."),
              std::string::npos)
        << missing.out << missing.err;
}

TEST_F(Kvsarnikmgrd, StartsTheDaemonAgainWhenItDiesAndStops) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    install();
    ASSERT_EQ(instance.ctl({"acl", "create", "open-page"}), 0);
    // The curl requests below carry no login, so this entry is what lets them read the page.
    ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "any-other", "Tr"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/open", "open-page"}), 0);
    instance.writeConf(configuration({{"protected", "protected-vh", "protected"}}));
    const int port = addProtectedHost();
    // The same file that baseConf gives the daemon as its [proxy-if] id.
    apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
    apache.addDocument("open/index.html", "open page\n");

    // In the background: the invoking process returns 0 once the daemon is
    // started.
    const Outcome started = runManager({});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err << readFile(managerLog());
    // The process started above has already exited, so the manager's own id has to come from its
    // pid file.
    manager_ = readPid(managerPidFile());
    ASSERT_GT(manager_, 0) << readFile(managerLog());
    const pid_t first = waitForDaemon();
    ASSERT_GT(first, 0) << readFile(managerLog());
    EXPECT_EQ(runManager({"-status"}).out, "2\n");
    std::string why;
    ASSERT_TRUE(apache.start(&why)) << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/open/index.html";
    EXPECT_EQ(zkntest::curl({url}, instance.root).body, "open page\n");

    // What the daemon creates under the manager's mask 027.
    for (const std::string& file : {instance.pidFile(), managerLog()}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        // No write for the group and nothing for others: 0640 & 027 is 0 and passes, 0644 & 027 is
        // 04 and fails.
        EXPECT_EQ(st.st_mode & 027, 0u) << file << " mode " << std::oct << (st.st_mode & 0777);
    }

    kill(first, SIGKILL);
    const pid_t second = waitForDaemon(first);
    ASSERT_GT(second, 0) << readFile(managerLog());
    EXPECT_NE(readFile(managerLog()).find("DVZIC0486I   The process manager is re-starting " + instance.root +
                                          "/opt/kvsarnik/bin/kvsarnikd."),
              std::string::npos)
        << readFile(managerLog());
    zkntest::HttpResult again;
    // Apache was not restarted, so its first requests to the new daemon may fail; up to 100 tries,
    // 100 ms apart, are allowed before the check below.
    for (int i = 0; i < 100 && again.body != "open page\n"; ++i) {
        again = zkntest::curl({url}, instance.root);
        if (again.body != "open page\n") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again.body, "open page\n") << again.status << readFile(apache.errorLog());

    // SIGTERM: the manager goes, the daemon stays.
    kill(manager_, SIGTERM);
    EXPECT_TRUE(gone(manager_));
    manager_ = -1;
    EXPECT_EQ(kill(second, 0), 0);
    // The manager reports its own state here, "0" although the daemon still serves pages.
    EXPECT_EQ(runManager({"-status"}).out, "0\n");
    EXPECT_EQ(zkntest::curl({url}, instance.root).body, "open page\n");
    // The daemon left over holds the lock, and a second one beside it would fail to start, so it
    // has to be gone before the next manager runs.
    kill(second, SIGTERM);
    ASSERT_TRUE(gone(second));

    // SIGINT: both go.
    ASSERT_EQ(runManager({}).exitCode, 0) << readFile(managerLog());
    manager_ = readPid(managerPidFile());
    // Passing the old id keeps a leftover pid file from being taken for the new daemon.
    const pid_t third = waitForDaemon(second);
    ASSERT_GT(third, 0);
    kill(manager_, SIGINT);
    EXPECT_TRUE(gone(manager_));
    EXPECT_TRUE(gone(third));
    manager_ = -1;
    EXPECT_NE(readFile(managerLog()).find("DVZIC0484I   The process manager has stopped."), std::string::npos);
}

}  // namespace
}  // namespace kvsarnikd_test
