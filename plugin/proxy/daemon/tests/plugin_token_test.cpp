// Token-card logins end to end: kvsarnikd's token module behind a real
// Apache, the "token-card" mechanism of libpasscodeauth checking passcodes
// with the token-card agent over an agent file made by kvacectl, the codes
// the users' tokens would show made by oathtool.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/login_origin_cases.h"
#include "kvtest/token_agent.h"
#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

constexpr const char* kAlicePin = "90817263";

class PluginToken : public LoginMethodTest {
protected:
    void SetUp() override {
        agent = std::make_unique<kvtest::TokenAgent>(KVACECTL, instance.root + "/var/kvsarnik/kvace");
        if (agent->toolsMissing()) GTEST_SKIP() << agent->error();
        ASSERT_TRUE(agent->ok()) << agent->error();
        ASSERT_TRUE(agent->addUser("alice", kAlicePin)) << agent->error();
        // The daemon's account keeps the agent's counters in the file.
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) {
            for (const std::string& path : {agent->dir(), agent->file()}) {
                ASSERT_EQ(chown(path.c_str(), account.uid, account.gid), 0) << path;
            }
        }
        agent->exportEnv();
    }
    void TearDown() override {
        LoginMethodTest::TearDown();
        unsetenv("KVACE_AGENT_FILE");
    }
    /* The token module as the host's login, with the stanzas given. */
    void startToken(const std::string& stanzas = "") {
        const ShippedConfig shipped;
        ASSERT_NO_FATAL_FAILURE(start(
            {"token = kvzkn-token-module\nsesscookie = kvzkn-sesscookie-module\n",
             "session = sesscookie\nauthentication = token\npre-authzn = token, acct-mgmt\n", "1 = token\n",
             shipped.stanzas({"sesscookie"}) + stanzas,
             std::string("token-card = ") + KV_PASSCODEAUTH_MODULE + "\n"}));
    }
    std::string code(int step) { return agent->code("alice", step); }

    std::unique_ptr<kvtest::TokenAgent> agent;
};

// The login page and its form; a wrong passcode shows it again with the
// service's status; PIN and code log alice in and go back to the page
// first asked for.
TEST_F(PluginToken, PasscodeLogsInAndReturnsToTheFirstPage) {
    ASSERT_NO_FATAL_FAILURE(startToken());
    const std::string alice = jar("alice");
    const zkntest::HttpResult page = ask(alice, "/closed/index.html?x=1");
    ASSERT_NE(page.body.find("<h1>Token login</h1>"), std::string::npos) << page.body << diagnostics();
    EXPECT_EQ(unescaped(attribute(page.body, "action=")), url("/closed/index.html?/tokenlogin.form")) << page.body;
    const zkntest::HttpResult wrong = submit(alice, page.body, {"tokenuser=alice", std::string("passcode=") + kAlicePin + "000000"});
    EXPECT_NE(wrong.body.find("<h1>Token login</h1>"), std::string::npos) << wrong.body;
    EXPECT_EQ(attribute(wrong.body, "class=\"error\" title="), "0x132120C8") << wrong.body;

    const zkntest::HttpResult login =
        submit(alice, wrong.body, {"tokenuser=alice", std::string("passcode=") + kAlicePin + code(0)});
    ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    EXPECT_EQ(login.header("location"), url("/closed/index.html?x=1"));
    EXPECT_EQ(ask(alice, "/closed/index.html?x=1").body, "closed page\n");
    EXPECT_EQ(helpUser(ask(alice, "/qzrvhelp")), "alice");
    EXPECT_EQ(ask(alice, "/tokenlogin.form").status, 404) << "Apache's own answer to a GET";
}

// The token server wants the next code: the next-token page names the
// user, and its POST with the next code completes the login.
TEST_F(PluginToken, TheNextCodeDialogue) {
    ASSERT_TRUE(agent->set("alice", "next-code-required", "yes")) << agent->error();
    ASSERT_NO_FATAL_FAILURE(startToken());
    const std::string alice = jar("alice");
    const zkntest::HttpResult page = ask(alice, "/closed/index.html");
    const zkntest::HttpResult next =
        submit(alice, page.body, {"tokenuser=alice", std::string("passcode=") + kAlicePin + code(0)});
    ASSERT_NE(next.body.find("<h1>Next token code</h1>"), std::string::npos) << next.body << diagnostics();
    EXPECT_EQ(attribute(next.body, "name=\"nexttokenname\" value="), "alice");
    EXPECT_EQ(attribute(next.body, "class=\"error\" title="), "0x132120D1") << next.body;
    EXPECT_NE(attribute(next.body, "action=").find("/nexttoken.form"), std::string::npos) << next.body;

    const zkntest::HttpResult login =
        submit(alice, next.body, {"nexttoken=" + code(1)}, {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body",
                                                            "nexttokenname"});
    ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    EXPECT_EQ(login.header("location"), url("/closed/index.html"));
    EXPECT_EQ(helpUser(ask(alice, "/qzrvhelp")), "alice");
}

// Where the pages post: the defaults; the "token-card" stanza when the
// instance's own sets nothing; and nothing of it once the instance's
// stanza sets any key.
TEST_F(PluginToken, TheSettingsComeFromOneStanza) {
    ASSERT_NO_FATAL_FAILURE(startToken("[token]\nlogin-uri = /tok.form\n"
                                       "[token-card]\nlogin-uri = /card.form\ntoken-login-form = login.html\n"));
    const zkntest::HttpResult page = ask(jar("a"), "/closed/index.html");
    EXPECT_NE(page.body.find("<h1>Token login</h1>"), std::string::npos) << page.body << diagnostics();
    EXPECT_EQ(unescaped(attribute(page.body, "action=")), url("/closed/index.html?/tok.form")) << page.body;
}

TEST_F(PluginToken, TheTokenCardStanzaServesWhenTheInstancesSetsNothing) {
    ASSERT_NO_FATAL_FAILURE(startToken("[token-card]\nlogin-uri = /card.form\n"));
    const zkntest::HttpResult page = ask(jar("a"), "/closed/index.html");
    EXPECT_EQ(unescaped(attribute(page.body, "action=")), url("/closed/index.html?/card.form")) << page.body;
}

// A form without its passcode field is refused, naming the field; an
// empty passcode gets the login page without asking the token server.
TEST_F(PluginToken, MissingAndEmptyFields) {
    ASSERT_NO_FATAL_FAILURE(startToken());
    const std::string alice = jar("alice");
    const zkntest::HttpResult page = ask(alice, "/closed/index.html");
    submit(alice, page.body, {"tokenuser=alice"});
    EXPECT_TRUE(zkntest::eventually_contains(instance.daemonErr, "DVZIC0403E")) << readFile(instance.daemonErr);
    EXPECT_NE(readFile(instance.daemonErr).find("passcode"), std::string::npos) << readFile(instance.daemonErr);
    const zkntest::HttpResult empty = submit(alice, ask(alice, "/closed/index.html").body, {"tokenuser=alice", "passcode="});
    EXPECT_EQ(attribute(empty.body, "class=\"error\" title="), "0x132120C8") << empty.body;
    EXPECT_EQ(audit("zkn.protected.authn.token.unsuccessful"), "") << "the token server was not asked: " << allAudit();
}

// A passcode posted from another site's page, or not as a form, is refused
// untried, by the login's rule (the refusing rows of the table both
// products run): the login page with DVZIC4079E, one failed-login record
// each, the token server never asked; the same code then logs in from the
// host's own page.
TEST_F(PluginToken, APasscodeFromAnotherSitesPageIsRefusedUntried) {
    ASSERT_NO_FATAL_FAILURE(startToken());
    size_t refused = 0;
    const std::string passcode = std::string("passcode=") + kAlicePin + code(0);
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        if (c.logsIn) continue;
        SCOPED_TRACE(c.name);
        ++refused;
        const std::string browser = jar("row" + std::to_string(refused));
        const zkntest::HttpResult page = ask(browser, "/closed/index.html");
        std::vector<std::string> extra;
        for (const std::string& line : c.curlHeaders(port)) extra.insert(extra.end(), {"-H", line});
        const zkntest::HttpResult r = submit(browser, page.body, {"tokenuser=alice", passcode},
                                             {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}, extra);
        EXPECT_EQ(attribute(r.body, "class=\"error\" title="), "0x35F02FEF") << r.status << r.body;
        EXPECT_NE(ask(browser, "/closed/index.html").body, "closed page\n");
    }
    EXPECT_EQ(lines(audit("zkn.protected.authn.token.unsuccessful")), refused) << allAudit();
    const std::string alice = jar("alice");
    const zkntest::HttpResult page = ask(alice, "/closed/index.html");
    const zkntest::HttpResult login = submit(alice, page.body, {"tokenuser=alice", passcode},
                                             {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"},
                                             {"-H", "Origin: " + url("")});
    EXPECT_EQ(login.status, 302) << login.body << diagnostics();
}

}  // namespace
}  // namespace kvsarnikd_test
