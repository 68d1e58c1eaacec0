// Logging in end to end on the product's module libraries: a real Apache
// httpd with the glue module, a running kvsarnikd whose protected host runs
// the modules of the shipped kvsarnik.conf (forms login, session cookie,
// account pages), a CGI script behind the host that echoes what it
// receives, and a policy store with alice and bob made with policyctl.
#include <stdio.h>
#include <stdlib.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvfmt/base64_codec.h"
#include "kvsarnikd_instance.h"
#include "kvtest/chromium_session.h"
#include "kvtest/login_origin_cases.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

const char kAlicePassword[] = "Alice-pass-1";
const char kBobPassword[] = "Bob-pass-1";
const char kCookie[] = "KV-SARNIK-H-session-id";

// What the protected application receives: the method, query, a few
// headers and the body.
const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"authorization=$HTTP_AUTHORIZATION\"\n"
    "echo \"referer=$HTTP_REFERER\"\n"
    "echo \"cookie=$HTTP_COOKIE\"\n"
    "echo \"content-type=$CONTENT_TYPE\"\n"
    "printf 'body='; cat\n";

class PluginLogin : public ApacheDaemonTest {
protected:
    /* Starts everything with the shipped module configuration, changed as
     * the test asks. */
    void start(const std::function<void(ShippedConfig&)>& change = nullptr, const std::string& moduleMgr = "") {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        ShippedConfig shipped;
        if (change) change(shipped);
        instance.writeConf(protectedHostConf(8, 60, "GET = r\nPOST = r\n",
                                             "session-timeout-granularity = 1\n" + moduleMgr,
                                             shipped.moduleStanzas(),
                                             shipped.hostModuleLists()));
        for (const auto& [user, password] : {std::pair{"alice", kAlicePassword}, {"bob", kBobPassword}}) {
            const std::string pw = instance.root + "/" + user + ".pw";
            std::ofstream(pw) << password << "\n";
            ASSERT_EQ(instance.ctl({"user", "add", user, "--password-file", pw}), 0) << user;
        }
        // Everybody may read the open page; only users who logged in the
        // closed one and the application.
        const std::vector<std::vector<std::string>> shape = {
            {"acl", "create", "open-page"},
            {"acl", "set", "open-page", "any-other", "Tr"},
            {"acl", "set", "open-page", "unauthenticated", "Tr"},
            {"acl", "attach", "/KVSarnik/protected/open", "open-page"},
            {"acl", "create", "closed-page"},
            {"acl", "set", "closed-page", "any-other", "Tr"},
            {"acl", "set", "closed-page", "unauthenticated", "T"},
            {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"},
            {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"},
        };
        for (const auto& args : shape) ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("open/index.html", "open page\n");
        apache.addDocument("closed/index.html", "closed page\n");
        apache.addCGI("echo", kEcho);
        // An application that says how its answer may be cached: the
        // query is its Cache-Control.
        apache.addCGI("own-cache",
                      "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nCache-Control: %s\\r\\n\\r\\nmine\\n' "
                      "\"$(printf '%s' \"$QUERY_STRING\" | sed 's/%20/ /g')\"\n");
        // The application may see the Authorization header it is given.
        apache.addDirectives("<Directory \"" + apache.cgiDir() + "\">\n  CGIPassAuth On\n</Directory>");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    /* A request with one browser's cookie jar; fields make it a POST, each
     * "name=value" form-encoded as a browser does. */
    zkntest::HttpResult ask(const std::string& jar, const std::string& target,
                            const std::vector<std::string>& fields = {}, const std::vector<std::string>& headers = {},
                            const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"-c", jar, "-b", jar};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(target.rfind("http", 0) == 0 ? target : url(target));
        return zkntest::curl(args, instance.root);
    }
    static std::string attribute(const std::string& page, const std::string& before) {
        const size_t at = page.find(before + "\"");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + before.size() + 1;
        return page.substr(from, page.find('"', from) - from);
    }
    static std::string unescaped(std::string text) {
        for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
                 {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}})
            for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
                text.replace(at, entity.size(), c);
        return text;
    }
    /* The page's form as the browser posts it: its hidden fields and the
     * fields given. */
    zkntest::HttpResult submit(const std::string& jar, const std::string& page, std::vector<std::string> fields,
                               const std::vector<const char*>& hidden = {"zkn_url", "zkn_referer", "zkn_cookies",
                                                                         "zkn_http_body", "zkn_username"}) {
        for (const char* name : hidden) {
            const std::string value = attribute(page, std::string("name=\"") + name + "\" value=");
            if (value != "<none>") fields.push_back(std::string(name) + "=" + unescaped(value));
        }
        return ask(jar, attribute(page, "action="), fields);
    }
    zkntest::HttpResult logIn(const std::string& jar, const std::string& path, const std::string& user,
                              const std::string& password) {
        const zkntest::HttpResult page = ask(jar, path);
        return submit(jar, page.body, {"username=" + user, "password=" + password});
    }
    std::string cookieOf(const std::string& jar) const {
        std::ifstream in(jar);
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(std::string("\t") + kCookie + "\t");
            if (at != std::string::npos) return line.substr(at + strlen(kCookie) + 2);
        }
        return "";
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
    std::string auditRecords() const {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(instance.auditDir(), error))
            all += readFile(entry.path().string());
        return all;
    }
    // The audit queue writes a record after the answer that caused it.
    bool audited(const std::string& text) const {
        return zkntest::eventually([&] { return auditRecords().find(text) != std::string::npos; });
    }
    std::string jar(const std::string& who) const { return instance.root + "/" + who + ".jar"; }

    int port = 0;
};

// The login page, its form, the 302 back with the session cookie, the
// application's Basic header from the posted credentials (never the
// browser's own), a wrong password and the login URI asked for without a
// POST.
TEST_F(PluginLogin, LoginPageSessionAndTheApplicationsBasicHeader) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string alice = jar("alice");
    const zkntest::HttpResult page = ask(alice, "/cgi-bin/echo?x=1");
    ASSERT_EQ(page.status, 200) << page.error << diagnostics();
    EXPECT_EQ(page.header("content-type"), "text/html");
    EXPECT_EQ(page.header("cache-control"), "no-cache, no-store");
    EXPECT_EQ(page.header("pragma"), "no-cache");
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    EXPECT_EQ(attribute(page.body, "action="), url("/cgi-bin/echo?/qzrvlogin.form")) << page.body;
    EXPECT_NE(page.body.find("name=\"username\""), std::string::npos);
    EXPECT_NE(page.body.find("name=\"password\""), std::string::npos);

    const zkntest::HttpResult wrong = submit(alice, page.body, {"username=alice", "password=nope"});
    EXPECT_EQ(wrong.status, 200);
    EXPECT_EQ(attribute(wrong.body, "class=\"error\" title="), "0x132120C8") << wrong.body;
    EXPECT_TRUE(cookieOf(alice).empty());

    const zkntest::HttpResult login = submit(alice, wrong.body, {"username=alice", std::string("password=") + kAlicePassword});
    ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    EXPECT_EQ(login.header("location"), url("/cgi-bin/echo?x=1"));
    const std::string cookie = cookieOf(alice);
    EXPECT_EQ(cookie.size(), 68u) << cookie;
    const zkntest::HttpResult echoed = ask(alice, "/cgi-bin/echo?x=1", {}, {"Authorization: Basic ZXZlOmV2ZQ=="});
    EXPECT_EQ(echoed.status, 200) << diagnostics();
    // The browser never stores the logged-in user's answer unless the
    // application marked it public (or said "no-store" itself), whatever
    // else it said of caching; the header is sent once.
    EXPECT_EQ(echoed.header("cache-control"), "no-store");
    for (const auto& [own, sent] : std::vector<std::pair<std::string, std::string>>{
             {"max-age=60", "no-store"},
             {"private, max-age=60", "no-store"},
             {"no-cache", "no-store"},
             {"public, max-age=60", "public, max-age=60"},
             {"no-store, private", "no-store, private"}}) {
        std::string query = own;
        for (size_t at = query.find(' '); at != std::string::npos; at = query.find(' ', at)) query.replace(at, 1, "%20");
        const zkntest::HttpResult answer = ask(alice, "/cgi-bin/own-cache?" + query);
        EXPECT_EQ(answer.status, 200) << answer.body << diagnostics();
        EXPECT_EQ(answer.body, "mine\n") << own;
        EXPECT_EQ(answer.header("cache-control"), sent) << "the application said \"" << own << "\"";
        EXPECT_EQ(answer.headers.count("cache-control"), 1u) << own;
    }
    EXPECT_NE(echoed.body.find("authorization=Basic YWxpY2U6QWxpY2UtcGFzcy0x\n"), std::string::npos) << echoed.body;
    EXPECT_NE(echoed.body.find("query=x=1\n"), std::string::npos) << echoed.body;

    EXPECT_EQ(ask(alice, "/qzrvlogin.form").status, 404) << "Apache's own answer";
    EXPECT_EQ(ask(jar("bob"), "/closed/index.html").body.find("closed page"), std::string::npos);
}

// A POST the login interrupted comes back after it, with its body, query,
// Referer, cookies and content type; a body above "max-cached-http-body"
// is not kept (DVZIC1115W).
TEST_F(PluginLogin, AnInterruptedPostIsReplayed) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string alice = jar("alice");
    std::ofstream(alice) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tapp\t42\n";
    const zkntest::HttpResult page =
        ask(alice, "/cgi-bin/echo?step=2", {"item=7", "note=a b&c"}, {"Referer: " + url("/shop")});
    ASSERT_EQ(page.status, 200) << diagnostics();
    ASSERT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.body;
    const zkntest::HttpResult replay =
        submit(alice, page.body, {"username=alice", std::string("password=") + kAlicePassword});
    EXPECT_EQ(replay.status, 200) << replay.body << diagnostics();
    for (const std::string line : {"method=POST\n", "query=step=2\n", "content-type=application/x-www-form-urlencoded\n",
                                    "body=item=7&note=a+b%26c"})
        EXPECT_NE(replay.body.find(line), std::string::npos) << line << replay.body;
    EXPECT_NE(replay.body.find("referer=" + url("/shop") + "\n"), std::string::npos) << replay.body;
    EXPECT_NE(replay.body.find("app=42"), std::string::npos) << replay.body;

    const std::string bob = jar("bob");
    const zkntest::HttpResult large = ask(bob, "/cgi-bin/echo", {"big=" + std::string(2100, 'x')});
    ASSERT_NE(large.body.find("<h1>Log in</h1>"), std::string::npos) << large.body;
    EXPECT_EQ(attribute(large.body, "name=\"zkn_http_body\" value="), "");
    EXPECT_TRUE(zkntest::eventually_contains(instance.daemonErr, "DVZIC1115W")) << readFile(instance.daemonErr);
}

// The pieces of base64 text that spell the secret wherever it stands in
// an encoded body (three alignments; the characters its neighbours share
// left out).
std::vector<std::string> base64Spellings(const std::string& secret) {
    std::vector<std::string> spellings;
    for (size_t shift = 0; shift < 3; ++shift) {
        const std::string shifted = std::string(shift, 'x') + secret;
        std::string text(kv_base64::encoded_length(shifted.size()) + 1, '\0');
        text.resize(kv_base64::encode(kv_base64::kStandard, shifted.data(), shifted.size(), text.data()));
        spellings.push_back(text.substr(4, text.size() - 8));
    }
    return spellings;
}

// A failed login's page keeps nothing of the login's own body, whichever
// way the form came (its hidden fields empty, left out, or from a page that
// kept an interrupted POST): the password shows neither clear nor base64,
// and a body the page carries is the interrupted request's alone.
TEST_F(PluginLogin, AFailedLoginsPageKeepsNoTraceOfThePassword) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string wrong = "Wrong-pass-7";
    // Two users, so that no account locks before the last attempt.
    std::vector<std::string> typed = {"username=alice", "password=" + wrong};
    const auto traceless = [&](const zkntest::HttpResult& r) {
        EXPECT_EQ(r.status, 200) << r.body << diagnostics();
        EXPECT_NE(r.body.find("<h1>Log in</h1>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find(wrong), std::string::npos) << r.body;
        for (const std::string& spelling : base64Spellings(wrong))
            EXPECT_EQ(r.body.find(spelling), std::string::npos) << spelling << " in " << r.body;
        return attribute(r.body, "name=\"zkn_http_body\" value=");
    };
    {
        SCOPED_TRACE("posted to the login URI without the hidden fields");
        EXPECT_EQ(traceless(ask(jar("direct"), "/qzrvlogin.form", typed)), "");
    }
    {
        SCOPED_TRACE("posted with empty hidden fields");
        std::vector<std::string> fields = typed;
        for (const char* name : {"zkn_url=", "zkn_referer=", "zkn_cookies=", "zkn_http_body="}) fields.push_back(name);
        EXPECT_EQ(traceless(ask(jar("empty"), "/qzrvlogin.form", fields)), "");
    }
    typed[0] = "username=bob";
    {
        SCOPED_TRACE("from the page of an interrupted GET");
        const std::string browser = jar("get");
        const zkntest::HttpResult page = ask(browser, "/closed/index.html");
        EXPECT_EQ(traceless(submit(browser, page.body, typed)), "");
    }
    {
        SCOPED_TRACE("from the page of an interrupted POST, twice");
        const std::string browser = jar("post");
        const zkntest::HttpResult page = ask(browser, "/cgi-bin/echo", {"item=7"});
        const std::string kept = attribute(page.body, "name=\"zkn_http_body\" value=");
        ASSERT_NE(kept, "") << page.body;
        const zkntest::HttpResult once = submit(browser, page.body, typed);
        EXPECT_EQ(traceless(once), kept);
        EXPECT_EQ(traceless(submit(browser, once.body, typed)), kept);
    }
}

// The administrator's audit tells a wrong password of a real user from a
// name nobody has, though the browser gets the same page for both.
TEST_F(PluginLogin, AFailedLoginIsAuditedWithWhatWasWrong) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string failures = instance.auditDir() + "/zkn.protected.authn.forms.unsuccessful.log";
    const zkntest::HttpResult wrong = logIn(jar("real"), "/closed/index.html", "alice", "not-her-password");
    const zkntest::HttpResult unknown = logIn(jar("unknown"), "/closed/index.html", "alicia", "not-her-password");
    EXPECT_EQ(attribute(wrong.body, "class=\"error\" title="), attribute(unknown.body, "class=\"error\" title="));
    ASSERT_TRUE(zkntest::eventually_contains(failures, "\"dvtrc principal\":\"alicia\"")) << readFile(failures);
    std::string aliceRecord, aliciaRecord;
    std::istringstream lines(readFile(failures));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"dvtrc principal\":\"alice\"") != std::string::npos) aliceRecord = line;
        if (line.find("\"dvtrc principal\":\"alicia\"") != std::string::npos) aliciaRecord = line;
    }
    EXPECT_NE(aliceRecord.find("\"dvtrc reason\":\"invalidUserPassword\""), std::string::npos) << aliceRecord;
    EXPECT_NE(aliciaRecord.find("\"dvtrc reason\":\"invalidUserName\""), std::string::npos) << aliciaRecord;
}

// The session ends when it is idle for longer than "inactive-timeout": the
// next request is anonymous, and the end is audited.
TEST_F(PluginLogin, TheIdleTimeoutEndsTheSession) {
    ASSERT_NO_FATAL_FAILURE(start([](ShippedConfig& c) { c.set("sesscookie", "inactive-timeout", "3"); }));
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, "/closed/index.html", "alice", kAlicePassword).status, 302) << diagnostics();
    EXPECT_EQ(ask(alice, "/closed/index.html").body, "closed page\n");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_NE(ask(alice, "/closed/index.html").body.find("<h1>Log in</h1>"), std::string::npos);
    EXPECT_TRUE(audited("session end: idleTimeout")) << auditRecords();
}

// The sessions open when the daemon stops end with it, and their records
// say so: nobody terminated them.
TEST_F(PluginLogin, TheSessionsOpenAtAStopAreAuditedAsEndedByTheStop) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, "/closed/index.html", "alice", kAlicePassword).status, 302) << diagnostics();
    EXPECT_EQ(ask(alice, "/closed/index.html").body, "closed page\n");
    EXPECT_EQ(auditRecords().find("serverShutdown"), std::string::npos) << auditRecords();
    apache.stop();
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    EXPECT_NE(auditRecords().find("session end: serverShutdown"), std::string::npos) << auditRecords();
    EXPECT_EQ(auditRecords().find("sessionTerminatedByAdmin"), std::string::npos) << auditRecords();
}

// The password is changed in the store (alice logs in with the new one,
// not the old), the change audited; help; logout ends the session, clears
// the cookie and shows the logout page.
TEST_F(PluginLogin, PasswordChangeHelpAndLogout) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, "/closed/index.html", "alice", kAlicePassword).status, 302) << diagnostics();
    const zkntest::HttpResult form = ask(alice, "/qzrvpasswd");
    ASSERT_NE(form.body.find("<h1>Change password</h1>"), std::string::npos) << form.body << diagnostics();
    const zkntest::HttpResult changed =
        submit(alice, form.body, {std::string("old=") + kAlicePassword, "new=Alice-pass-2", "new2=Alice-pass-2"});
    EXPECT_NE(changed.body.find("<h1>Password changed</h1>"), std::string::npos) << changed.body << diagnostics();
    EXPECT_TRUE(audited("password change: changed")) << auditRecords();
    EXPECT_NE(ask(alice, "/qzrvhelp").body.find("logged in as alice"), std::string::npos);

    const zkntest::HttpResult out = ask(alice, "/qzrvlogout");
    EXPECT_NE(out.body.find("<h1>Logged out</h1>"), std::string::npos) << out.body;
    // What the browser kept of the site goes with the session.
    EXPECT_EQ(out.header("clear-site-data"), "\"cache\"");
    EXPECT_TRUE(cookieOf(alice).empty()) << "the cookie is cleared";
    EXPECT_NE(ask(alice, "/closed/index.html").body.find("<h1>Log in</h1>"), std::string::npos);
    EXPECT_TRUE(audited("session end: userLoggedOut")) << auditRecords();

    const std::string again = jar("again");
    EXPECT_EQ(logIn(again, "/closed/index.html", "alice", kAlicePassword).status, 200) << "the old password";
    EXPECT_EQ(logIn(again, "/closed/index.html", "alice", "Alice-pass-2").status, 302) << "the new one";
}

// A protected page the browser was shown while logged in is not shown
// again from its cache after the logout: Apache's file was last changed
// two days ago and says nothing of caching, so a browser left to guess a
// freshness from Last-Modified would keep it for hours; the answer makes
// headless Chromium ask again, and it gets the login page.
TEST_F(PluginLogin, TheBrowserShowsTheLoginPageAfterTheLogoutNotTheCachedPage) {
    if (kvtest::HeadlessChromium::binaryPath().empty()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
    ASSERT_NO_FATAL_FAILURE(start());
    const char page[] = "the closed page of long ago";
    apache.addDocument("closed/old.html", std::string("<html><body><p>") + page + "</p></body></html>\n");
    std::filesystem::last_write_time(apache.docRoot() + "/closed/old.html",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    kvtest::ChromiumSession browser(instance.root);
    ASSERT_TRUE(browser.started()) << browser.error();

    ASSERT_TRUE(browser.navigate(url("/closed/old.html"))) << browser.error();
    ASSERT_NE(browser.text().find("Log in"), std::string::npos) << browser.text() << diagnostics();
    ASSERT_TRUE(browser.runAndAwaitLoad("const f = document.querySelector('input[name=\"password\"]').form;"
                                        "f.querySelector('input[name=\"username\"]').value = 'alice';"
                                        "f.querySelector('input[name=\"password\"]').value = '" +
                                        std::string(kAlicePassword) + "'; f.submit();"))
        << browser.error();
    ASSERT_NE(browser.text().find(page), std::string::npos) << browser.url() << "\n" << browser.text() << diagnostics();

    ASSERT_TRUE(browser.navigate(url("/qzrvlogout"))) << browser.error();
    EXPECT_NE(browser.text().find("Logged out"), std::string::npos) << browser.text();

    ASSERT_TRUE(browser.navigate(url("/closed/old.html"))) << browser.error();
    const std::string after = browser.text();
    EXPECT_EQ(after.find(page), std::string::npos) << "shown from the browser's cache after the logout";
    EXPECT_NE(after.find("Log in"), std::string::npos) << after;
}

// An expired password leads through the change form to the page first
// asked for.
TEST_F(PluginLogin, AnExpiredPasswordLeadsThroughTheChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(instance.ctl({"account", "alice", "--password-expires", "-1s"}), 0);
    // The expiry reaches the daemon at its next look at the store: until
    // then a login goes through (each try with a jar of its own).
    std::string alice;
    zkntest::HttpResult form;
    int tries = 0;
    ASSERT_TRUE(zkntest::eventually([&] {
        alice = jar("alice" + std::to_string(++tries));
        form = logIn(alice, "/closed/index.html", "alice", kAlicePassword);
        return form.body.find("<h1>Change password</h1>") != std::string::npos;
    })) << form.body << diagnostics();
    const zkntest::HttpResult changed =
        submit(alice, form.body, {std::string("old=") + kAlicePassword, "new=Alice-pass-2", "new2=Alice-pass-2"});
    EXPECT_EQ(changed.status, 302) << changed.body << diagnostics();
    EXPECT_EQ(changed.header("location"), url("/closed/index.html"));
    EXPECT_EQ(ask(alice, "/closed/index.html").body, "closed page\n");
}

// With the login-redirect module every login goes to its page, its macros
// filled in.
TEST_F(PluginLogin, TheLoginRedirectModule) {
    ASSERT_NO_FATAL_FAILURE(start([](ShippedConfig& c) {
        c.set("protected", "pre-authzn", "forms, loginredirect, acct-mgmt");
        c.set("loginredirect", "redirect-uri", "/open/index.html?user=%USERNAME%");
    }));
    const zkntest::HttpResult login = logIn(jar("alice"), "/closed/index.html", "alice", kAlicePassword);
    EXPECT_EQ(login.status, 302) << diagnostics();
    EXPECT_EQ(login.header("location"), url("/open/index.html?user=alice"));
}

// Basic authentication switched on instead: one challenge naming the host,
// the web server's own body; credentials served, with the session kept on
// the header; an empty password challenged again.
TEST_F(PluginLogin, BasicAuthenticationInstead) {
    ASSERT_NO_FATAL_FAILURE(start([](ShippedConfig& c) {
        c.set("protected", "session", "ba").set("protected", "authentication", "ba");
        c.set("protected", "pre-authzn", "acct-mgmt").set("protected", "post-authzn", "ba");
        c.set("authentication-levels", "1", "ba");
    }));
    const zkntest::HttpResult challenged = ask(jar("anon"), "/closed/index.html", {}, {}, {"-v"});
    EXPECT_EQ(challenged.status, 401) << diagnostics();
    EXPECT_EQ(challenged.headers.count("www-authenticate"), 1u);
    EXPECT_EQ(challenged.header("www-authenticate"), "basic realm=protected");
    EXPECT_NE(challenged.body.find("401"), std::string::npos) << "Apache's own body: " << challenged.body;
    const std::string credentials = std::string("alice:") + kAlicePassword;
    EXPECT_EQ(ask(jar("alice"), "/closed/index.html", {}, {}, {"-u", credentials}).body, "closed page\n")
        << diagnostics();
    EXPECT_EQ(ask(jar("alice"), "/cgi-bin/echo", {}, {}, {"-u", credentials}).status, 200);
    EXPECT_EQ(ask(jar("empty"), "/closed/index.html", {}, {}, {"-u", "alice:"}).status, 401);
    const zkntest::HttpResult malformed = ask(jar("bad"), "/closed/index.html", {}, {"Authorization: Basic !!!"});
    EXPECT_NE(malformed.status, 401) << "no challenge for a header that is not one";
    EXPECT_EQ(malformed.headers.count("www-authenticate"), 0u);
    EXPECT_TRUE(zkntest::eventually_contains(instance.daemonErr, "DVZIC0401E")) << readFile(instance.daemonErr);
}

// "add-hdr = vyn": the application gets the user's credentials for its
// resource from the credential vault of the daemon's store.
TEST_F(PluginLogin, BasicWithTheVaultsCredentials) {
    ASSERT_NO_FATAL_FAILURE(start([](ShippedConfig& c) {
        c.set("protected", "session", "ba").set("protected", "authentication", "ba");
        c.set("protected", "pre-authzn", "acct-mgmt").set("protected", "post-authzn", "ba");
        c.set("authentication-levels", "1", "ba");
        c.set("ba", "add-hdr", "vyn").set("ba", "vyn-resource-name", "backend");
    }));
    ASSERT_EQ(instance.ctl({"registry", "--type", "native", "--adapter", "no"}), 0);
    const char* binaries = getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binaries, nullptr);
    FILE* vault = popen((std::string(binaries) + "/platform/vault/vaultctl --store '" + instance.store +
                         "' set alice r:backend alice-be").c_str(),
                        "w");
    ASSERT_NE(vault, nullptr);
    fputs("Backend-pass-1\n", vault);
    ASSERT_EQ(pclose(vault), 0);
    instance.ctl({"acl", "list"});  // the store's files go back to the daemon's account
    // The vault's entry is used from the daemon's next look at the store.
    zkntest::HttpResult echoed;
    EXPECT_TRUE(zkntest::eventually([&] {
        echoed = ask(jar("alice"), "/cgi-bin/echo", {}, {}, {"-u", std::string("alice:") + kAlicePassword});
        return echoed.body.find("authorization=Basic YWxpY2UtYmU6QmFja2VuZC1wYXNzLTE=\n") != std::string::npos;
    })) << echoed.body << diagnostics();
}

// A login posted from another site's page, or not as a form, logs nobody
// in: the login page again with DVZIC4079E, one failed-login audit record
// each, no failure counted against the account; from this host's own page
// or without an Origin it logs in. The table vortaned runs too.
TEST_F(PluginLogin, ALoginFromAnotherSitesPageLogsNobodyIn) {
    ASSERT_NO_FATAL_FAILURE(
        start([](ShippedConfig& c) { c.set("protected", "allowed-login-hosts", kvtest::kAllowedLoginHosts); }));
    const std::string failures = instance.auditDir() + "/zkn.protected.authn.forms.unsuccessful.log";
    size_t refused = 0;
    int row = 0;
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        SCOPED_TRACE(c.name);
        const std::string browser = jar("row" + std::to_string(++row));
        const zkntest::HttpResult page = ask(browser, "/closed/index.html");
        ASSERT_EQ(page.status, 200) << diagnostics();
        std::vector<std::string> fields = {"username=alice", std::string("password=") + kAlicePassword};
        for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
            const std::string value = attribute(page.body, std::string("name=\"") + name + "\" value=");
            if (value != "<none>") fields.push_back(std::string(name) + "=" + unescaped(value));
        }
        const zkntest::HttpResult r = ask(browser, attribute(page.body, "action="), fields, c.curlHeaders(port));
        if (c.logsIn) {
            EXPECT_EQ(r.status, 302) << r.body << diagnostics();
            EXPECT_EQ(ask(browser, "/closed/index.html").body, "closed page\n");
        } else {
            ++refused;
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(attribute(r.body, "class=\"error\" title="), "0x35F02FEF") << r.body;
            EXPECT_NE(r.body.find("<h1>Log in</h1>"), std::string::npos) << r.body;
            // The page keeps nothing of what the refused one carried: no
            // body (its password) and no way back to be taken after a
            // login typed into it.
            EXPECT_EQ(attribute(r.body, "name=\"zkn_http_body\" value="), "") << r.body;
            EXPECT_EQ(attribute(r.body, "name=\"zkn_url\" value="), "zkn_url_to_be_ignored") << r.body;
            EXPECT_EQ(r.body.find(kAlicePassword), std::string::npos) << r.body;
            EXPECT_NE(ask(browser, "/closed/index.html").body, "closed page\n");
        }
    }
    const auto records = [&] {
        const std::string text = readFile(failures);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    zkntest::eventually([&] { return records() >= refused; });
    EXPECT_EQ(records(), refused) << readFile(failures);
    // Refusals are never tried: more of them than the lock-out allows, with
    // a wrong password, and alice still logs in.
    for (int i = 0; i < 6; ++i)
        ask(jar("evil"), "/qzrvlogin.form", {"username=alice", "password=not-it"}, {"Origin: http://evil.example"});
    EXPECT_EQ(logIn(jar("later"), "/closed/index.html", "alice", kAlicePassword).status, 302) << diagnostics();
}

// The password change takes its POST from this host's pages only, by the
// login's rule (the refusing rows of the same table): refused untried,
// the password stays as it was.
TEST_F(PluginLogin, APasswordChangeFromAnotherSitesPageChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(
        start([](ShippedConfig& c) { c.set("protected", "allowed-login-hosts", kvtest::kAllowedLoginHosts); }));
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, "/closed/index.html", "alice", kAlicePassword).status, 302) << diagnostics();
    const std::vector<std::string> change = {std::string("old=") + kAlicePassword, "new=Alice-pass-2",
                                             "new2=Alice-pass-2"};
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        if (c.logsIn) continue;
        SCOPED_TRACE(c.name);
        const zkntest::HttpResult r = ask(alice, "/qzrvpasswd.form", change, c.curlHeaders(port));
        EXPECT_NE(r.body.find("35F02FEF"), std::string::npos) << r.status << r.body;
    }
    EXPECT_EQ(logIn(jar("again"), "/closed/index.html", "alice", kAlicePassword).status, 302) << "unchanged";
    const zkntest::HttpResult own = ask(alice, "/qzrvpasswd.form", change, {"Origin: " + url("")});
    EXPECT_NE(own.body.find("<h1>Password changed</h1>"), std::string::npos) << own.body << diagnostics();
}

// The lock-out answer tells nobody whether a name is a real user's, with
// the shipped late notice and error pages: ten wrong tries for alice and
// ten for a name nobody has, then the right password for both, get the
// same answers, byte for byte but for the session cookie, though alice's
// account locked at the fifth; so does the password change that proves
// the old password of someone without a login.
TEST_F(PluginLogin, TheLockOutAnswerDoesNotTellRealNamesFromUnknownOnes) {
    const ShippedConfig shipped;
    ASSERT_EQ(shipped.get("kvweb-plugins", "late-lockout-notification"), "true");
    ASSERT_NO_FATAL_FAILURE(start([&](ShippedConfig& c) {
        // The shipped process-wide value, and the shipped error pages, for
        // this host (the tests' own [kvweb-plugins] and [error-pages]).
        c.set("protected", "late-lockout-notification", shipped.get("kvweb-plugins", "late-lockout-notification"));
    }, shipped.stanzas({"error-pages"}).replace(0, 13, "[error-pages:protected]")));
    const std::string real = jar("real"), unknown = jar("unknown");
    std::string realPage = ask(real, "/closed/index.html").body;
    std::string unknownPage = ask(unknown, "/closed/index.html").body;
    const auto answer = [&](const zkntest::HttpResult& r, const std::string& cookie) {
        std::string text = std::to_string(r.status) + "\n";
        for (const auto& [name, value] : r.headers)
            if (name != "set-cookie" && name != "date") text += name + ": " + value + "\n";
        std::string body = r.body;
        if (!cookie.empty())
            for (size_t at = body.find(cookie); at != std::string::npos; at = body.find(cookie))
                body.replace(at, cookie.size(), "<cookie>");
        return text + "\n" + body;
    };
    for (int attempt = 1; attempt <= 11; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // The eleventh is alice's right password: her account is locked.
        const std::string password = attempt <= 10 ? "not-it" : kAlicePassword;
        const zkntest::HttpResult a = submit(real, realPage, {"username=alice", "password=" + password});
        const zkntest::HttpResult b = submit(unknown, unknownPage, {"username=alicia", "password=" + password});
        EXPECT_EQ(a.status, 200) << a.body << diagnostics();
        EXPECT_EQ(attribute(a.body, "class=\"error\" title="), "0x132120C8") << a.body;
        EXPECT_EQ(answer(a, cookieOf(real)), answer(b, cookieOf(unknown)));
        realPage = a.body;
        unknownPage = b.body;
    }
    EXPECT_NE(logIn(jar("later"), "/closed/index.html", "alice", kAlicePassword).status, 302) << "alice is locked";
    EXPECT_EQ(logIn(jar("bob"), "/closed/index.html", "bob", kBobPassword).status, 302);
    // The password change of someone without a login, which proves the old
    // password first, answers the locked account as the unknown name too.
    for (const char* old : {"not-it", kAlicePassword}) {
        SCOPED_TRACE(old);
        const std::vector<std::string> change = {std::string("old=") + old, "new=Other-pass-3", "new2=Other-pass-3"};
        std::vector<std::string> forAlice = change, forAlicia = change;
        forAlice.push_back("zkn_username=alice");
        forAlicia.push_back("zkn_username=alicia");
        const zkntest::HttpResult a = ask(jar("change-real"), "/qzrvpasswd.form", forAlice);
        const zkntest::HttpResult b = ask(jar("change-unknown"), "/qzrvpasswd.form", forAlicia);
        EXPECT_NE(a.status, 302) << a.body;
        EXPECT_EQ(answer(a, cookieOf(jar("change-real"))), answer(b, cookieOf(jar("change-unknown"))));
    }
}

// At the highest trace level of every component, nothing of the runs
// above gives away a password, an Authorization value, a session cookie or
// the Basic header the forms module built.
TEST_F(PluginLogin, NoSecretInAnyTraceLogOrAudit) {
    // Where the daemon's account may write (the instance is handed over
    // to it when the test runs as root).
    const std::string traces = instance.root + "/var/kvsarnik/log/trace.log";
    setenv("KV_TRACE_LEVELS", "*=9", 1);
    setenv("KV_TRACE_FILE", traces.c_str(), 1);
    start();
    unsetenv("KV_TRACE_LEVELS");
    unsetenv("KV_TRACE_FILE");
    ASSERT_FALSE(HasFatalFailure());
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, "/cgi-bin/echo", "alice", kAlicePassword).status, 302) << diagnostics();
    ask(alice, "/cgi-bin/echo", {"a=1"}, {"Authorization: Basic Ym9iOkJvYi1zZWNyZXQtNw=="});
    const zkntest::HttpResult form = ask(alice, "/qzrvpasswd");
    submit(alice, form.body, {std::string("old=") + kAlicePassword, "new=Alice-pass-9", "new2=Alice-pass-9"});
    const std::string cookie = cookieOf(alice);
    ASSERT_EQ(cookie.size(), 68u);
    std::string files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(instance.root, error)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        if (path.find("/htdocs/") != std::string::npos || path.find("/cgi-bin/") != std::string::npos ||
            path.find(".jar") != std::string::npos || path.find(".pw") != std::string::npos ||
            path.find("/var/kvsarnik/db/") != std::string::npos || path.find("/curl.") != std::string::npos)
            continue;
        files += path + "\n";
        const std::string text = readFile(path);
        for (const std::string& secret : {std::string(kAlicePassword), std::string("Alice-pass-9"),
                                          std::string("YWxpY2U6QWxpY2UtcGFzcy0x"),
                                          std::string("Ym9iOkJvYi1zZWNyZXQtNw=="), cookie.substr(24)})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
    }
    EXPECT_NE(files.find("trace.log\n"), std::string::npos) << files;
    EXPECT_GT(readFile(traces).size(), 10000u) << "the daemon traced";
}

}  // namespace
}  // namespace kvsarnikd_test
