// Forms sign-on through vortaned: a request for a configured login page
// never shows the page; the back end receives the filled-in login form
// instead, and pages that are not the login page pass unchanged.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../../daemon/tests/jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* kLoginPage =
    "<html><head><title>Sign in</title></head><body>\n"
    "<form name=find action=\"/search\"><input type=hidden name=q value=x></form>\n"
    "<FORM method=\"post\" action=\"/auth/check.do\">\n"
    "<input type=\"hidden\" name=\"csrf\" value=\"t&amp;1\">\n"
    "<input type=text name=user value=\"\"><input type=password name=pass>\n"
    "</FORM></body></html>\n";

// A login form that sends the credentials off to another site.
const char* kForeignPage =
    "<html><body>Sign in<form method=post action=\"http://elsewhere.example/auth/x\">"
    "<input type=hidden name=csrf value=1></form></body></html>\n";

// Forms without METHOD: the data goes into the query of a GET.
const char* kGetPage =
    "<form action=\"/auth/get.do?old=1#top\"><input type=hidden name=h value=\"a b\"></form>\n";
// The action is empty and the form is never closed; its hidden field must still be collected up to
// the end of the page.
const char* kSelfPage = "<form action=\"\" method=\"GET\"><input type=hidden name=h value=1>\n";

// Contains no form, so it fails the "*<form*" response pattern of its page stanza.
const char* kWelcomePage = "<html><body>Welcome back</body></html>\n";

// All arguments are literals, so no credential vault is needed, but vyn-resource must still be
// given because the configuration is refused without it. The foreign and cross pages share
// shop-args, which is why their tests look for "jo+smith" as the sign of leaked credentials.
const char* kFormsConfig =
    "[forms-sso-login-pages]\n"
    "login-page-stanza = shop\n"
    "login-page-stanza = welcome\n"
    "login-page-stanza = foreign\n"
    "login-page-stanza = get\n"
    "login-page-stanza = cross\n"
    "[shop]\n"
    "login-page = /login.html\n"
    "login-form-action = /auth/*\n"
    "vyn-resource = shop\n"
    "argument-stanza = shop-args\n"
    "[shop-args]\n"
    "user = string:jo smith\n"
    "pass = string:p@ss&word\n"
    "[welcome]\n"
    "login-page = /welcome.html\n"
    "login-form-response-pattern = *<form*\n"
    "login-form-action = *\n"
    "vyn-resource = x\n"
    "argument-stanza = welcome-args\n"
    "[welcome-args]\n"
    "user = string:nobody\n"
    "[foreign]\n"
    "login-page = /foreign.html\n"
    "login-form-action = *\n"
    "vyn-resource = x\n"
    "argument-stanza = shop-args\n"
    "[cross]\n"
    "login-page = /cross.html\n"
    "login-form-action = *\n"
    "vyn-resource = x\n"
    "argument-stanza = shop-args\n"
    "[get]\n"
    "login-page = /get/*\n"
    "login-form-action = *\n"
    "vyn-resource = x\n"
    "argument-stanza = welcome-args\n";

class JctFssoE2e : public jct_e2e::JunctionTest {
  protected:
    // Writes the pages and the forms configuration, adds the back end and the junction, and starts
    // the daemon last. Whatever else a test wants in place at start-up has to be set up before
    // this call.
    jct_e2e::Backend& start(bool caseInsensitive = false) {
        const std::string docs = scratch_ + "/docs";
        std::filesystem::create_directories(docs);
        std::ofstream(docs + "/login.html") << kLoginPage;
        // The same page under another spelling (the back end's file names
        // are case-sensitive).
        std::ofstream(docs + "/Login.HTML") << kLoginPage;
        std::ofstream(docs + "/welcome.html") << kWelcomePage;
        std::ofstream(docs + "/foreign.html") << kForeignPage;
        // Opening an output stream does not create directories, so "get" must exist before the two
        // files below are written.
        std::filesystem::create_directories(docs + "/get");
        std::ofstream(docs + "/get/query.html") << kGetPage;
        std::ofstream(docs + "/get/self.html") << kSelfPage;
        const std::string forms = scratch_ + "/forms.conf";
        std::ofstream(forms) << kFormsConfig;
        jct_e2e::Backend& backend = addBackend("shop", {"--docroot", docs});
        jct_e2e::ServerEntry server = jct_e2e::server(1, backend.port());
        // The extra element goes into the server's entry of the junction definition and makes the
        // junction ignore case in URLs.
        if (caseInsensitive) server.extra = "\t<CASEINS></CASEINS>\n";
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {server},
                                              "\t<FSSOCONFFILE>" + forms + "</FSSOCONFFILE>\n"));
        EXPECT_TRUE(startDaemon()) << log();
        return backend;
    }
};

TEST_F(JctFssoE2e, LoginPageIsAnsweredWithTheFilledForm) {
    jct_e2e::Backend& backend = start();
    // A fatal failure or skip inside a helper only leaves that helper, so the test has to stop by
    // itself here.
    if (HasFatalFailure() || IsSkipped()) return;

    const Response r = jct_e2e::get(port(), "/jct/login.html");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(r.body, Not(HasSubstr("Sign in")));

    // What reached the browser is the back end's echo of the authentication request.
    const Echo echo(r.body);
    EXPECT_EQ(echo.requestLine, "POST /auth/check.do HTTP/1.1");
    EXPECT_EQ(echo.value("content-type"), "application/x-www-form-urlencoded; charset=UTF-8");
    // The page's "t&amp;1" is first decoded to "t&1" and then encoded as "t%261". Hidden fields
    // come before the arguments, "@" stays as it is, and the search form's q=x does not appear.
    const std::string form = "csrf=t%261&user=jo+smith&pass=p@ss%26word";
    EXPECT_EQ(echo.value("content-length"), std::to_string(form.size()));
    EXPECT_THAT(echo.value("referer"), StartsWith("http://"));
    // The referer carries the junction prefix, so it is the address the browser asked for and not
    // the back end's own "/login.html".
    EXPECT_THAT(echo.value("referer"), HasSubstr("/jct/login.html"));
    EXPECT_THAT(r.body, EndsWith("\n\n" + form)) << r.body;

    const auto requests = backend.requests();
    // The count is only a lower bound and the last two entries are examined, so earlier requests
    // do not disturb the test. The order matters: the page is fetched first, then the form is
    // posted.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests[requests.size() - 2], HasSubstr("GET /login.html "));
    EXPECT_THAT(requests.back(), HasSubstr("POST /auth/check.do "));
}

TEST_F(JctFssoE2e, PagesThatAreNotTheLoginPagePassUnchanged) {
    jct_e2e::Backend& backend = start();
    if (HasFatalFailure() || IsSkipped()) return;

    // The URL names a login page but the body does not look like one.
    Response r = jct_e2e::get(port(), "/jct/welcome.html");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    // The page was read to test it against the response pattern, yet it must reach the browser
    // complete and unaltered.
    EXPECT_EQ(r.body, kWelcomePage);
    EXPECT_THAT(backend.requests().back(), HasSubstr("GET /welcome.html "));

    // No login page at all: the ordinary road.
    r = jct_e2e::get(port(), "/jct/other?x=1");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).requestLine, "GET /other?x=1 HTTP/1.1");
    // Neither request may have triggered a sign-on, so the whole list is searched, not just its
    // last entry.
    for (const std::string& line : backend.requests()) {
        EXPECT_THAT(line, Not(HasSubstr("POST"))) << line;
    }
}

TEST_F(JctFssoE2e, FormWithoutPostSendsTheDataInTheQuery) {
    jct_e2e::Backend& backend = start();
    if (HasFatalFailure() || IsSkipped()) return;
    Response r = jct_e2e::get(port(), "/jct/get/query.html");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    Echo echo(r.body);
    // The action's own query and fragment are dropped.
    EXPECT_EQ(echo.requestLine, "GET /auth/get.do?h=a+b&user=nobody HTTP/1.1");
    // The form data travels in the request line, so there is no body to give a length for.
    EXPECT_FALSE(echo.has("content-length"));

    // An empty action goes back to the login page's own URL (which the
    // back end answers with the page file again).
    r = jct_e2e::get(port(), "/jct/get/self.html");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    // The trailing space in the expected text marks the end of the URL, so nothing may follow the
    // last field.
    EXPECT_THAT(backend.requests().back(), HasSubstr("GET /get/self.html?h=1&user=nobody "));
}

TEST_F(JctFssoE2e, LoginPageUrlCaseFollowsTheJunction) {
    jct_e2e::Backend& backend = start();
    if (HasFatalFailure() || IsSkipped()) return;
    // Case-sensitive: another spelling is no login page, so the browser
    // gets the page itself, its links under the junction.
    const Response r = jct_e2e::get(port(), "/jct/Login.HTML");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    std::string rewritten = kLoginPage;
    // Only the opening quote is replaced, by a quote plus "/jct", which turns "/search" into
    // "/jct/search". Searching with both quotes included pins down the complete attribute value.
    for (const char* action : {"\"/search\"", "\"/auth/check.do\""}) {
        rewritten.replace(rewritten.find(action), 1, "\"/jct");
    }
    EXPECT_EQ(r.body, rewritten);
    EXPECT_THAT(backend.requests().back(), HasSubstr("GET /Login.HTML "));
}

// The same request as in the test before, with only the junction's case setting changed:
// "/Login.HTML" now fits the configured "/login.html" and the form is posted.
TEST_F(JctFssoE2e, CaseInsensitiveJunctionSignsOnForAnySpelling) {
    jct_e2e::Backend& backend = start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    const Response r = jct_e2e::get(port(), "/jct/Login.HTML");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).requestLine, "POST /auth/check.do HTTP/1.1");
    EXPECT_THAT(backend.requests().back(), HasSubstr("POST /auth/check.do "));
}

TEST_F(JctFssoE2e, FormPostingToAnotherJunctionIsRefused) {
    jct_e2e::Backend& other = addBackend("other");
    // The second junction has to be defined before start(), which launches the daemon.
    junction("/other", jct_e2e::junctionXml("/other", "tcp", {jct_e2e::server(2, other.port())}));
    // The form's action climbs out of the junction.
    const std::string docs = scratch_ + "/docs";
    // start() has not run yet, so the directory is made here. It accepts an existing directory
    // later and writes no cross.html of its own, so this page stays in place.
    std::filesystem::create_directories(docs);
    std::ofstream(docs + "/cross.html")
        << "<form method=post action=\"../other/auth/x\"><input type=hidden name=csrf value=1>"
           "</form>\n";
    jct_e2e::Backend& backend = start();
    if (HasFatalFailure() || IsSkipped()) return;

    const Response r = jct_e2e::get(port(), "/jct/cross.html");
    // Relative to "/jct/cross.html" the action resolves to "/other/auth/x". The page's action
    // pattern is "*", so the refusal is due to the target and not to the pattern.
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA2015E", 0x38cf07df)) << r.describe() << log();
    EXPECT_THAT(r.body, Not(HasSubstr("jo+smith")));
    // Both back ends are checked, because a post to either would have carried the credentials. The
    // GET for the page itself is expected.
    for (const auto* b : {&backend, &other}) {
        for (const std::string& line : b->requests()) {
            EXPECT_THAT(line, Not(HasSubstr("POST"))) << line;
        }
    }
}

// The action is an absolute URL on a foreign host. The pattern "*" lets it through, so the form is
// found and then refused for where it leads.
TEST_F(JctFssoE2e, FormPostingOutsideTheProxyIsRefused) {
    jct_e2e::Backend& backend = start();
    if (HasFatalFailure() || IsSkipped()) return;

    const Response r = jct_e2e::get(port(), "/jct/foreign.html");
    EXPECT_NE(r.status, 200) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA2018E", 0x38cf07e2)) << r.describe() << log();
    // The browser gets an error page that contains neither the login page nor the field values.
    EXPECT_THAT(r.body, Not(HasSubstr("Sign in")));
    EXPECT_THAT(r.body, Not(HasSubstr("jo+smith")));
    for (const std::string& line : backend.requests()) {
        EXPECT_THAT(line, Not(HasSubstr("POST"))) << line;
    }
}

}  // namespace
