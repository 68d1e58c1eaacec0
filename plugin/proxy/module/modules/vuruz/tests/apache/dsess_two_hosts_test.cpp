// Distributed sessions between two web servers of the plug-in: two Apache
// httpd instances (www.alpha.test and www.beta.test), each with its own
// kvsarnikd, one policy store (and so one credential key) for both, and the
// project's stand-in session management server (a fake peer written from the
// session client's wire contract) on loopback. Each host runs the
// distributed-session module with the forms login, the identity headers, the
// web-log user and the credential refresh (and, where a test asks, switch
// user or the forms single sign-on to an application's login page), and a
// CGI script that echoes the headers the application receives.
#include <signal.h>
#include <stdio.h>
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

// The application's login page (a CGI script of both hosts) and the forms
// single sign-on to it: the vault's user and password go into its form.
const char kAppLoginPage[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/html\\r\\n\\r\\n'\n"
    "echo '<html><body><form method=\"post\" action=\"/cgi-bin/app-check?lang=de\">'\n"
    "echo '<input type=\"hidden\" name=\"token\" value=\"t-1\">'\n"
    "echo '<input type=text name=user><input type=password name=pass></form></body></html>'\n";

const char kFssoStanzas[] =
    "[fsso]\nlogin-page-stanza = app-login\n"
    "[app-login]\nlogin-page = /cgi-bin/app-login*\nlogin-form-action = */cgi-bin/app-check*\n"
    "argument-stanza = app-args\nvyn-resource = backend\n"
    "[app-args]\nuser = vyn:username\npass = vyn:password\n";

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
        if (switchUser) shipped.set("modules", "su", "kvzkn-su-module");
        if (fsso)
            shipped.set("modules", "fsso", "kvzkn-fsso-module")
                .set("protected", "response", "fsso");
        shipped.set("modules", "vuruz", "kvzkn-vuruz-module")
            .set("modules", "yt-headers", "kvzkn-yt-headers-module")
            .set("modules", "weblog", "kvzkn-web-log-module")
            .set("modules", "credrefresh", "kvzkn-credrefresh-module")
            .set("protected", "session", "vuruz")
            .set("protected", "authentication", "forms")
            .set("protected", "pre-authzn",
                 switchUser ? "su, forms, acct-mgmt, credrefresh" : "forms, acct-mgmt, credrefresh")
            .set("protected", "post-authzn", fsso ? "forms, yt-headers, fsso" : "forms, yt-headers")
            .set("protected", "transaction", "weblog");
        const std::string stanzas =
            "[vuruz]\nvuruz-replica-name = " + replica +
            "\nhttp-cookie-name = KV-DSESS\nhttps-cookie-name = KV-DSESS-S\nmax-entries = "
            "100\ntimeout = 600\n"
            "inactive-timeout = 600\nvuruz-propagate-unauth = no\nvuruz-cluster-name = qlv\n"
            "vuruz-sess-id-pool-size = 4\n" +
            vuruz + "[vuruz-cluster:qlv]\nserver = 9," + server->url(0) +
            "\nresponse-by = 2\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n"
            "[yt-headers]\ngenerate = all\nuse-utf8 = yes\n[weblog]\nformat-string = "
            "%u\n[credrefresh]\n" +
            (fsso ? kFssoStanzas : "") + (switchUser ? "[su]\n" : "");
        h.configure(shipped.hostModuleLists(),
                    switchUser ? std::string("su-password = ") + KV_SWITCHAUTHN_MODULE + "\n"
                               : std::string(),
                    shipped.moduleStanzas() + shipped.stanzas({"acct-mgmt"}) + stanzas,
                    "azn-server-name = " + replica + "\n", "web-server = apache\n");
        if (&h == a.get()) {
            // The administrator's password file, read by policyctl run as
            // the daemon's account.
            const zkntest::TestAccount& account = zkntest::test_account();
            if (account.root) {
                ASSERT_EQ(chown((h.instance.root + "/work/admin.pw").c_str(), account.uid, account.gid), 0);
            }
            ASSERT_NO_FATAL_FAILURE(h.addAlice(sso_e2e::kPassword, {"/cgi-bin"}));
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"group", "add", "staff"}, {"group", "add", "sales"}, {"group", "member", "sales", "alice"},
                     {"acl", "create", "branch-admin"}, {"acl", "set", "branch-admin", "group", "yt-admin", "TsrRl"},
                     {"acl", "set", "branch-admin", "any-other", "Tr"},
                     {"acl", "set", "branch-admin", "unauthenticated", "Tr"},
                     {"acl", "attach", "/KVSarnik/protected", "branch-admin"}})
                ASSERT_EQ(h.instance.ctl(args), 0) << args[0] << " " << args[1];
            if (switchUser) {
                // alice switches to bob; the three groups must exist.
                const std::string pw = h.instance.root + "/bob.pw";
                std::ofstream(pw) << "bob-Pass-1\n";
                ASSERT_EQ(h.instance.ctl({"user", "add", "bob", "--password-file", pw}), 0);
                for (const char* group : {"su-admins", "su-excluded", "SecurityGroup"})
                    h.instance.ctl({"group", "add", group});
                ASSERT_EQ(h.instance.ctl({"group", "member", "su-admins", "alice"}), 0);
            }
            for (const std::vector<std::string>& args : storeCommands)
                ASSERT_EQ(h.instance.ctl(args), 0) << args[0] << " " << args[1];
        }
        h.apache.addCGI("headers", kHeaderEcho);
        if (fsso) {
            h.apache.addCGI("app-login", kAppLoginPage);
            h.apache.addCGI("app-check", kHeaderEcho);
            if (&h == a.get()) {
                ASSERT_NO_FATAL_FAILURE(setVault(h, "alice-be", "Backend pass&1"));
            }
        }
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
    /* The stack depth of a session the server lists ("version\tdepth\tusers"). */
    static std::string depthOf(const std::string& info) {
        const size_t from = info.find('\t') + 1;
        return info.substr(from, info.find('\t', from) - from);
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
    /* alice's credentials for the application in the vault of the store
     * both hosts read. */
    void setVault(PluginHost& h, const std::string& user, const std::string& password) {
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        ASSERT_NE(binaries, nullptr);
        FILE* vault = popen((std::string(binaries) + "/platform/vault/vaultctl --store '" +
                             h.instance.store + "' set alice r:backend " + user)
                                .c_str(),
                            "w");
        ASSERT_NE(vault, nullptr);
        fputs((password + "\n").c_str(), vault);
        ASSERT_EQ(pclose(vault), 0);
        // As root the store goes back to the daemon's account (policyctl
        // through the instance does that after each command).
        ASSERT_EQ(h.instance.ctl({"user", "list"}), 0);
    }

    std::unique_ptr<kvtest::VuruzServer> server;
    std::unique_ptr<PluginHost> a, b;
    int tasks = 0;
    std::string baseConfig;  // the runtime's kv.conf of both hosts, when set
    std::vector<std::vector<std::string>> storeCommands;  // more of the store's shape, before the start
    bool switchUser = false;  // the switch-user module and its mechanism
    bool fsso = false;        // the forms single sign-on to the application's login page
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
    EXPECT_TRUE(daemon_test::eventually([&] { return lastLoggedUser(*b) == "alice"; }))
        << readFile(b->apache.accessLog());

    ASSERT_EQ(a->instance.ctl({"group", "member", "staff", "alice"}), 0);
    // The group reaches A at its next look at the store; a refresh before
    // that builds the old groups again. So: refresh until B has both.
    std::string said;
    EXPECT_TRUE(daemon_test::eventually([&] {
        said = task(*a, "host-a", {"refresh", "all_sessions", "alice"});
        const std::string groups = echoed(browser.get(b->url("/cgi-bin/headers")), "HTTP_YT_GROUPS");
        return groups == "\"sales\",\"staff\"" || groups == "\"staff\",\"sales\"";
    }, 60)) << browser.get(b->url("/cgi-bin/headers")).body;
    EXPECT_NE(said.find("DVZIC1118I"), std::string::npos) << said << diagnostics();

    const std::string atBCookie = browser.cookie(b->host, kCookie);
    browser.get(b->url("/qzrvlogout"));
    carry(browser, *a, atBCookie);
    EXPECT_TRUE(daemon_test::eventually([&] { return asksForLogin(browser.get(a->url("/cgi-bin/headers"))); }))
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

// Switching user over a distributed session: alice at A switches to bob,
// which pushes bob's credential on her session at the server (depth 2) and
// B serves bob; the logout at B pops it: the same session at the server,
// alice again at both hosts, under a new cookie.
TEST_F(DSessTwoHosts, ASwitchedUserIsSeenAtBothHostsUntilItsLogout) {
    switchUser = true;
    ASSERT_NO_FATAL_FAILURE(startBoth());
    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    const std::string before = browser.cookie(a->host, kCookie);
    const auto sessions = server->sessions("protected");
    ASSERT_EQ(sessions.size(), 1u);
    const std::string id = sessions.begin()->first;
    const Response form =
        browser.get(a->url("/switchuser.html"), "Referer: " + a->url("/cgi-bin/headers") + "\r\n");
    ASSERT_EQ(form.status, 200) << form.describe() << diagnostics();
    const Response switched = browser.post(
        a->url("/qzrvsu.form"), "username=bob&dest_url=/cgi-bin/headers&auth_method=su-password");
    ASSERT_EQ(switched.status, 302) << switched.describe() << diagnostics();
    EXPECT_EQ(echoed(browser.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER"), "bob");
    const auto pushed = server->sessions("protected");
    ASSERT_EQ(pushed.count(id), 1u) << "the same session at the server";
    EXPECT_EQ(depthOf(pushed.at(id)), "2") << pushed.at(id);

    carry(browser, *b, browser.cookie(a->host, kCookie));
    EXPECT_EQ(echoed(browser.get(b->url("/cgi-bin/headers")), "HTTP_YT_USER"), "bob")
        << diagnostics();
    const Response out = browser.get(b->url("/qzrvlogout"));
    EXPECT_EQ(out.status, 302) << out.describe() << diagnostics();
    EXPECT_EQ(echoed(browser.get(b->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice")
        << diagnostics();
    const auto popped = server->sessions("protected");
    ASSERT_EQ(popped.count(id), 1u) << "the same session at the server";
    EXPECT_EQ(depthOf(popped.at(id)), "1") << popped.at(id);
    const std::string after = browser.cookie(b->host, kCookie);
    EXPECT_NE(after, before) << "a new cookie";
    carry(browser, *a, after);
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return echoed(browser.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER") == "alice"; },
        30))
        << diagnostics();
}

// "displace" with the displacement form: a second login at B is held and
// gets the form; "Yes" lets the held request go on at B as alice and ends
// her session at A, whose next request asks for a login.
TEST_F(DSessTwoHosts, TheDisplacementFormEndsTheOtherHostsSession) {
    storeCommands = {{"user", "policy", "alice", "max-concurrent-web-sessions", "displace"}};
    ASSERT_NO_FATAL_FAILURE(
        startBoth("vuruz-displacement-form = displace.html\n"
                  "vuruz-displacement-uri = /dsess/displace\n"));
    sso_e2e::Browser first({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(first, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    ASSERT_EQ(echoed(first.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice");

    sso_e2e::Browser second({});
    const Response page = second.get(b->url("/cgi-bin/headers"));
    std::string action = htmlUnescaped(pageAttribute(page.body, "action="));
    if (action.rfind("http", 0) != 0) action = b->url(action);
    const Response form =
        second.post(action, "username=alice&password=" + formEncode(sso_e2e::kPassword));
    ASSERT_NE(form.body.find("name=\"answer\""), std::string::npos)
        << form.describe() << diagnostics();
    // The form posts to the held request's URL with the form's URI as query.
    std::string displace = htmlUnescaped(pageAttribute(form.body, "action="));
    if (displace.rfind("http", 0) != 0) displace = b->url(displace);
    EXPECT_NE(displace.find("/dsess/displace"), std::string::npos) << displace;
    EXPECT_EQ(echoed(first.get(a->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice")
        << "A is served while B waits";

    const Response done = second.follow(second.post(displace, "answer=Yes"));
    EXPECT_EQ(echoed(second.get(b->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice")
        << done.describe() << diagnostics();
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return asksForLogin(first.get(a->url("/cgi-bin/headers"))); }, 30))
        << "A's session is displaced" << diagnostics();
    EXPECT_EQ(echoed(second.get(b->url("/cgi-bin/headers")), "HTTP_YT_USER"), "alice");
}

// A pending forms sign-on that moves to the other host: A captures the
// application's login page and redirects to its form's action with the
// sign-on's marker; the browser follows the redirect at B, which takes the
// session from the server and posts the form with what the vault holds
// then (changed after the move: B reads the vault again, nothing of it
// travelled). No vault value reaches the server or a trace.
TEST_F(DSessTwoHosts, APendingFormsSignOnMovesToTheOtherHost) {
    fsso = true;
    ASSERT_NO_FATAL_FAILURE(startBoth());
    sso_e2e::Browser browser({});
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, *a, sso_e2e::kPassword, "/cgi-bin/headers"));
    const Response redirect = browser.get(a->url("/cgi-bin/app-login"));
    ASSERT_EQ(redirect.status, 302) << redirect.describe() << diagnostics();
    const std::string location = redirect.header("Location");
    const size_t path = location.find("/cgi-bin/app-check?lang=de&KVZKN-FSSO=");
    ASSERT_NE(path, std::string::npos) << location;

    ASSERT_NO_FATAL_FAILURE(setVault(*a, "alice-be2", "Moved pass&2"));
    carry(browser, *b, browser.cookie(a->host, kCookie));
    const Response post = browser.get(b->url(location.substr(path)));
    EXPECT_EQ(echoed(post, "method"), "POST") << post.describe() << diagnostics();
    EXPECT_EQ(echoed(post, "query"), "lang=de");
    EXPECT_EQ(echoed(post, "body"), "token=t-1&user=alice-be2&pass=Moved+pass%262") << post.body;
    EXPECT_EQ(echoed(post, "HTTP_YT_USER"), "alice") << "B served alice's session";

    for (const auto& [id, info] : server->sessions("protected"))
        for (const auto& [key, value] : server->session(id, "protected"))
            for (const char* secret : {"alice-be", "Backend", "Moved pass"})
                EXPECT_EQ(value.find(secret), std::string::npos) << key << " on the server";
    for (PluginHost* h : {a.get(), b.get()}) {
        const std::string traces = h->everything();
        for (const char* secret : {"Backend pass", "Moved pass", "alice-be"})
            EXPECT_EQ(traces.find(secret), std::string::npos) << h->host << ": " << secret;
    }
}

}  // namespace
}  // namespace kvsarnikd_test
