// Logging in end to end: a real Apache httpd with the glue module, a running
// kvsarnikd whose protected host loads a cookie session module and a forms
// login module (test module libraries) through its module manager beside the
// built-in unauth module, the forms' page files below the instance's page
// root in two languages, and a policy store with two users made with
// policyctl.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
#include "zkntest/module_pages.h"

namespace kvsarnikd_test {
namespace {

class PluginLogin : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        ASSERT_TRUE(zkntest::installModulePages(instance.root));
        instance.writeConf(conf());
        for (const std::string user : {"alice", "bob"}) {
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
        return protectedHostConf(8, 2, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
                                 "[modules]\nzkntest-session = kvzkntest-session\nzkntest-login = kvzkntest-login\n"
                                 "zkntest-stepup = kvzkntest-stepup\nzkntest-gate = kvzkntest-preauthz\n"
                                 "[common-modules]\nsession = zkntest-session\n"
                                 "authentication = zkntest-login, zkntest-stepup\npre-authzn = zkntest-gate\n"
                                 "[authentication-levels]\n1 = zkntest-login\n2 = zkntest-stepup\n"
                                 "[zkntest-login]\nlogin-page = zkntest-login.html\n"
                                 "[zkntest-stepup]\nstepup-page = zkntest-stepup.html\n"
                                 "[zkntest-gate]\nlogout-uri = /zkntest/logout\n"
                                 "[zkntest-session]\nmax-entries = 1000\ninactive-timeout = 3\ntimeout = 600\n");
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    /* A request with the cookie jar of one browser; a form (sent as it
     * stands) makes it a POST. */
    zkntest::HttpResult ask(const std::string& jar, const std::string& path, const std::string& form = "",
                            const std::vector<std::string>& headers = {}) {
        std::vector<std::string> args{"-c", jar, "-b", jar, url(path)};
        if (!form.empty()) args.insert(args.begin(), {"--data", form});
        for (const std::string& h : headers) args.insert(args.begin(), {"-H", h});
        return zkntest::curl(args, instance.root);
    }
    /* A form POST as a browser sends it: each field "name=value" with its
     * value form-encoded. */
    zkntest::HttpResult post(const std::string& jar, const std::string& path, const std::vector<std::string>& fields,
                             const std::vector<std::string>& headers = {}) {
        std::vector<std::string> args{"-c", jar, "-b", jar, url(path)};
        for (const std::string& f : fields) args.insert(args.begin(), {"--data-urlencode", f});
        for (const std::string& h : headers) args.insert(args.begin(), {"-H", h});
        return zkntest::curl(args, instance.root);
    }
    /* The value of the page's attribute that follows the text before, as
     * the page wrote it; "<none>" without one. */
    static std::string attribute(const std::string& page, const std::string& before) {
        const size_t at = page.find(before + "\"");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + before.size() + 1;
        return page.substr(from, page.find('"', from) - from);
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
    /* Every audit record the daemon has written so far, whichever file. */
    std::string auditRecords() const {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(instance.auditDir(), error))
            all += readFile(entry.path().string());
        return all;
    }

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
    EXPECT_NE(anonymous.body.find("<h1>Log in</h1>"), std::string::npos) << anonymous.body;
    EXPECT_EQ(attribute(anonymous.body, "name=\"url\" value="), "/closed/index.html") << anonymous.body;
    EXPECT_EQ(ask(alice, "/open/index.html").body, "open page\n") << "an open page needs no login";

    const zkntest::HttpResult wrong = ask(alice, "/zkntest/login", "username=alice&password=nope");
    EXPECT_NE(wrong.body.find("<h1>Log in</h1>"), std::string::npos) << "a wrong password gets the page again";
    EXPECT_EQ(attribute(wrong.body, "class=\"error\" title="), "0x35F02183") << wrong.body;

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
    EXPECT_NE(after.body.find("<h1>Log in</h1>"), std::string::npos) << after.status << " " << after.body;
    // Nothing holds the swept sessions any more: they are ended, and each
    // end is audited with its reason.
    const std::string audit = auditRecords();
    EXPECT_NE(audit.find("session end: idleTimeout"), std::string::npos) << audit;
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
    EXPECT_NE(asked.body.find("<h1>Second factor</h1>"), std::string::npos)
        << asked.status << " " << asked.body << diagnostics();
    EXPECT_NE(asked.body.find("alice, this page asks"), std::string::npos) << asked.body;
    EXPECT_EQ(attribute(asked.body, "name=\"url\" value="), "/high/index.html") << asked.body;
    EXPECT_EQ(ask(jar, "/closed/index.html").body, "closed page\n") << "the session is still the level-1 one";
    // The second factor: the session reaches level 2 and the page opens.
    const zkntest::HttpResult stepped = ask(jar, "/zkntest/stepup", "password=Alice-pass-1&url=/high/index.html");
    EXPECT_EQ(stepped.status, 302) << stepped.body << diagnostics();
    EXPECT_EQ(ask(jar, "/high/index.html").body, "high page\n") << diagnostics();
    EXPECT_EQ(ask(jar, "/closed/index.html").body, "closed page\n");

    const zkntest::HttpResult out = ask(jar, "/zkntest/logout");
    EXPECT_NE(out.body.find("logged out"), std::string::npos) << out.status << " " << out.body;
    const zkntest::HttpResult after = ask(jar, "/closed/index.html");
    EXPECT_NE(after.body.find("<h1>Log in</h1>"), std::string::npos) << "the session ended with the logout";
    const std::string audit = auditRecords();
    EXPECT_NE(audit.find("session end: userLoggedOut"), std::string::npos) << audit;
    // Step-up looks for modules from the required level up: an anonymous
    // request for the level-2 page finds none that takes it on.
    EXPECT_EQ(ask(jar, "/high/index.html").status, 403);
}

// A German browser gets the German copy of the login page. What the page
// takes from the request is escaped: the page first asked for carries
// markup in its query and comes back URL-encoded in the form, the user name
// of a failed try HTML-escaped. The form posted as the browser would post
// it logs the user in and leads back to that page.
TEST_F(PluginLogin, LoginPageInTheBrowsersLanguageEscapedAndPostedBack) {
    const std::string jar = instance.root + "/alice.jar";
    const std::vector<std::string> german = {"Accept-Language: de-DE,de;q=0.9,en;q=0.5"};
    const zkntest::HttpResult page = ask(jar, "/closed/index.html?from=<script>alert(1)</script>", "", german);
    ASSERT_EQ(page.status, 200) << page.error << diagnostics();
    EXPECT_NE(page.body.find("<h1>Anmeldung</h1>"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << page.body;
    const std::string back = attribute(page.body, "name=\"url\" value=");
    EXPECT_EQ(back, "/closed/index.html?from=%3Cscript%3Ealert(1)%3C/script%3E") << page.body;
    const std::string action = attribute(page.body, "action=");
    EXPECT_EQ(action, "/zkntest/login");

    const zkntest::HttpResult wrong =
        post(jar, action, {"username=\"><b>eve", "password=nope", "url=" + back}, german);
    EXPECT_EQ(wrong.status, 200) << diagnostics();
    EXPECT_NE(wrong.body.find("<h1>Anmeldung</h1>"), std::string::npos) << wrong.body;
    EXPECT_EQ(attribute(wrong.body, "name=\"username\" value="), "&quot;&gt;&lt;b&gt;eve") << wrong.body;
    EXPECT_EQ(attribute(wrong.body, "name=\"url\" value="), back) << "the page still leads back";
    EXPECT_EQ(readFile(jar).find("ZKNTEST-SESSION"), std::string::npos) << "no session for a failed login";

    const zkntest::HttpResult login = post(
        jar, attribute(wrong.body, "action="),
        {"username=alice", "password=Alice-pass-1", "url=" + attribute(wrong.body, "name=\"url\" value=")}, german);
    ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    EXPECT_NE(readFile(jar).find("ZKNTEST-SESSION"), std::string::npos) << "a session cookie is set";
    std::string location = login.header("location");
    const std::string server = url("");
    if (location.rfind(server, 0) == 0) location.erase(0, server.size());
    EXPECT_EQ(location, back) << "back to the page first asked for";
    const zkntest::HttpResult opened = ask(jar, location, "", german);
    EXPECT_EQ(opened.status, 200) << diagnostics();
    EXPECT_EQ(opened.body, "closed page\n");
}

}  // namespace
}  // namespace kvsarnikd_test
