// Generated pages on the wire: vortaned with the shipped page trees answers
// its errors, directory redirects and management redirects from them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::JunctionTest;
using jct_e2e::Response;

// Fixture for the page tests. A test first writes junctions and settings through instance_ and
// only then calls startDaemon(), because the daemon has to find them when it comes up; the
// requests go to port() after that.
class PagesE2e : public JunctionTest {
protected:
    // Reads the page from the source tree, so a test compares the answer with the template itself
    // and needs no edit when the page's text changes.
    std::string shipped(const std::string& relative) const {
        return daemon_test::read_file(daemon_test::env("KV_TEST_SOURCE_DIR") + "/proxy-server/templates/pages/" +
                                      relative);
    }
    // Has no slash at the end; callers append a path that begins with one, as in base() + "/dir/".
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The root junction on the instance's document root, with a directory.
    void localRoot() {
        // Creates "docs" along with "dir", so it has to come before the write below. The directory
        // is what a request for "/dir" without its final slash is redirected to.
        std::filesystem::create_directories(instance_.home() + "/docs/dir");
        jct_e2e::write_file(instance_.home() + "/docs/dir/index.html", "<p>dir</p>\n");
        junction("/", jct_e2e::rootJunctionXml(instance_.home() + "/docs"));
    }
    // A junction "/app" to the echo back end, which is then stopped.
    void deadApp() {
        // The back end still runs when this returns. Each test stops it with
        // backends_.front()->stop() after startDaemon(), so the junction is up but its server no
        // longer answers. front() relies on this being the first back end added.
        jct_e2e::Backend& b = addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
    }
};

TEST_F(PagesE2e, ErrorPagesComeFromTheShippedTemplates) {
    localRoot();
    ASSERT_TRUE(startDaemon()) << log();

    // Asked twice: curl shows the status line exactly as sent, the test's own client gives the
    // parsed headers and body. The quote in the path is there to exercise the escaping of the URL
    // macro.
    const daemon_test::RunResult curl = daemon_test::curl_get(instance_, "/missing'x.html");
    ASSERT_EQ(curl.status, 0) << curl.err;
    EXPECT_EQ(curl.out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << curl.out;

    const Response r = jct_e2e::get(port(), "/missing'x.html");
    ASSERT_TRUE(r.complete) << r.describe();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("cache-control"), "no-cache, no-store");
    EXPECT_EQ(r.header("pragma"), "no-cache");
    EXPECT_FALSE(r.header("date").empty());
    EXPECT_EQ(r.header("server"), "Vortane/7.0.0.0 (Build 121024)");
    EXPECT_EQ(r.header("content-type"), "text/html");
    // The page's own text, its macros filled (the URL escaped).
    std::string expected = shipped("errors/C/38cf0428.html");
    // Replaces every occurrence, searching from the start each time. A value must therefore not
    // contain its own macro, or the loop would never end.
    auto fill = [&expected](const std::string& macro, const std::string& value) {
        for (size_t at; (at = expected.find(macro)) != std::string::npos;) expected.replace(at, macro.size(), value);
    };
    // The same code as in the template's file name, with "0x" in front.
    fill("%ERROR_CODE%", "0x38cf0428");
    fill("%ERROR_TEXT%", "Not Found");
    // The quote arrives as %27, so it can't end a quoted attribute on the page.
    fill("%URL%", "/missing%27x.html");
    fill("%BACK_URL%", "/");
    fill("%BACK_NAME%", "Home");
    // Compares the whole body, so a macro left unfilled or one stray byte fails the test.
    EXPECT_EQ(r.body, expected);

    // HEAD: the page's length, no body.
    jct_e2e::Client head(port());
    const Response h = head.get("/missing'x.html", "", "HEAD");
    EXPECT_EQ(h.status, 404);
    // The length is that of the filled page, not of the template with its macros.
    EXPECT_EQ(h.header("content-length"), std::to_string(expected.size()));
    EXPECT_TRUE(h.body.empty());
    // With no body sent, the client knows where the answer ends, so the connection can stay open.
    EXPECT_NE(jct_e2e::lower(h.header("connection")), "close");

    // The directory redirect names its target on the page.
    const Response dir = jct_e2e::get(port(), "/dir");
    EXPECT_EQ(dir.status, 301) << dir.describe();
    EXPECT_EQ(dir.header("location"), base() + "/dir/");
    EXPECT_NE(dir.body.find("href=\"" + base() + "/dir/\""), std::string::npos) << dir.body;
    EXPECT_NE(dir.body.find("content=\"moved-permanently\""), std::string::npos);

    // HTTP/1.0 without Host: the server's own host name.
    jct_e2e::Client old(port());
    // Sent as raw text, so that no Host header is added for the test.
    const Response noHost = old.exchange("GET /dir HTTP/1.0\r\n\r\n");
    EXPECT_EQ(noHost.status, 301) << noHost.describe();
    const std::string own = noHost.header("location");
    EXPECT_EQ(own.rfind("http://", 0), 0u) << own;
    EXPECT_EQ(own.find("127.0.0.1"), std::string::npos) << own;
    // "/dir/" is five characters; only the end is compared because the host name in front depends
    // on the machine.
    EXPECT_EQ(own.substr(own.size() - 5), "/dir/") << own;
}

// A client expects no body after HEAD and would take the page's bytes for the start of the next
// answer. Once the page is sent anyway, the connection has to be closed. The Server header check
// belongs to the second setting and is independent of this.
TEST_F(PagesE2e, HeadWithBodyEndsTheConnection) {
    instance_.set("content", "error-page-always-include-body", "yes");
    instance_.set("server", "suppress-server-identity", "yes");
    localRoot();
    ASSERT_TRUE(startDaemon()) << log();
    jct_e2e::Client client(port());
    const Response h = client.get("/missing.html", "", "HEAD");
    EXPECT_EQ(h.status, 404) << h.describe();
    EXPECT_EQ(jct_e2e::lower(h.header("connection")), "close");
    EXPECT_FALSE(h.has("server"));
}

TEST_F(PagesE2e, RelativeDirectoryRedirects) {
    localRoot();
    // With these settings Location carries only a path, and the status is 302 where the default
    // run above gets 301.
    instance_.set("server", "redirect-using-relative", "yes");
    instance_.set("server", "trailing-slash-redirect-using-relative", "yes");
    instance_.set("server", "use-302-for-redirects", "yes");
    ASSERT_TRUE(startDaemon()) << log();
    const Response dir = jct_e2e::get(port(), "/dir");
    EXPECT_EQ(dir.status, 302) << dir.describe();
    EXPECT_EQ(dir.header("location"), "/dir/");
    // A path that starts like a network-path reference never sends the
    // browser to another host.
    const Response other = jct_e2e::get(port(), "//other.example/../dir");
    EXPECT_EQ(other.status, 302) << other.describe();
    // A browser reads "//other.example/..." as a host name. One leading slash is dropped and the
    // final one added, while the dots stay as they were sent.
    EXPECT_EQ(other.header("location"), "/other.example/../dir/");
}

TEST_F(PagesE2e, LanguageDirectoriesAndJunctionPages) {
    // Two ways to choose a page: "de" is a language directory, and "app" below "C" carries the
    // name of the junction "/app".
    std::filesystem::create_directories(instance_.home() + "/errors/de");
    std::filesystem::create_directories(instance_.home() + "/errors/C/app");
    jct_e2e::write_file(instance_.home() + "/errors/de/38cf0428.html", "<p>Nicht gefunden %ERROR_CODE%</p>\n");
    jct_e2e::write_file(instance_.home() + "/errors/C/app/default.html", "<p>app page %ERROR_CODE%</p>\n");
    deadApp();
    ASSERT_TRUE(startDaemon()) << log();
    backends_.front()->stop();
    // There is no directory for fr-CA, so the next choice, de, supplies the page. For en-GB below
    // nothing matches and the default page with its "not-found" marker is sent.
    EXPECT_EQ(jct_e2e::get(port(), "/missing", "accept-language: fr-CA, de;q=0.9\r\n").body,
              "<p>Nicht gefunden 0x38cf0428</p>\n");
    EXPECT_NE(jct_e2e::get(port(), "/missing", "accept-language: en-GB\r\n").body.find("content=\"not-found\""),
              std::string::npos);
    const Response app = jct_e2e::get(port(), "/app/page");
    // The exact status and code of a dead back end are left open: any 5xx will do, and the body is
    // compared only up to "0x".
    EXPECT_GE(app.status, 500) << app.describe();
    EXPECT_EQ(app.body.rfind("<p>app page 0x", 0), 0u) << app.body;
    // Outside "/app" the junction's pages are not used.
    EXPECT_NE(jct_e2e::get(port(), "/missing").body.find("content=\"not-found\""), std::string::npos);
}

// Adds the redirect settings to the page fixture, whose junction helpers it reuses.
class ManagementRedirectE2e : public PagesE2e {
protected:
    // Sets the switch and the URI together, since the daemon refuses to start with the switch
    // alone (see SwitchWithoutUriIsRefused). Call it before startDaemon().
    void redirectTo(const std::string& uri) {
        instance_.set("acnt-mgt", "enable-local-response-redirect", "yes");
        instance_.setStanza("local-response-redirect", {"local-response-redirect-uri = " + uri});
    }
};

TEST_F(ManagementRedirectE2e, ErrorsGoToTheOutsidePage) {
    // The "outside" page is on the daemon's own port, where nothing serves /mgmt. That lets the
    // loop check below request the redirect's target and make it fail.
    const std::string mgmt = "http://127.0.0.1:" + std::to_string(port()) + "/mgmt";
    redirectTo(mgmt);
    // Three forms of macro: a plain one, one renamed after the colon (URL is sent as "target"),
    // and one that takes a request header named in braces.
    instance_.setStanza("local-response-macros", {"macro = USERNAME", "macro = URL:target",
                                                  "macro = HTTPHDR{User-Agent}"});
    deadApp();
    // A junction's own value lives in the stanza of the server value with
    // the junction point added.
    instance_.setStanza("acnt-mgt:/app", {"enable-local-response-redirect = no"});
    ASSERT_TRUE(startDaemon()) << log();
    backends_.front()->stop();

    // The query is part of the URL macro: "/missing.html?a=1" becomes %2Fmissing.html%3Fa%3D1.
    // USERNAME is "unauthenticated" as nobody has logged in, and the header's braces turn into an
    // underscore in the parameter name.
    const Response r = jct_e2e::get(port(), "/missing.html?a=1", "user-agent: Agent/1 (x)\r\n");
    EXPECT_EQ(r.status, 302) << r.describe();
    EXPECT_EQ(r.header("location"),
              mgmt + "?ZEL_OP=error&USERNAME=unauthenticated&target=%2Fmissing.html%3Fa%3D1&HTTPHDR_User-Agent=Agent%2F1%20%28x%29");
    EXPECT_NE(r.body.find("content=\"moved-temporarily\""), std::string::npos);

    // The outside page failing itself gets the local page: no loop.
    const Response marked = jct_e2e::get(port(), "/mgmt?ZEL_OP=error");
    // ZEL_OP=error in the query shows that the request already comes from an error redirect.
    EXPECT_EQ(marked.status, 404) << marked.describe();
    EXPECT_FALSE(marked.has("location"));

    // The junction keeps local pages for the proxy's own errors below it.
    const Response app = jct_e2e::get(port(), "/app/page");
    EXPECT_GE(app.status, 500) << app.describe();
    EXPECT_FALSE(app.has("location"));
}

// The HTML variant answers 200 and leaves the redirect to the page, though Location is still sent.
// A URI that is only a path is completed with scheme, host and port; without a Host header the
// host varies, so only the parts around it are checked.
TEST_F(ManagementRedirectE2e, PathTargetsAndHtmlRedirect) {
    redirectTo("/mgmt");
    instance_.set("acnt-mgt", "enable-html-redirect", "yes");
    localRoot();
    ASSERT_TRUE(startDaemon()) << log();
    jct_e2e::Client old(port());
    const Response r = old.exchange("GET /missing HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 200) << r.describe();
    const std::string location = r.header("location");
    EXPECT_EQ(location.rfind("http://", 0), 0u) << location;
    EXPECT_NE(location.find(":" + std::to_string(port()) + "/mgmt?ZEL_OP=error"), std::string::npos) << location;
    EXPECT_NE(r.body.find("content=\"redirect\""), std::string::npos) << r.body;
}

// Only the junction's stanzas switch the redirect on. Errors below "/app" are redirected, while
// "/missing" outside it still gets a plain 404. With no macros configured, the query is
// ZEL_OP=error alone.
TEST_F(ManagementRedirectE2e, AJunctionOfItsOwn) {
    deadApp();
    instance_.setStanza("acnt-mgt:/app", {"enable-local-response-redirect = yes"});
    instance_.setStanza("local-response-redirect:/app", {"local-response-redirect-uri = /appmgmt"});
    ASSERT_TRUE(startDaemon()) << log();
    backends_.front()->stop();
    const Response app = jct_e2e::get(port(), "/app/page");
    EXPECT_EQ(app.status, 302) << app.describe();
    EXPECT_EQ(app.header("location"), base() + "/appmgmt?ZEL_OP=error");
    EXPECT_EQ(jct_e2e::get(port(), "/missing").status, 404);
}

TEST_F(ManagementRedirectE2e, SwitchWithoutUriIsRefused) {
    instance_.set("acnt-mgt", "enable-local-response-redirect", "yes");
    instance_.prepare();
    // Started directly and not with startDaemon(), because here the daemon is expected to exit by
    // itself. It has to end within the time limit, with a nonzero status, and name the absent key
    // in its log.
    const pid_t pid = instance_.startForeground();
    ASSERT_TRUE(daemon_test::eventually([&] { return !daemon_test::alive(pid); }, 60)) << log();
    EXPECT_NE(daemon_test::Instance::wait_child(pid), 0);
    EXPECT_NE(log().find("local-response-redirect-uri"), std::string::npos) << log();
}

}  // namespace
