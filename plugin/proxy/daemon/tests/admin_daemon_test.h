// The base of the administration tests of kvsarnikd: an instance whose
// protected hosts each have a branch of their own (the first one's document
// root is Apache's), the administration service's library in the
// installation's library directory, an ACL that lets the store's
// administrator (yt_admin) administer the first host only, and tasks sent
// with the real "policyctl server task" as the daemon's account, which owns
// the task socket.
#ifndef ADMIN_DAEMON_TEST_H
#define ADMIN_DAEMON_TEST_H

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "shipped_config.h"
#include "zkntest/module_libraries.h"

namespace kvsarnikd_test {

/* What policyctl printed. */
struct TaskAnswer {
    int exit = -1;
    std::string out, err;
    std::string errcode;  // the value of "kx-admin-errcode = ", "" without
    std::string answer;   // the text before the other values
    std::string describe() const { return "exit " + std::to_string(exit) + "\n" + out + err; }
};

/* A program run as the account of the instance's daemon (the test account
 * when the tests run as root): its exit status and output, kept in files
 * named by tag. */
inline Outcome runAsDaemonAccount(const Instance& instance, const std::vector<std::string>& argv,
                                  const std::string& tag) {
    const std::string out = instance.root + "/work/ctl.out." + tag;
    const std::string err = instance.root + "/work/ctl.err." + tag;
    const zkntest::TestAccount& account = zkntest::test_account();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0) _exit(126);
        if (account.root && (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
            _exit(125);
        std::vector<std::string> args = argv;
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> environment = instance.env();
        std::vector<char*> e2;
        for (auto& s : environment) e2.push_back(s.data());
        e2.push_back(nullptr);
        execve(a[0], a.data(), e2.data());
        _exit(127);
    }
    Outcome r;
    r.exitCode = Instance::wait(pid, 120);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

class AdminDaemonTest : public ApacheDaemonTest {
protected:
    static constexpr const char* kServer = "kvsarnik-test";

    struct Host {
        std::string name, id, branch;
    };

    /* The instance for the daemon's account, with the administration
     * service's library where the daemon loads it (unless withLibrary is
     * false) and the administrator's rights on the first host's branch. */
    void prepare(bool withLibrary = true) {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        if (withLibrary) {
            ASSERT_TRUE(zkntest::installModuleLibraries(instance.root));
        }
        const zkntest::TestAccount& account = zkntest::test_account();
        adminPasswordFile = instance.root + "/work/admin.pw";
        if (account.root) {
            ASSERT_EQ(chown(adminPasswordFile.c_str(), account.uid, account.gid), 0);
        }
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "branch-admin"},
                 {"acl", "set", "branch-admin", "group", "yt-admin", "TsrRl"},
                 {"acl", "set", "branch-admin", "any-other", "Tr"},
                 {"acl", "set", "branch-admin", "unauthenticated", "Tr"},
                 {"acl", "attach", "/KVSarnik/protected", "branch-admin"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
    }

    /* A user of the store with a password file the daemon's account reads. */
    std::string addUser(const std::string& name, const std::string& password) {
        const std::string file = instance.root + "/work/" + name + ".pw";
        write(file, password + "\n");
        EXPECT_EQ(instance.ctl({"user", "add", name, "--password-file", file}), 0) << name;
        return file;
    }

    void write(const std::string& path, const std::string& text, mode_t mode = 0600) const {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root && chown(path.c_str(), account.uid, account.gid) != 0) ADD_FAILURE() << "chown " << path;
    }

    /* The configuration: the hosts, each with the shipped module lists (a
     * login form and a session cookie); more [kvweb-plugins] lines; more
     * stanzas. */
    std::string configuration(const std::vector<Host>& hosts, const std::string& plugins = "",
                              const std::string& stanzas = "", const ShippedConfig& shipped = ShippedConfig(),
                              const std::string& firstHostLines = "") const {
        std::string text = "[kvweb-plugins]\nuser = " + instance.daemonUser + "\ngroup = " + instance.daemonGroup +
                           "\nmax-cached-http-body = 2000\nweb-server = apache\n";
        for (const Host& h : hosts) text += "virtual-host = " + h.name + "\n";
        text += plugins;
        text += "[proxy-if]\nid = " + instance.ipc +
                "\nnumber-of-workers = 8\nworker-size = 16000\ncleanup-interval = 1\nmax-session-lifetime = 60\n"
                "web-server-user = " + webUser + "\n";
        for (const Host& h : hosts)
            text += "[" + h.name + "]\nid = " + h.id + "\nprotocols = both\nbranch = " + h.branch + "\n" +
                    shipped.hostModuleLists() + (&h == &hosts.front() ? firstHostLines : "");
        text += "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
                "[error-pages]\ndefault = error.html\n"
                "[aznapi-configuration]\ncache-refresh-interval = 1\nazn-server-name = " + std::string(kServer) + "\n"
                "[authentication-mechanisms]\n"
                "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\nsession-timeout-granularity = 1\n" +
                shipped.moduleStanzas() + stanzas;
        return text;
    }
    static std::vector<Host> twoHosts() {
        return {{"protected", "protected-vh", "protected"}, {"second", "second-vh", "second"}};
    }
    /* The document root of the first host: Apache's. */
    std::string docRootStanza() const { return "[apache:/KVSarnik/protected]\ndoc-root = " + apache.docRoot() + "\n"; }

    void startDaemon() {
        instance.startDaemon();
        ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
    }

    /* A program run as the daemon's account; its exit status and output. */
    Outcome runAsDaemonUser(const std::vector<std::string>& argv) {
        return runAsDaemonAccount(instance, argv, std::to_string(++runs_));
    }
    static std::string policyctlPath() {
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        return std::string(binaries != nullptr ? binaries : ".") + "/platform/azn/policyctl/policyctl";
    }
    std::vector<std::string> serverCommand(const std::string& what, const std::string& user,
                                           const std::string& passwordFile) const {
        return {policyctlPath(), "--store", instance.store, "server", what, "--admin", user, "--password-file",
                passwordFile.empty() ? adminPasswordFile : passwordFile, kServer};
    }

    /* The task, one word per argument. */
    TaskAnswer task(const std::vector<std::string>& words, const std::string& user = "yt_admin",
                    const std::string& passwordFile = "") {
        std::vector<std::string> argv = serverCommand("task", user, passwordFile);
        argv.insert(argv.end(), words.begin(), words.end());
        return parse(runAsDaemonUser(argv));
    }
    /* The task as one text (policyctl hands a single word on as it is). */
    TaskAnswer line(const std::string& text) { return task({text}); }
    TaskAnswer taskList(const std::string& user = "yt_admin") {
        return parse(runAsDaemonUser(serverCommand("tasklist", user, "")));
    }
    /* The objects below a path (or the path itself), as policyctl prints
     * them: one line each. */
    Outcome objects(const std::string& path, bool listing = true, const std::string& user = "yt_admin",
                    const std::string& passwordFile = "") {
        std::vector<std::string> argv = serverCommand(listing ? "objects" : "object", user, passwordFile);
        argv.push_back(path);
        return runAsDaemonUser(argv);
    }

    static TaskAnswer parse(const Outcome& r) {
        TaskAnswer t;
        t.exit = r.exitCode;
        t.out = r.out;
        t.err = r.err;
        std::string text = r.out;
        const std::string marker = "kx-admin-errcode = ";
        const size_t at = text.rfind(marker);
        if (at != std::string::npos) {
            t.errcode = text.substr(at + marker.size());
            t.errcode = t.errcode.substr(0, t.errcode.find('\n'));
            text.erase(at);
        }
        const size_t other = text.find("kvsarnik-admin-service-");
        if (other != std::string::npos) text.erase(other);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        t.answer = text;
        return t;
    }

    std::string adminPasswordFile;

private:
    int runs_ = 0;
};

}  // namespace kvsarnikd_test

#endif
