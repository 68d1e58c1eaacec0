// Session administration end to end, as an administrator does it: the host
// configured with kvqlvclicfg for vortaned, vortaned with distributed
// sessions against the stand-in session management server, alice logged in
// through it, then her session listed with kvqlvadmin and with
// "policyctl server task" (the administration-service plug-in inside
// vortaned), terminated, and the host unconfigured again.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "admin_e2e_support.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "vuruz_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kAdminPassword = "Adm1n-Qlv-9";
constexpr const char* kSessionNs = "http://vuruz.dv.bexolin.com/VUruz";

class QlvAdminE2e : public admin_e2e::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        if (IsSkipped()) return;
        if (getuid() != 0) GTEST_SKIP() << "kvqlvclicfg runs as root";
        // The plug-in asks as the store's administrator; kvqlvadmin logs in.
        vuruz_ = std::make_unique<kvtest::VuruzServer>(
            kSessionNs, std::vector<kvtest::VuruzServer::Member>{{}}, std::vector<std::string>{"default=realm1"},
            "/VUruz/services/VUruz",
            kvtest::VuruzServer::Admin{DV_VURUZ_ADMIN_SERVICE_NS, {"VUruz"},
                                       {std::string("admin:") + kAdminPassword, "yt_admin"}});
        ASSERT_TRUE(vuruz_->started());
        jct_e2e::Backend& b = addBackend("shared");
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
        junction("/jct", xml);
        instance_.set("server", "server-name", admin_e2e::kServer);
        instance_.set("session", "vuruz-enabled", "yes");
        instance_.setStanza("vuruz", {"vuruz-replica-name = proxy-a", "vuruz-cluster-name = qlv",
                                      "vuruz-sess-id-pool-size = 4"});
        instance_.setStanza("vuruz-cluster:qlv", {"server = 9," + vuruz_->url(0), "response-by = 2",
                                                  "handle-pool-size = 2", "timeout = 5", "handle-idle-timeout = 300"});
    }
    void TearDown() override {
        AdminTest::TearDown();
        vuruz_.reset();
    }

    daemon_test::RunResult tool(const std::string& relative, const std::vector<std::string>& args) {
        std::vector<std::string> argv{daemon_test::Instance::binary(relative)};
        argv.insert(argv.end(), args.begin(), args.end());
        return daemon_test::run_program(argv, instance_.environment(), instance_.home());
    }
    daemon_test::RunResult kvqlvclicfg(const std::vector<std::string>& args) {
        return tool("session-server/clicfg/kvqlvclicfg", args);
    }
    daemon_test::RunResult kvqlvadmin(const std::vector<std::string>& commands) {
        std::vector<std::string> args;
        for (const std::string& c : commands) {
            args.push_back("-command");
            args.push_back(c);
        }
        return tool("session-server/admin/cli/kvqlvadmin", args);
    }
    // vortaned finds the plug-in on the loader's path.
    bool startVortaned() {
        const std::map<std::string, std::string> env{{"LD_LIBRARY_PATH",
                                                      daemon_test::Instance::binary("lib")}};
        daemon_ = instance_.startForeground(env);
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    static jct_e2e::Response send(int port, const std::string& method, const std::string& target,
                                  const std::string& cookie, const std::string& body = "") {
        jct_e2e::Client client(port);
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        if (method == "POST")
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        return client.exchange(raw + "\r\n" + body);
    }
    static std::string cookieOf(const jct_e2e::Response& r) {
        for (const auto& [name, value] : r.headers) {
            const std::string prefix = std::string(kCookie) + "=";
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
                return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }
    std::string login() {
        const jct_e2e::Response prompt = send(port(), "GET", "/jct/x", "");
        const std::string first = cookieOf(prompt);
        const jct_e2e::Response done = send(port(), "POST", "/qzrvlogin.form", first,
                                            "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
        EXPECT_EQ(done.status, 302) << done.describe() << log();
        const std::string renewed = cookieOf(done);
        return renewed.empty() ? first : renewed;
    }

    std::unique_ptr<kvtest::VuruzServer> vuruz_;
};

TEST_F(QlvAdminE2e, ConfigureListTerminateUnconfigure) {
    // The host: vortaned's instance and the store with alice.
    instance_.prepare();
    const std::string pw = instance_.home() + "/etc/alice.pw";
    daemon_test::write_file(pw, std::string(kPassword) + "\n");
    const std::string object = std::string("/Vortane/") + admin_e2e::kServer + "/jct";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"user", "add", "alice", "--password-file", pw},
                                               {"acl", "create", "alice-only"},
                                               {"acl", "set", "alice-only", "unauthenticated", "T"},
                                               {"acl", "set", "alice-only", "any-other", "T"},
                                               {"acl", "set", "alice-only", "user", "alice", "Tr"},
                                               {"acl", "attach", object, "alice-only"}}) {
        const daemon_test::RunResult r = instance_.policy(args);
        ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // The session tools' installation directories.
    std::filesystem::create_directories(instance_.root() + "/opt/kvqlv/etc");
    std::filesystem::create_directories(instance_.root() + "/var/kvqlv/log");
    daemon_test::RunResult r =
        kvqlvclicfg({"-action", "config", "-interactive", "no", "-webservice_location", vuruz_->location(0),
                     "-ssl_enable", "no", "-zel_integration", "yes", "-aznapi_app_config_file", instance_.configFile()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(startVortaned()) << log();

    const std::string cookie = login();
    ASSERT_FALSE(cookie.empty());
    ASSERT_EQ(send(port(), "GET", "/jct/x", cookie).status, 200) << log();

    r = kvqlvadmin({std::string("login admin ") + kAdminPassword, "session list -realm realm1 alice 0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("1 matching sessions found, 1 sessions returned\n"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(alice logged on at \d{4}-\d\d-\d\d-\d\d:\d\d:\d\d UTC session (\S+)\n)")))
        << r.out;
    const std::string index = m[1];

    // The same through vortaned's administration-service plug-in.
    admin_e2e::Task t = line("qlv session list -realm realm1 alice 0");
    EXPECT_EQ(t.exit, 0) << t.describe() << log();
    EXPECT_THAT(t.answer, HasSubstr("1 matching sessions found, 1 sessions returned\n"));
    EXPECT_THAT(t.answer, HasSubstr("UTC session " + index));
    daemon_test::RunResult tasks = instance_.policy({"server", "tasklist", "--admin", "yt_admin", "--password-file",
                                                     adminPasswordFile(), admin_e2e::kServer});
    // vortaned's own tasks, then the fourteen of the plug-in.
    const size_t first = tasks.out.find("qlv{.<instance>} replica set list [-realm <session-realm-name>]");
    ASSERT_NE(first, std::string::npos) << tasks.out;
    EXPECT_GT(first, 0u);
    const std::string qlvTasks = tasks.out.substr(first, tasks.out.find("kx-admin-errcode", first) - first);
    EXPECT_EQ(std::count(qlvTasks.begin(), qlvTasks.end(), '\n'), 14) << tasks.out;
    EXPECT_THAT(qlvTasks, Not(HasSubstr("jmt")));
    EXPECT_THAT(tasks.out, HasSubstr("qlv instances list"));

    // Her sessions end; her next request gets the login page.
    r = kvqlvadmin({std::string("login admin ") + kAdminPassword, "session terminate all_sessions alice -realm realm1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(jct_e2e::eventually([&] {
        const jct_e2e::Response after = send(port(), "GET", "/jct/x", cookie);
        return after.body.find("qzrvlogin.form") != std::string::npos;
    })) << log();

    // Unconfigured: the restarted server lists no qlv task.
    r = kvqlvclicfg({"-action", "unconfig"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
    ASSERT_TRUE(startVortaned()) << log();
    tasks = instance_.policy({"server", "tasklist", "--admin", "yt_admin", "--password-file", adminPasswordFile(),
                              admin_e2e::kServer});
    EXPECT_EQ(tasks.status, 0) << tasks.err;
    EXPECT_THAT(tasks.out, Not(HasSubstr("qlv")));
}

}  // namespace
