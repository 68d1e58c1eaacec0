// A kvsarnikd instance for one test: a private installation root with the
// daemon's directories, a kvsarnik.conf written by the test, a policy store
// made with policyctl where the authorization runtime looks for it, and the
// program run as a child process with its output in files of the test.
#ifndef KVSARNIKD_INSTANCE_H
#define KVSARNIKD_INSTANCE_H

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/ipc_file.h"
#include "kvtest/policyctl.h"
#include "../../../tests/support/zkntest/page_root.h"

extern char** environ;

namespace kvsarnikd_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string currentUser() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "root";
}

inline std::string currentGroup() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? std::to_string(pw->pw_gid) : "0";
}

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

class Instance {
public:
    Instance() {
        char pattern[] = "/tmp/kvsarnikd-XXXXXX";
        if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp";
        root = pattern;
        for (const char* d : {"/opt/kvsarnik/etc", "/var/kvsarnik/sm", "/var/kvsarnik/log", "/var/kvsarnik/db",
                              "/var/kvsarnik/audit", "/opt/Quellmark/etc", "/work"})
            std::filesystem::create_directories(root + d);
        // The daemon's own pages, which every virtual host's error pages need.
        if (!zkntest::installProjectPages(root)) ADD_FAILURE() << "the project's pages";
        ipc = kvtest::free_ipc_file(root + "/work/ipc");
        if (ipc.empty()) ADD_FAILURE() << "no file whose IPC keys are free";
        conf = root + "/opt/kvsarnik/etc/kvsarnik.conf";
        store = root + "/var/kvsarnik/db/kvsarnik.db";
        const std::string pw = root + "/work/admin.pw";
        std::ofstream(pw) << "Adm1n-pass-" << getpid() << "\n";
        chmod(pw.c_str(), 0600);
        storeMade = kvtest::policyctl(store, {"create", "--admin", "yt_admin", "--password-file", pw}) == 0;
    }
    ~Instance() {
        stop(SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    /* The configuration every test starts from, with extra [proxy-if]
     * lines; the [authentication-mechanisms] stanza comes last, so that
     * mechanisms can be appended. */
    std::string baseConf(const std::string& proxyIf = "") const {
        return "[kvweb-plugins]\nuser = " + daemonUser + "\ngroup = " + daemonGroup +
               "\nmax-cached-http-body = 2000\n"
               "[proxy-if]\nid = " + ipc + "\nnumber-of-workers = 4\nworker-size = 16000\n"
               "cleanup-interval = 30\nmax-session-lifetime = 60\n" + proxyIf +
               "[aznapi-configuration]\ncache-refresh-interval = 1\n"
               "[authentication-mechanisms]\n";
    }
    void writeConf(const std::string& text) const { std::ofstream(conf) << text; }

    std::vector<std::string> env() const {
        std::vector<std::string> e = {"KV_INSTALL_ROOT=" + root, "KV_AUDIT_DIR=" + auditDir()};
        if (const char* nls = getenv("KV_TEST_NLS_DIR"))
            e.push_back(std::string("NLSPATH=") + nls + "/%L/%N:" + nls + "/C/%N");
        return e;
    }

    /* Starts the program; its output goes to out.N and err.N of the test. */
    pid_t start(const std::vector<std::string>& args) {
        const int n = ++runs_;
        lastOut_ = root + "/work/out." + std::to_string(n);
        lastErr_ = root + "/work/err." + std::to_string(n);
        std::vector<std::string> argv = {KVSARNIKD};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = env();
        for (char** e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "KV_INSTALL_ROOT=", 16) != 0 && strncmp(*e, "NLSPATH=", 8) != 0 &&
                strncmp(*e, "KV_AUDIT_DIR=", 13) != 0)
                environment.push_back(*e);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(lastOut_.c_str(), "w", stdout) || !freopen(lastErr_.c_str(), "w", stderr)) _exit(126);
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            for (auto& s : environment) e.push_back(s.data());
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        return pid;
    }
    /* Waits for the child; its exit code, or 100 + signal; -1 after the
     * bound (the child is then killed). */
    static int wait(pid_t pid, int seconds = 60) {
        int status = 0;
        for (int i = 0; i < seconds * 50; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    /* Runs the program to its end. */
    Outcome run(const std::vector<std::string>& args) {
        Outcome r;
        r.exitCode = wait(start(args));
        r.out = readFile(lastOut_);
        r.err = readFile(lastErr_);
        return r;
    }

    /* policyctl on the instance's store; its exit status. The store stays
     * the daemon's account's (policyctl replaces the files it changes). */
    int ctl(const std::vector<std::string>& args) const {
        const int status = kvtest::policyctl(store, args);
        if (owner_ >= 0)
            for (const auto& entry : std::filesystem::recursive_directory_iterator(store))
                if (lchown(entry.path().c_str(), static_cast<uid_t>(owner_), ownerGroup_) != 0)
                    ADD_FAILURE() << "chown " << entry.path();
        return status;
    }

    /* The daemon in the background, until stop. */
    void startDaemon(const std::vector<std::string>& args = {"-foreground"}) {
        daemon = start(args);
        daemonOut = lastOut_;
        daemonErr = lastErr_;
    }
    /* Asks "-status" until it says running (or the daemon ended). */
    bool waitRunning() {
        for (int i = 0; i < 600; ++i) {
            if (run({"-status"}).out == "2\n") return true;
            int status = 0;
            if (daemon > 0 && waitpid(daemon, &status, WNOHANG) == daemon) {
                daemon = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int stop(int sig = SIGTERM) {
        if (daemon <= 0) return -1;
        kill(daemon, sig);
        const int code = wait(daemon);
        daemon = -1;
        return code;
    }

    /* Where the daemon's audit sinks write ("<sink>.log"). */
    std::string auditDir() const { return root + "/var/kvsarnik/audit"; }
    std::string statusSocket() const { return root + "/var/kvsarnik/sm/kvsarnik.skt"; }
    std::string pidFile() const { return root + "/var/kvsarnik/log/kvsarnikd.pid"; }
    std::string messageLog() const { return root + "/var/kvsarnik/log/msg__kvsarnik.log"; }

    /* Lets another account run the daemon and read the configuration:
     * the daemon's directories become that account's, the rest readable. */
    void handOver(uid_t uid, gid_t gid, const std::string& user, const std::string& group) {
        daemonUser = user;
        daemonGroup = group;
        owner_ = static_cast<int>(uid);
        ownerGroup_ = gid;
        for (const char* d : {"", "/opt", "/opt/kvsarnik", "/opt/kvsarnik/etc", "/work", "/var", "/var/kvsarnik"})
            chmod((root + d).c_str(), 0755);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/var/kvsarnik")) {
            if (lchown(entry.path().c_str(), uid, gid) != 0) ADD_FAILURE() << "chown " << entry.path();
        }
        if (chown((root + "/var/kvsarnik").c_str(), uid, gid) != 0 || chown(ipc.c_str(), uid, gid) != 0)
            ADD_FAILURE() << "chown";
    }

    std::string root, ipc, conf, store;
    std::string daemonUser = currentUser();
    std::string daemonGroup = currentGroup();
    bool storeMade = false;
    pid_t daemon = -1;
    std::string daemonOut, daemonErr;

private:
    int owner_ = -1;
    gid_t ownerGroup_ = 0;
    int runs_ = 0;
    std::string lastOut_, lastErr_;
};

}  // namespace kvsarnikd_test

#endif
