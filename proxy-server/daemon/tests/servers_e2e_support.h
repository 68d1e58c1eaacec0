// Support for the tests that run several vortaned servers side by side:
// each server has its own installation root, instance, configuration and
// junction database, all share one policy store (whose server list names
// them), and tasks go through the real "policyctl server task". The
// installation's bin directory holds the built vortaned and the shipped
// kvweb_start, so that "server restart" really starts a new process.
#ifndef KX_DAEMON_TESTS_SERVERS_E2E_SUPPORT_H
#define KX_DAEMON_TESTS_SERVERS_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin_e2e_support.h"
#include "jct_e2e_support.h"
#include "ytadmin.h"

namespace servers_e2e {

// The administrator the servers log in as to one another ([aznapi-
// configuration] kv-user-name with its password as the protected value
// bind-pwd of [bexa-registry]).
constexpr const char* kSyncUser = "sync-admin";
constexpr const char* kPassPhrase = "Cluster-wide-pass-phrase-01";

inline void setSecret(const std::string& config, const char* stanza, const char* key, const std::string& value) {
    ytadmin_context* ctx = nullptr;
    ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
    ytadmin_cfg_setvalue(ctx, config.c_str(), stanza, key, value.c_str(), nullptr);
    ytadmin_context_delete(ctx, nullptr);
    ytadmin_free(ctx);
}

struct Server {
    std::string name;
    daemon_test::Instance instance;
    // The server's port stays reserved for the whole test (the server binds
    // it beside the hold): back ends started meanwhile, here and in parallel
    // tests, must not take it, nor take it while a restart has it free.
    jct_e2e::PortHold port;
    pid_t pid = 0;  // the process the test started, or the one it found after a restart
    std::string pidFileText() const { return daemon_test::read_file(instance.pidFile()); }
};

class ServersTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        // Names unique to this run: the servers' intermediate files in /tmp
        // carry them.
        id_ = std::to_string(getpid()) + "x" + std::to_string(daemon_test::free_port());
        char pattern[] = "/tmp/servers_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        shared_ = pattern;
        chmod(shared_.c_str(), 0755);
        store_ = shared_ + "/policy";
        scratch_ = shared_ + "/scratch";
        std::filesystem::create_directories(scratch_);
        const std::string pw = shared_ + "/admin.pw";
        daemon_test::write_file(pw, "Adm1n-" + std::to_string(getpid()) + "\n");
        chmod(pw.c_str(), 0600);
        adminPasswordFile_ = pw;
        ASSERT_EQ(policy({"create", "--admin", "yt_admin", "--password-file", pw}).status, 0);
        const std::string syncPw = shared_ + "/sync.pw";
        daemon_test::write_file(syncPw, syncPassword() + "\n");
        chmod(syncPw.c_str(), 0600);
        ASSERT_EQ(policy({"user", "add", kSyncUser, "--password-file", syncPw}).status, 0);
        ASSERT_EQ(policy({"group", "member", "yt-admin", kSyncUser}).status, 0);
        for (const char* who : {"unauthenticated", "any-other"})
            ASSERT_EQ(policy({"acl", "set", "default-vortane", who, "Trxm"}).status, 0);
    }
    void TearDown() override {
        for (auto& b : backends_) b->stop();
        for (auto& s : servers_) stop(*s);
        servers_.clear();
        std::error_code ignored;
        if (!shared_.empty() && std::getenv("KV_TEST_KEEP") == nullptr) std::filesystem::remove_all(shared_, ignored);
    }

    std::string syncPassword() const { return "Sync-" + id_ + "-pw"; }
    std::string nameFor(const std::string& label) const { return label + "-vortaned-" + id_; }

    daemon_test::RunResult policy(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), "--store",
                                      store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return daemon_test::run_program(argv, {}, scratch_);
    }

    // A server of the shared store. Its server name is also its
    // authorization server name, the name the others reach it by.
    Server& addServer(const std::string& label) {
        servers_.push_back(std::make_unique<Server>());
        Server& s = *servers_.back();
        s.name = nameFor(label);
        daemon_test::Instance& in = s.instance;
        s.port.hold(in.port());
        in.set("server", "server-name", s.name);
        in.set("aznapi-configuration", "azn-server-name", s.name);
        in.set("aznapi-configuration", "kv-user-name", kSyncUser);
        in.set("aznapi-configuration", "db-file", store_);
        in.set("junction", "ping-time", "0");
        in.set("server", "worker-threads", "8");
        in.set("junction", "max-cached-persistent-connections", "16");
        // What travels in a configuration database: the junction settings
        // and a stanza of the test's own, never the server's identity or
        // its cluster settings.
        in.setStanza("cfg-db-cmd:entries", {"junction::junction-db = exclude", "junction::jmt-map = exclude",
                                            "junction = include", "shared-settings = include"});
        // The installation's programs: the built daemon and the shipped
        // start script.
        std::error_code ignored;
        std::filesystem::create_symlink(daemon_test::Instance::binary("proxy-server/vortaned"),
                                        in.home() + "/bin/vortaned", ignored);
        std::filesystem::copy_file(daemon_test::Instance::binary("bin/kvweb_start"), in.home() + "/bin/kvweb_start",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        return s;
    }

    // Writes the configuration and its secrets and starts the server in the
    // foreground; true once it serves.
    bool start(Server& s, bool waitReady = true, std::map<std::string, std::string> environment = {}) {
        s.instance.prepare();
        const std::string config = s.instance.configFile();
        setSecret(config, "bexa-registry", "bind-pwd", bindPassword_.empty() ? syncPassword() : bindPassword_);
        setSecret(config, "server", "cfgdb-pass-phrase", kPassPhrase);
        s.pid = s.instance.startForeground(std::move(environment));
        return !waitReady || s.instance.waitReady(s.pid);
    }

    // Stops whatever process the server runs as now.
    void stop(Server& s) {
        for (pid_t pid : {s.pid, s.instance.pidFromFile()}) {
            if (pid > 0 && daemon_test::alive(pid)) kill(pid, SIGTERM);
        }
        for (pid_t pid : {s.pid, s.instance.pidFromFile()}) {
            if (pid <= 0) continue;
            if (!daemon_test::eventually([&] { return !daemon_test::alive(pid); }, 30)) kill(pid, SIGKILL);
        }
        if (s.pid > 0) waitpid(s.pid, nullptr, WNOHANG);
    }

    // Waits until the server runs as a process other than `old` that
    // serves, and takes that process as the server's (bounded).
    bool restartedFrom(Server& s, pid_t old, int seconds = 90) {
        const bool ok = daemon_test::eventually(
            [&] {
                const pid_t now = s.instance.pidFromFile();
                return now > 0 && now != old && daemon_test::alive(now) && s.instance.accepts();
            },
            seconds);
        if (ok) {
            s.pid = s.instance.pidFromFile();
            s.instance.track(s.pid);
        }
        return ok;
    }

    // A cluster member in step with its master logs so (QNFAD0437I), then
    // tells the master, and only once the master has the notice is it
    // ready ("Server ready"): a cluster restart asked before the notice
    // has arrived would take it for the member's return. Waits until the
    // member has been ready after such a notice `times` times.
    bool notifiedMaster(const Server& s, size_t times = 1) const {
        return daemon_test::eventually([&] {
            const std::string text = s.instance.foregroundErr() + daemon_test::read_file(s.instance.serverLog());
            size_t found = 0;
            for (size_t at = text.find("QNFAD0437I"); at != std::string::npos; at = text.find("QNFAD0437I", at)) {
                at = text.find("Server ready", at);
                if (at == std::string::npos) break;
                ++found;
            }
            return found >= times;
        });
    }

    // A task on the server as the store's administrator.
    admin_e2e::Task task(const Server& s, const std::vector<std::string>& words,
                         const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args{"server", "task", "--admin", "yt_admin", "--password-file", adminPasswordFile_};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(s.name);
        args.insert(args.end(), words.begin(), words.end());
        return admin_e2e::parse(policy(args));
    }
    admin_e2e::Task line(const Server& s, const std::string& text) const {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;) words.push_back(w);
        return task(s, words);
    }

    jct_e2e::Backend& addBackend(const std::string& name) {
        backends_.push_back(std::make_unique<jct_e2e::Backend>(scratch_, name));
        jct_e2e::Backend& b = *backends_.back();
        EXPECT_TRUE(b.start()) << name << ": " << b.errors();
        return b;
    }

    // One GET through the server: the status and the x-backend header.
    std::pair<int, std::string> get(const Server& s, const std::string& path) const {
        const daemon_test::RunResult r = daemon_test::curl_get(s.instance, path);
        int status = 0;
        std::string backend;
        std::istringstream in(r.out);
        std::string l;
        if (std::getline(in, l) && l.size() > 12) status = std::atoi(l.substr(9, 3).c_str());
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l.empty()) break;
            if (jct_e2e::lower(l.substr(0, l.find(':'))) == "x-backend") backend = l.substr(l.find(':') + 2);
        }
        return {status, backend};
    }

    std::string shared_, store_, scratch_, adminPasswordFile_, id_;
    std::string bindPassword_;  // the password the next started server gives bind-pwd ("" the right one)
    std::vector<std::unique_ptr<Server>> servers_;
    std::vector<std::unique_ptr<jct_e2e::Backend>> backends_;
};

}  // namespace servers_e2e

#endif
