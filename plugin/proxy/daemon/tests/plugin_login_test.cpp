// Logging in end to end: a real Apache httpd with the glue module, a running
// kvsarnikd whose protected host loads a cookie session module and a forms
// login module (test module libraries) through its module manager beside the
// built-in unauth module, and a policy store with two users made with
// policyctl.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "kvtest/free_port.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

class PluginLogin : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        page = instance.root + "/opt/kvsarnik/etc/login.html";
        std::ofstream(page) << "<html><body>login form for %URL%</body></html>";
        chmod(page.c_str(), 0644);
        stepUpPage = instance.root + "/opt/kvsarnik/etc/stepup.html";
        std::ofstream(stepUpPage) << "<html><body>second factor for %URL%</body></html>";
        chmod(stepUpPage.c_str(), 0644);
        instance.writeConf(conf());
        for (const std::string& user : {"alice", "bob"}) {
            const std::string pw = instance.root + "/" + user + ".pw";
            std::ofstream(pw) << (user == "alice" ? "Alice-pass-1" : "Bob-pass-1") << "\n";
            ASSERT_EQ(instance.ctl({"user", "add", user, "--password-file", pw}), 0) << user;
        }
        // Everybody may pass the directories; only alice may read the
        // closed page, everybody the open one.
        ASSERT_EQ(instance.ctl({"acl", "create", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "any-other", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "create", "closed-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "any-other", "T"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "unauthenticated", "T"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "user", "alice", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/open", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}), 0);
        // The high page asks for authentication level 2.
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/high", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"pop", "create", "high", "--auth-level", "2"}), 0);
        ASSERT_EQ(instance.ctl({"pop", "attach", "/KVSarnik/protected/high", "high"}), 0);
        // The step-up module's form posts to an object of the same level.
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/zkntest/stepup", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"pop", "attach", "/KVSarnik/protected/zkntest/stepup", "high"}), 0);

        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("open/index.html", "open page\n");
        apache.addDocument("closed/index.html", "closed page\n");
        apache.addDocument("high/index.html", "high page\n");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    std::string conf() const {
        return "[kvweb-plugins]\nuser = " + instance.daemonUser + "\ngroup = " + instance.daemonGroup +
               "\nmax-cached-http-body = 2000\nvirtual-host = protected\n"
               "[proxy-if]\nid = " + instance.ipc + "\nnumber-of-workers = 8\nworker-size = 16000\n"
               "cleanup-interval = 1\nmax-session-lifetime = 2\nweb-server-user = " + webUser + "\n"
               "[protected]\nid = protected-vh\nprotocols = both\nbranch = protected\n"
               "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
               "[error-pages]\ndefault = error.html\n"
               "[aznapi-configuration]\ncache-refresh-interval = 1\n"
               "[authentication-mechanisms]\n"
               "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\nsession-timeout-granularity = 1\n"
               "[modules]\nzkntest-session = kvzkntest-session\nzkntest-login = kvzkntest-login\n"
               "zkntest-stepup = kvzkntest-stepup\nzkntest-gate = kvzkntest-preauthz\n"
               "[common-modules]\nsession = zkntest-session\nauthentication = zkntest-login, zkntest-stepup\n"
               "pre-authzn = zkntest-gate\n"
               "[authentication-levels]\n1 = zkntest-login\n2 = zkntest-stepup\n"
               "[zkntest-login]\nlogin-page = " + page + "\n"
               "[zkntest-stepup]\nstepup-page = " + stepUpPage + "\n"
               "[zkntest-gate]\nlogout-uri = /zkntest/logout\n"
               "[zkntest-session]\nmax-entries = 1000\ninactive-timeout = 3\ntimeout = 600\n";
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    /* A request with the cookie jar of one browser. */
    zkntest::HttpResult ask(const std::string& jar, const std::string& path, const std::string& form = "") {
        std::vector<std::string> args{"-c", jar, "-b", jar, url(path)};
        if (!form.empty()) args.insert(args.begin(), {"--data", form});
        return zkntest::curl(args, instance.root);
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    std::string page, stepUpPage;
    int port = 0;
};

// An anonymous request for a page the unauthenticated user may not read is
// answered with the login page; the right password gives a session cookie
// and the page; the cookie opens what the user's ACL entry allows and is
// refused elsewhere, another user's the other way round; the session ends
// after its idle time-out and the next request is anonymous again.
TEST_F(PluginLogin, LoginSessionAndIdleTimeout) {
    const std::string alice = instance.root + "/alice.jar", bob = instance.root + "/bob.jar";
    const zkntest::HttpResult anonymous = ask(alice, "/closed/index.html");
    EXPECT_EQ(anonymous.status, 200) << anonymous.error << diagnostics();
    EXPECT_NE(anonymous.body.find("login form for"), std::string::npos) << anonymous.body;
    EXPECT_EQ(ask(alice, "/open/index.html").body, "open page\n") << "an open page needs no login";

    const zkntest::HttpResult wrong = ask(alice, "/zkntest/login", "username=alice&password=nope");
    EXPECT_NE(wrong.body.find("login form"), std::string::npos) << "a wrong password gets the page again";

    const zkntest::HttpResult login =
        ask(alice, "/zkntest/login", "username=alice&password=Alice-pass-1&url=/closed/index.html");
    EXPECT_TRUE(login.status == 302 || login.status == 200) << login.status << " " << diagnostics();
    EXPECT_NE(readFile(alice).find("ZKNTEST-SESSION"), std::string::npos) << "a session cookie is set";
    const zkntest::HttpResult closed = ask(alice, "/closed/index.html");
    EXPECT_EQ(closed.status, 200) << diagnostics();
    EXPECT_EQ(closed.body, "closed page\n");

    ask(bob, "/zkntest/login", "username=bob&password=Bob-pass-1");
    EXPECT_NE(readFile(bob).find("ZKNTEST-SESSION"), std::string::npos);
    EXPECT_EQ(ask(bob, "/closed/index.html").status, 403) << "bob's ACL entry does not let him read";
    EXPECT_EQ(ask(bob, "/open/index.html").status, 200);

    // Idle for longer than the inactivity time-out (3 s, swept every
    // second): the session is gone and the request is anonymous again.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const zkntest::HttpResult after = ask(alice, "/closed/index.html");
    EXPECT_NE(after.body.find("login form for"), std::string::npos) << after.status << " " << after.body;
}

// A page that asks for level 2 sends a level-1 session to the level-2
// module's page (the level-1 pages stay open to it), and its second factor
// opens the page; a pre-authorization
// module's logout ends the session at once, and the next request is
// anonymous again.
TEST_F(PluginLogin, StepUpPageAndLogout) {
    const std::string jar = instance.root + "/alice.jar";
    ask(jar, "/zkntest/login", "username=alice&password=Alice-pass-1");
    ASSERT_NE(readFile(jar).find("ZKNTEST-SESSION"), std::string::npos) << diagnostics();
    const zkntest::HttpResult asked = ask(jar, "/high/index.html");
    EXPECT_EQ(asked.status, 200);
    EXPECT_NE(asked.body.find("second factor for /high/index.html"), std::string::npos)
        << asked.status << " " << asked.body << diagnostics();
    EXPECT_EQ(ask(jar, "/closed/index.html").body, "closed page\n") << "the session is still the level-1 one";
    // The second factor: the session reaches level 2 and the page opens.
    const zkntest::HttpResult stepped = ask(jar, "/zkntest/stepup", "password=Alice-pass-1&url=/high/index.html");
    EXPECT_EQ(stepped.status, 302) << stepped.body << diagnostics();
    EXPECT_EQ(ask(jar, "/high/index.html").body, "high page\n") << diagnostics();
    EXPECT_EQ(ask(jar, "/closed/index.html").body, "closed page\n");

    const zkntest::HttpResult out = ask(jar, "/zkntest/logout");
    EXPECT_NE(out.body.find("logged out"), std::string::npos) << out.status << " " << out.body;
    const zkntest::HttpResult after = ask(jar, "/closed/index.html");
    EXPECT_NE(after.body.find("login form for"), std::string::npos) << "the session ended with the logout";
    // Step-up looks for modules from the required level up: an anonymous
    // request for the level-2 page finds none that takes it on.
    EXPECT_EQ(ask(jar, "/high/index.html").status, 403);
}

}  // namespace
}  // namespace kvsarnikd_test
