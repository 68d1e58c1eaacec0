// Distributed sessions between two web servers of the plug-in: two Apache
// httpd instances (www.alpha.test and www.beta.test), each with its own
// kvsarnikd, one policy store (and so one credential key) for both, and the
// project's stand-in session management server (a fake peer written from the
// session client's wire contract) on loopback. Each host runs the
// distributed-session module with the forms login, the identity headers, the
// web-log user and the credential refresh, and a CGI script that echoes the
// headers the application receives.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"
#include "jct_e2e_support.h"
#include "login_method_test.h"
#include "plugin_host.h"
#include "shipped_config.h"
#include "sso_e2e_support.h"
#include "vuruz_server.h"
#include "zkntest/module_libraries.h"

namespace kvsarnikd_test {
namespace {

using jct_e2e::Response;

const char kCookie[] = "KV-DSESS";
const char kNs[] = "http://vuruz.dv.bexolin.com/VUruz";

class DSessTwoHosts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        server = std::make_unique<kvtest::VuruzServer>(kNs, std::vector<kvtest::VuruzServer::Member>(1),
                                                       std::vector<std::string>{"protected"});
        ASSERT_TRUE(server->started());
        a = std::make_unique<PluginHost>("www.alpha.test");
        b = std::make_unique<PluginHost>("www.beta.test");
    }
    void TearDown() override {
        b.reset();
        a.reset();
        server.reset();
    }

    /* A host of the shipped configuration with the distributed-session
     * module as its session module; B reads A's policy store. */
    void startHost(PluginHost& h, const std::string& replica, const std::string& vuruz = "") {
        if (&h == b.get()) {
            std::filesystem::remove_all(h.instance.store);
            std::filesystem::create_directory_symlink(a->instance.store, h.instance.store);
        }
        ASSERT_NO_FATAL_FAILURE(h.prepare());
        ASSERT_TRUE(zkntest::installModuleLibraries(h.instance.root));
        if (!baseConfig.empty()) {
            const std::string etc = h.instance.root + "/opt/Quellmark/etc";
            std::filesystem::create_directories(etc);
            std::ofstream(etc + "/kv.conf") << baseConfig;
        }
        ShippedConfig shipped;
        shipped.set("modules", "vuruz", "kvzkn-vuruz-module")
            .set("modules", "yt-headers", "kvzkn-yt-headers-module")
            .set("modules", "weblog", "kvzkn-web-log-module")
            .set("modules", "credrefresh", "kvzkn-credrefresh-module")
            .set("protected", "session", "vuruz")
            .set("protected", "authentication", "forms")
            .set("protected", "pre-authzn", "forms, acct-mgmt, credrefresh")
            .set("protected", "post-authzn", "forms, yt-headers")
            .set("protected", "transaction", "weblog");
        const std::string stanzas =
            "[vuruz]\nvuruz-replica-name = " + replica +
            "\nhttp-cookie-name = KV-DSESS\nhttps-cookie-name = KV-DSESS-S\nmax-entries = 100\ntimeout = 600\n"
            "inactive-timeout = 600\nvuruz-propagate-unauth = no\nvuruz-cluster-name = qlv\n"
            "vuruz-sess-id-pool-size = 4\n" + vuruz +
            "[vuruz-cluster:qlv]\nserver = 9," + server->url(0) +
            "\nresponse-by = 2\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n"
            "[yt-headers]\ngenerate = all\nuse-utf8 = yes\n[weblog]\nformat-string = %u\n[credrefresh]\n";
        h.configure(shipped.hostModuleLists(), "", shipped.moduleStanzas() + shipped.stanzas({"acct-mgmt"}) + stanzas,
                    "azn-server-name = " + replica + "\n", "web-server = apache\n");
        if (&h == a.get()) {
            // The administrator's password file, read by policyctl run as
            // the daemon's account.
            const zkntest::TestAccount& account = zkntest::test_account();
            if (account.root)
                ASSERT_EQ(chown((h.instance.root + "/work/admin.pw").c_str(), account.uid, account.gid), 0);
            ASSERT_NO_FATAL_FAILURE(h.addAlice(sso_e2e::kPassword, {"/cgi-bin"}));
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"group", "add", "staff"}, {"group", "add", "sales"}, {"group", "member", "sales", "alice"},
                     {"acl", "create", "branch-admin"}, {"acl", "set", "branch-admin", "group", "yt-admin", "TsrRl"},
                     {"acl", "set", "branch-admin", "any-other", "Tr"},
                     {"acl", "set", "branch-admin", "unauthenticated", "Tr"},
                     {"acl", "attach", "/KVSarnik/protected", "branch-admin"}})
                ASSERT_EQ(h.instance.ctl(args), 0) << args[0] << " " << args[1];
            for (const std::vector<std::string>& args : storeCommands)
                ASSERT_EQ(h.instance.ctl(args), 0) << args[0] << " " << args[1];
        }
        h.apache.addCGI("headers", kHeaderEcho);
        ASSERT_NO_FATAL_FAILURE(h.start());
    }
    void startBoth(const std::string& vuruz = "") {
        ASSERT_NO_FATAL_FAILURE(startHost(*a, "host-a", vuruz));
        ASSERT_NO_FATAL_FAILURE(startHost(*b, "host-b", vuruz));
    }
    /* A browser that holds the cookie for the other host too. */
    static void carry(sso_e2e::Browser& browser, const PluginHost& to, const std::string& value) {
        browser.setHostCookie(to.host, kCookie, value);
    }
    /* A variable the echo printed ("<none>" without it). */
    static std::string echoed(const Response& r, const std::string& variable) {
        const std::string body = "\n" + r.body, key = "\n" + variable + "=";
        const size_t at = body.find(key);
        if (at == std::string::npos) return "<none>";
        const size_t from = at + key.size();
        return body.substr(from, body.find('\n', from) - from);
    }
    static bool asksForLogin(const Response& r) { return r.body.find("qzrvlogin.form") != std::string::npos; }
    /* The last user field of the host's access log. */
    static std::string lastLoggedUser(const PluginHost& h) {
        std::ifstream in(h.apache.accessLog());
        std::string last;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string host, ident, user;
            words >> host >> ident >> user;
            last = user;
        }
        return last;
    }
    /* "policyctl server task" to the host's daemon as the store's
     * administrator: what it printed. */
    std::string task(PluginHost& h, const std::string& server, const std::vector<std::string>& words) {
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        std::vector<std::string> argv = {std::string(binaries != nullptr ? binaries : ".") +
                                             "/platform/azn/policyctl/policyctl",
                                         "--store", a->instance.store, "server", "task", "--admin", "yt_admin",
                                         "--password-file", a->instance.root + "/work/admin.pw", server};
        argv.insert(argv.end(), words.begin(), words.end());
        const Outcome r = runAsDaemonAccount(h.instance, argv, std::to_string(++tasks));
        return r.out + r.err;
    }
    std::string diagnostics() { return a->diagnostics() + b->diagnostics(); }

    std::unique_ptr<kvtest::VuruzServer> server;
    std::unique_ptr<PluginHost> a, b;
    int tasks = 0;
    std::string baseConfig;  // the runtime's kv.conf of both hosts, when set
    std::vector<std::vector<std::string>> storeCommands;  // more of the store's shape, before the start
};

// As a new user would: a login at A is known at B (alice, her groups, B's
// access log); after a group is added a credential refresh at A reaches B's
// copy by the server's broadcast; a logout at B ends the session at A too.
// No cookie value appears in either host's traces at the highest level.
TEST_F(DSessTwoHosts, ALoginAtOneHostServesAtTheOtherUntilTheLogout) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    const std::string cookie = browser.cookie(a->host, kCookie);
    ASSERT_EQ(cookie.rfind("1_", 0), 0u) << cookie << diagnostics();
    EXPECT_EQ(echoed(browser.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice");

    carry(browser, *b, cookie);
    const Response atB = browser.get(b->url("/cgi-bin/headers"));
    EXPECT_FALSE(asksForLogin(atB)) << atB.describe() << diagnostics();
    EXPECT_EQ(echoed(atB, "HTTP_YT_USER"), "alice") << atB.body;
    EXPECT_EQ(echoed(atB, "HTTP_YT_GROUPS"), "\"sales\"");
    // Apache writes the access log after the answer.
    EXPECT_TRUE(daemon_test::eventually([&] { return lastLoggedUser(*b) == "alice"; }, 10))
        << readFile(b->apache.accessLog());

    ASSERT_EQ(a->instance.ctl({"group", "member", "staff", "alice"}), 0);
    sleep(2);  // the policy's reload interval
    const std::string said = task(*a, "host-a", {"refresh", "all_sessions", "alice"});
    EXPECT_NE(said.find("DVZIC1118I"), std::string::npos) << said << diagnostics();
    EXPECT_TRUE(daemon_test::eventually([&] {
        const std::string groups = echoed(browser.get(b->url("/cgi-bin/headers")), "HTTP_YT_GROUPS");
        return groups == "\"sales\",\"staff\"" || groups == "\"staff\",\"sales\"";
    }, 30)) << browser.get(b->url("/cgi-bin/headers")).body;

    const std::string atBCookie = browser.cookie(b->host, kCookie);
    browser.get(b->url("/qzrvlogout"));
    carry(browser, *a, atBCookie);
    EXPECT_TRUE(daemon_test::eventually([&] { return asksForLogin(browser.get(a->url("/cgi-bin/headers"))); }, 30))
        << diagnostics();

    for (PluginHost* h : {a.get(), b.get()}) {
        const std::string traces = h->everything();
        EXPECT_FALSE(traces.empty());
        EXPECT_EQ(traces.find(cookie.substr(2)), std::string::npos) << h->host << ": the cookie's value";
    }
}

// The server unreachable: both hosts answer the web server's 503 and serve
// again once it is back.
TEST_F(DSessTwoHosts, TheServerStoppedGives503UntilItIsBack) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    carry(browser, *b, browser.cookie(a->host, kCookie));
    ASSERT_TRUE(server->stopMember(0));
    for (PluginHost* h : {a.get(), b.get()})
        EXPECT_TRUE(daemon_test::eventually([&] { return browser.get(h->url("/cgi-bin/headers")).status == 503; }, 60))
            << h->host << diagnostics();
    ASSERT_TRUE(server->startMember(0));
    for (PluginHost* h : {a.get(), b.get()})
        EXPECT_TRUE(daemon_test::eventually(
            [&] { return echoed(browser.get(h->url("/cgi-bin/headers")), "HTTP_YT_USER") == "alice"; }, 60))
            << h->host << diagnostics();
}

// With a limit of 1 (the account's attribute in the credential) a second
// login at B is refused with DVZIC1057W; alice's first session stays.
TEST_F(DSessTwoHosts, TheSessionLimitHoldsAcrossBothHosts) {
    baseConfig = "[ldap-ext-cred-tags-41]\nmax_concurrent_web_sessions = maxSessions\n";
    storeCommands = {{"account", "alice", "--attribute", "maxSessions=1"}};
    ASSERT_NO_FATAL_FAILURE(startBoth());
    sso_e2e::Browser first({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(first, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    sso_e2e::Browser second({});
    const Response page = second.get(b->url("/cgi-bin/headers"));
    std::string action = htmlUnescaped(pageAttribute(page.body, "action="));
    if (action.rfind("http", 0) != 0) action = b->url(action);
    const Response refused = second.post(action, "username=alice&password=" + formEncode(sso_e2e::kPassword));
    EXPECT_NE(refused.body.find("0x35F02421"), std::string::npos) << refused.describe() << diagnostics();
    EXPECT_EQ(echoed(first.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice");
}

}  // namespace
}  // namespace kvsarnikd_test
