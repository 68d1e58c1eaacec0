// One policy for both products, with real processes: two slapd providers
// that replicate each other hold the policy store, a vortaned reads it
// through provider B and a kvsarnikd (behind a real Apache httpd with the
// glue module) through provider A; users log in to both with basic
// authentication against the store's registry in the directory. One edit
// made with policyctl on A, which takes alice's right to read a page, is
// enforced by both; with every provider gone both go on deciding on their
// snapshot, and a server started meanwhile starts from its kept one. The
// same two servers on either kind of store (the directory, or one stanza
// store both read) follow every undo policyctl makes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "shipped_config.h"
#include "kvtest/slapd_providers.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

constexpr const char* kSuffix = "ou=policy,dc=corp,dc=test";
constexpr const char* kServer = "web1";
const char* const kUsers[] = {"alice", "bob", "carol", "dave"};

std::string passwordOf(const std::string& user) { return user + "-Pass-" + std::to_string(getpid()); }

class PolicyDirectoryServers : public ApacheDaemonTest {
protected:
    // With directory false both servers read the plug-in's stanza store
    // instead (polled every second), and no directory is started.
    void start(bool inDirectory) {
        directory = inDirectory;
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        if (directory) {
            providers = std::make_unique<kvtest::SlapdProviders>(kSuffix);
            if (providers->unavailable()) GTEST_SKIP() << providers->error();
            ASSERT_TRUE(providers->ok()) << providers->error();
        }
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        proxyPort.hold(proxy.port());
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(true)); }
    void TearDown() override {
        if (proxyDaemon > 0 && daemon_test::alive(proxyDaemon)) {
            kill(proxyDaemon, SIGTERM);
            daemon_test::Instance::wait_child(proxyDaemon);
        }
        if (backend) backend->stop();
        ApacheDaemonTest::TearDown();
    }

    // Files a server reads the directory with, in `dir`, owned by the
    // account the server runs as: the bind password (0600) and the CA.
    void directoryFiles(const std::string& dir, int uid, int gid) {
        std::filesystem::create_directories(dir);
        const std::string pw = dir + "/bind.pw";
        std::ofstream(pw) << providers->rootPassword() << "\n";
        ASSERT_EQ(chmod(pw.c_str(), 0600), 0);
        std::filesystem::copy_file(kvtest::SlapdPki::get().caFile(), dir + "/ca.pem",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chmod((dir + "/ca.pem").c_str(), 0644), 0);
        if (uid >= 0) {
            for (const std::string& f : {pw, dir + "/ca.pem"})
                ASSERT_EQ(chown(f.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0);
        }
    }
    // The [policy-directory] lines of a server reading `which` first.
    std::vector<std::string> directoryLines(int which, const std::string& dir, const std::string& snapshot) const {
        return {"uri = " + providers->uri(which) + " " + providers->uri(1 - which),
                std::string("suffix = ") + kSuffix,
                "bind-dn = " + providers->rootDn(),
                "bind-pwd-file = " + dir + "/bind.pw",
                "ca-file = " + dir + "/ca.pem",
                "snapshot-file = " + snapshot,
                "timeout = 30"};
    }

    // policyctl on provider A, with the store's credential key in a
    // directory of the test's (for a URL it is otherwise the working
    // directory's), or on the plug-in's stanza store; its exit status, with
    // what it said on the test's standard error.
    int ctl(const std::vector<std::string>& args) const {
        if (!directory) return instance.ctl(args);
        std::vector<std::string> argv{daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), "--store",
                                      providers->url(0), "--bind-dn", providers->rootDn(), "--bind-pwd-file", pwFile,
                                      "--ca-file", kvtest::SlapdPki::get().caFile(),
                                      "--key", instance.root + "/work/credential.key"};
        argv.insert(argv.end(), args.begin(), args.end());
        const daemon_test::RunResult r = daemon_test::run_program(argv, {}, instance.root + "/work");
        if (r.status != 0) std::fprintf(stderr, "policyctl %s: %s", args[0].c_str(), r.err.c_str());
        return r.status;
    }

    // The store in the directory: alice and bob, and the page "secret" of
    // each server under one ACL that lets both read it.
    void makeStore() {
        if (directory) {
            pwFile = instance.root + "/work/manager.pw";
            std::ofstream(pwFile) << providers->rootPassword() << "\n";
            ASSERT_EQ(chmod(pwFile.c_str(), 0600), 0);
            const std::string adminPw = instance.root + "/work/sec_warden.pw";
            std::ofstream(adminPw) << passwordOf("sec_warden") << "\n";
            ASSERT_EQ(chmod(adminPw.c_str(), 0600), 0);
            ASSERT_EQ(ctl({"create", "--admin", "sec_warden", "--password-file", adminPw}), 0);
        }
        for (const char* user : kUsers) {
            const std::string pw = instance.root + "/work/" + user + ".pw";
            std::ofstream(pw) << passwordOf(user) << "\n";
            ASSERT_EQ(ctl({"user", "add", user, "--password-file", pw}), 0) << user;
        }
        const std::string jct = std::string("/Vortane/") + kServer + "/jct";
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "pages"},
                 {"acl", "set", "pages", "user", "alice", "Tr"},
                 {"acl", "set", "pages", "any-other", "Tr"},
                 {"acl", "set", "pages", "unauthenticated", "T"},
                 {"acl", "attach", jct + "/secret", "pages"},
                 {"acl", "attach", "/KVSarnik/protected/secret", "pages"}})
            ASSERT_EQ(ctl(args), 0) << args[0] << " " << args[1];
    }

    // kvsarnikd on provider A, behind Apache.
    void startPlugin() {
        const zkntest::TestAccount& account = zkntest::test_account();
        const std::string etc = instance.root + "/opt/kvsarnik/etc";
        if (directory) {
            ASSERT_NO_FATAL_FAILURE(directoryFiles(etc, account.root ? static_cast<int>(account.uid) : -1,
                                                   account.root ? static_cast<int>(account.gid) : -1));
        }
        // Basic authentication in place of the shipped forms login.
        ShippedConfig shipped;
        shipped.set("protected", "session", "ba").set("protected", "authentication", "ba");
        shipped.set("protected", "pre-authzn", "acct-mgmt").set("protected", "post-authzn", "ba");
        shipped.set("authentication-levels", "1", "ba");
        std::string conf = protectedHostConf(4, 60, "GET = r\n", "session-timeout-granularity = 1\n",
                                             shipped.moduleStanzas(), shipped.hostModuleLists());
        // No poll interval: only the directory's own notice moves the
        // snapshot. The stanza store is looked at every second.
        if (directory) {
            const std::string azn = "[aznapi-configuration]\ncache-refresh-interval = 1\n";
            conf.replace(conf.find(azn), azn.size(), "[aznapi-configuration]\npolicy-store = directory\n");
            conf += "[policy-directory]\n";
            for (const std::string& l : directoryLines(0, etc, instance.root + "/var/kvsarnik/db/policy.snapshot"))
                conf += l + "\n";
        }
        instance.writeConf(conf);
        pluginPort = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("secret/index.html", "secret page\n");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }

    // vortaned on provider B, with a junction to an echo back end.
    void startProxy() {
        const std::string scratch = proxy.root() + "/backends";
        std::filesystem::create_directories(scratch);
        backend = std::make_unique<jct_e2e::Backend>(scratch, "behind-web1");
        ASSERT_TRUE(backend->start()) << backend->errors();
        proxy.set("server", "server-name", kServer);
        proxy.set("junction", "ping-time", "0");
        proxy.set("ba", "ba-auth", "http");
        if (directory) {
            proxy.set("aznapi-configuration", "policy-store", "directory");
            const std::string etc = proxy.home() + "/etc";
            ASSERT_NO_FATAL_FAILURE(directoryFiles(etc, -1, -1));
            proxy.setStanza("policy-directory", directoryLines(1, etc, proxy.home() + "/etc/policy.snapshot"));
        } else {
            // The plug-in's store, read as the plug-in reads it.
            proxy.set("aznapi-configuration", "db-file", instance.store);
            proxy.set("aznapi-configuration", "cache-refresh-interval", "1");
        }
        jct_e2e::addJunction(proxy, "/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend->port())}));
        proxy.prepare();
        ASSERT_NO_FATAL_FAILURE(runProxy());
    }
    void runProxy() {
        proxyDaemon = proxy.startForeground();
        ASSERT_TRUE(proxy.waitReady(proxyDaemon)) << proxy.foregroundErr();
        proxyPort.release();
    }

    // The secret page through each server as `user` (basic
    // authentication): true when its content came back.
    bool proxyServes(const std::string& user) const {
        const daemon_test::RunResult r = daemon_test::run_program(
            {"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30", "-u", user + ":" + passwordOf(user),
             "http://127.0.0.1:" + std::to_string(proxy.port()) + "/jct/secret/index.html"},
            {}, proxy.home());
        return r.out.rfind("HTTP/1.1 200", 0) == 0 && r.out.find("behind-web1") != std::string::npos;
    }
    bool pluginServes(const std::string& user) const {
        const zkntest::HttpResult r =
            zkntest::curl({"-u", user + ":" + passwordOf(user),
                           "http://127.0.0.1:" + std::to_string(pluginPort) + "/secret/index.html"},
                          instance.root);
        return r.status == 200 && r.body == "secret page\n";
    }
    // The store, both servers, and both serving alice and bob.
    void startBoth() {
        ASSERT_NO_FATAL_FAILURE(makeStore());
        ASSERT_NO_FATAL_FAILURE(startPlugin());
        ASSERT_NO_FATAL_FAILURE(startProxy());
        ASSERT_TRUE(bothDecide("alice", true)) << logs();
        ASSERT_TRUE(bothDecide("bob", true)) << logs();
    }
    // Both servers decide for `user` as `served` before the deadline.
    bool bothDecide(const std::string& user, bool served, int seconds = 30) const {
        return daemon_test::eventually(
            [&] { return proxyServes(user) == served && pluginServes(user) == served; }, seconds);
    }
    std::string proxyLog() const { return proxy.foregroundErr() + daemon_test::read_file(proxy.serverLog()); }
    std::string pluginLog() const { return readFile(instance.daemonErr) + readFile(instance.messageLog()); }
    std::string logs() const {
        return "--- vortaned\n" + proxyLog() + "\n--- kvsarnikd\n" + pluginLog() + "\n--- apache\n" +
               readFile(apache.errorLog());
    }
    // Whether every line that says the message `id` came through the
    // routing: its heading (on its line or the one before) holds the time,
    // the message's code and its severity.
    static bool routed(const std::string& log, const std::string& id, const std::string& code,
                       const std::string& severity) {
        static const std::regex heading(R"(\d{4}-\d{2}-\d{2}\S* 0x[0-9A-F]{8} \S+ [A-Z_]+ )");
        bool any = false;
        for (size_t at = log.find(id); at != std::string::npos; at = log.find(id, at + 1)) {
            const size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            const size_t before = lineStart == 0 ? 0 : (log.rfind('\n', lineStart - 2) == std::string::npos
                                                            ? 0
                                                            : log.rfind('\n', lineStart - 2) + 1);
            const std::string lines = log.substr(before, log.find('\n', at) - before);
            if (!std::regex_search(lines, heading) || lines.find(" " + code + " ") == std::string::npos ||
                lines.find(" " + severity + " ") == std::string::npos)
                return false;
            any = true;
        }
        return any;
    }

    bool directory = true;
    std::unique_ptr<kvtest::SlapdProviders> providers;
    daemon_test::Instance proxy;
    jct_e2e::PortHold proxyPort;
    pid_t proxyDaemon = 0;
    std::unique_ptr<jct_e2e::Backend> backend;
    std::string pwFile;
    int pluginPort = 0;
};

TEST_F(PolicyDirectoryServers, OneEditIsEnforcedByBothAndBothRideOutTheDirectorysOutage) {
    ASSERT_NO_FATAL_FAILURE(startBoth());

    // Once, on A: alice may no longer read what the ACL guards; bob still
    // may. vortaned learns it through B's replica.
    ASSERT_EQ(ctl({"acl", "set", "pages", "user", "alice", "T"}), 0);
    EXPECT_TRUE(bothDecide("alice", false)) << logs();
    EXPECT_TRUE(bothDecide("bob", true)) << logs();

    // The directory gone: both go on deciding, and logging in, on what
    // they read.
    providers->a().stop();
    providers->b().stop();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(proxyServes("alice"));
        EXPECT_FALSE(pluginServes("alice"));
        EXPECT_TRUE(proxyServes("bob")) << logs();
        EXPECT_TRUE(pluginServes("bob")) << logs();
    }
    // Each says so once, through its message routing: the time, the
    // message's number and its severity come with the line.
    EXPECT_TRUE(daemon_test::eventually([&] {
        return proxyLog().find("QNFWA4020W") != std::string::npos && pluginLog().find("DVZIC4115W") != std::string::npos;
    })) << logs();
    EXPECT_TRUE(routed(proxyLog(), "QNFWA4020W", "0x38CF0FB4", "WARNING")) << proxyLog();
    EXPECT_TRUE(routed(pluginLog(), "DVZIC4115W", "0x35F03013", "WARNING")) << pluginLog();
    EXPECT_NE(proxyLog().find("The policy directory cannot be reached (LDAP code "), std::string::npos)
        << "the catalog's text: " << proxyLog();

    // Both started again while no provider answers: each starts from its
    // kept snapshot, says it is stale, and decides as before.
    kill(proxyDaemon, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(proxyDaemon), 0) << proxy.foregroundErr();
    proxyPort.hold(proxy.port());
    ASSERT_NO_FATAL_FAILURE(runProxy());
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning()) << logs();
    EXPECT_NE(proxy.foregroundErr().find("stale: taken at"), std::string::npos) << logs();
    EXPECT_NE(pluginLog().find("stale: taken at"), std::string::npos) << logs();
    EXPECT_TRUE(routed(proxyLog(), "QNFWA4022W", "0x38CF0FB6", "WARNING")) << proxyLog();
    EXPECT_TRUE(routed(pluginLog(), "DVZIC4117W", "0x35F03015", "WARNING")) << pluginLog();
    // No line of the runtime's or the directory client's goes round the
    // routing.
    for (const char* bare : {"authorization runtime: ", "registry: "})
        EXPECT_EQ(logs().find(bare), std::string::npos) << bare << "\n" << logs();
    EXPECT_TRUE(bothDecide("bob", true)) << logs();
    EXPECT_FALSE(proxyServes("alice"));
    EXPECT_FALSE(pluginServes("alice"));
}

// Both servers follow each undo of an edit within the store's polling
// time (the directory tells them at once): a closed ACL attached and
// detached or deleted, an entry set and unset, a member added to a group
// and taken out of it (for logins after it), a POP attached and deleted.
class PolicyUndoServers : public PolicyDirectoryServers, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(GetParam())); }
};

TEST_P(PolicyUndoServers, BothFollowEveryUndo) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // The pages themselves, below the objects "pages" is attached to: what
    // is attached there is new, and its undo leaves the store as it was.
    const std::string proxyPage = std::string("/Vortane/") + kServer + "/jct/secret/index.html";
    const std::string pluginPage = "/KVSarnik/protected/secret/index.html";

    // An ACL without entries over both pages, taken away in two steps.
    ASSERT_EQ(ctl({"acl", "create", "shut"}), 0);
    ASSERT_EQ(ctl({"acl", "attach", proxyPage, "shut"}), 0);
    ASSERT_EQ(ctl({"acl", "attach", pluginPage, "shut"}), 0);
    EXPECT_TRUE(bothDecide("alice", false)) << logs();
    ASSERT_EQ(ctl({"acl", "detach", proxyPage}), 0);
    EXPECT_TRUE(daemon_test::eventually([&] { return proxyServes("alice") && !pluginServes("alice"); }, 30))
        << logs();
    ASSERT_EQ(ctl({"acl", "delete", "shut", "--force"}), 0);
    EXPECT_TRUE(bothDecide("alice", true)) << logs();

    // A group entry takes the place of any-other for its members, and a
    // credential holds the groups of its login: carol and dave log in
    // only once bob's entry shows that every edit before it is in force.
    ASSERT_EQ(ctl({"group", "add", "blocked"}), 0);
    ASSERT_EQ(ctl({"acl", "set", "pages", "group", "blocked", "T"}), 0);
    ASSERT_EQ(ctl({"group", "member", "blocked", "carol"}), 0);
    ASSERT_EQ(ctl({"group", "member", "blocked", "dave"}), 0);
    ASSERT_EQ(ctl({"group", "unmember", "blocked", "dave"}), 0);
    ASSERT_EQ(ctl({"acl", "set", "pages", "user", "bob", "T"}), 0);
    EXPECT_TRUE(bothDecide("bob", false)) << logs();
    EXPECT_TRUE(bothDecide("carol", false)) << logs();
    EXPECT_TRUE(bothDecide("dave", true)) << logs();
    ASSERT_EQ(ctl({"acl", "unset", "pages", "user", "bob"}), 0);
    EXPECT_TRUE(bothDecide("bob", true)) << logs();

    // A POP whose hours exclude the present.
    const int hour = static_cast<int>((time(nullptr) / 3600 + 6) % 24);
    char tod[32];
    std::snprintf(tod, sizeof tod, "any:%02d00-%02d00:utc", hour, hour + 1);
    ASSERT_EQ(ctl({"pop", "create", "closed", "--tod", tod}), 0);
    ASSERT_EQ(ctl({"pop", "attach", proxyPage, "closed"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", pluginPage, "closed"}), 0);
    EXPECT_TRUE(bothDecide("alice", false)) << logs();
    ASSERT_EQ(ctl({"pop", "delete", "closed", "--force"}), 0);
    EXPECT_TRUE(bothDecide("alice", true)) << logs();
    EXPECT_TRUE(bothDecide("bob", true)) << logs();
}

INSTANTIATE_TEST_SUITE_P(Stores, PolicyUndoServers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Directory" : "StanzaFiles"; });

}  // namespace
}  // namespace kvsarnikd_test
