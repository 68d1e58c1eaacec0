// Authorization refusals that vortaned turns into logins, end to end against
// a real policy store: the login page for an unauthenticated client, the
// reauthentication policy asking once per object request, a request an
// authorization service keeps for after the login, challenge rules choosing
// between the login page and the basic-authentication challenge, and a rule's
// failure reason forwarded by a junction.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../azn/tests/azn_test_request.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "azn-login";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kLoginForm = "qzrvlogin.form";

class AznLoginE2e : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        addBackend("a");
    }

    // The junction "/jct" to the back end, with extra elements.
    void jct(const std::string& members = "") {
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backends_.front()->port())},
                                              members));
    }

    void policy(const std::vector<std::vector<std::string>>& commands) {
        for (const auto& args : commands) {
            const daemon_test::RunResult r = instance_.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
    }
    static std::string object(const std::string& path) { return std::string("/Vortane/") + kServer + path; }

    // Store: alice may log in; anyone may read below /Vortane except
    // "/jct/closed" (nobody) and "/jct/mine" (alice only); then the test's
    // own commands.
    bool start(const std::vector<std::vector<std::string>>& commands = {}) {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        policy({{"user", "add", "alice", "--password-file", pw},
                {"acl", "set", "default-vortane", "unauthenticated", "Tr"},
                {"acl", "set", "default-vortane", "any-other", "Tr"},
                {"acl", "create", "closed"},
                {"acl", "set", "closed", "unauthenticated", "T"},
                {"acl", "set", "closed", "any-other", "T"},
                {"acl", "attach", object("/jct/closed"), "closed"},
                {"acl", "create", "alice-only"},
                {"acl", "set", "alice-only", "unauthenticated", "T"},
                {"acl", "set", "alice-only", "any-other", "T"},
                {"acl", "set", "alice-only", "user", "alice", "Tr"},
                {"acl", "attach", object("/jct/mine"), "alice-only"}});
        policy(commands);
        daemon_ = instance_.startForeground();
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    Response send(const std::string& method, const std::string& target, const std::string& cookie = "",
                  const std::string& body = "", const std::string& agent = "azn-login-e2e") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) +
                          "\r\nuser-agent: " + agent + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name != "set-cookie") continue;
            const std::string prefix = std::string(kCookie) + "=";
            if (value.rfind(prefix, 0) != 0) continue;
            return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }

    // Logs alice in on the session (whose cookie the prompt set); the
    // session cookie to go on with.
    std::string login(const std::string& session) {
        const Response r = send("POST", "/qzrvlogin.form", session,
                                std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
        EXPECT_EQ(r.status, 302) << r.describe() << log();
        const std::string renewed = cookieOf(r);
        return renewed.empty() ? session : renewed;
    }

    // A logged-in session of alice.
    std::string loggedIn() {
        const Response prompt = send("GET", "/jct/mine/start");
        EXPECT_THAT(prompt.body, HasSubstr(kLoginForm)) << prompt.describe();
        return login(cookieOf(prompt));
    }
};

// Refusals of an unauthenticated client (by ACL or by an authentication
// level) ask for the login; a logged-in user refused by ACL, or by a level
// whose mechanism this listener does not offer, gets the Forbidden page.
TEST_F(AznLoginE2e, RefusalsOfTheUnauthenticatedAskForTheLoginOthersAreForbidden) {
    instance_.setStanza("authentication-levels",
                        {"level = unauthenticated", "level = password", "level = token-card"});
    jct();
    ASSERT_TRUE(start({{"pop", "create", "level1", "--auth-level", "1"},
                       {"pop", "attach", object("/jct/level1"), "level1"},
                       {"pop", "create", "level2", "--auth-level", "2"},
                       {"pop", "attach", object("/jct/level2"), "level2"}}))
        << log();
    Response r = send("GET", "/jct/level1/x");
    EXPECT_EQ(r.status, 200) << r.describe();
    EXPECT_THAT(r.body, HasSubstr(kLoginForm));
    r = send("GET", "/jct/mine/x");
    EXPECT_EQ(r.status, 200) << r.describe();
    EXPECT_THAT(r.body, HasSubstr(kLoginForm));
    const std::string session = login(cookieOf(r));

    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {{"/jct/mine/x", 200}, {"/jct/level1/x", 200}, {"/jct/closed/x", 403}, {"/jct/level2/x", 403}};
    for (const Case& c : cases) {
        r = send("GET", c.path, session);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.describe() << log();
        EXPECT_THAT(r.body, Not(HasSubstr(kLoginForm))) << c.path;
        if (c.status == 200) {
            EXPECT_THAT(Echo(r.body).requestLine, HasSubstr(std::string("GET ") + (c.path + 4)));
        }
    }
}

// The reauthentication policy asks for a login made in the request itself:
// once per plain request, the login's redirect serving the object once.
TEST_F(AznLoginE2e, ReauthenticationAsksOnceForEveryPlainRequest) {
    jct();
    // Within the window the store allows the object; the proxy still asks
    // for a login made in the request itself.
    ASSERT_TRUE(start({{"pop", "create", "again", "--reauth-window", "600"},
                       {"pop", "attach", object("/jct/reauth"), "again"}}))
        << log();
    std::string session = loggedIn();
    ASSERT_EQ(send("GET", "/jct/mine/x", session).status, 200);

    // The object asks the logged-in user to log in again; the login's
    // redirect serves it once.
    Response r = send("GET", "/jct/reauth/doc", session);
    EXPECT_EQ(r.status, 200) << r.describe();
    ASSERT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
    if (!cookieOf(r).empty()) session = cookieOf(r);
    const Response in = send("POST", "/qzrvlogin.form", session,
                             std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
    ASSERT_EQ(in.status, 302) << in.describe() << log();
    EXPECT_THAT(in.header("location"), HasSubstr("/jct/reauth/doc"));
    if (!cookieOf(in).empty()) session = cookieOf(in);
    r = send("GET", "/jct/reauth/doc", session);
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("GET /reauth/doc")) << r.body;

    // The next plain request asks again.
    r = send("GET", "/jct/reauth/doc", session);
    EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
    // Objects without the policy are served without asking.
    EXPECT_EQ(send("GET", "/jct/mine/x", session).status, 200);
}

// A session whose login is older than the policy's reauthentication window
// is asked to log in again, and that login renews the session's login time:
// the request it kept is served instead of asking once more for ever.
TEST_F(AznLoginE2e, ALoginPastTheReauthenticationWindowRenewsTheSessionsLoginTime) {
    jct();
    constexpr int kWindow = 3;
    ASSERT_TRUE(start({{"pop", "create", "short", "--reauth-window", std::to_string(kWindow)},
                       {"pop", "attach", object("/jct/short"), "short"}}))
        << log();
    std::string session = loggedIn();
    // Past the window (counted in whole seconds from the login).
    std::this_thread::sleep_for(std::chrono::seconds(kWindow + 1));

    const auto relogin = [&](const char* why) {
        const Response prompt = send("GET", "/jct/short/doc", session);
        EXPECT_EQ(prompt.status, 200) << why << "\n" << prompt.describe();
        EXPECT_THAT(prompt.body, HasSubstr(kLoginForm)) << why << "\n" << prompt.describe();
        if (!cookieOf(prompt).empty()) session = cookieOf(prompt);
        const Response in = send("POST", "/qzrvlogin.form", session,
                                 std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << why << "\n" << in.describe() << log();
        EXPECT_THAT(in.header("location"), HasSubstr("/jct/short/doc")) << why;
        if (!cookieOf(in).empty()) session = cookieOf(in);
        const Response r = send("GET", "/jct/short/doc", session);
        EXPECT_EQ(r.status, 200) << why << "\n" << r.describe() << log();
        EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("GET /short/doc")) << why << "\n" << r.body;
    };
    relogin("past the window");
    // The policy asks again on the next plain request; that login is served
    // too, so no login ever loops back to the form.
    relogin("next request");
    EXPECT_EQ(send("GET", "/jct/mine/x", session).status, 200);
}

TEST_F(AznLoginE2e, AServiceKeepsTheRequestOfTheUnauthenticatedForAfterTheLogin) {
    instance_.setStanza("aznapi-authzn-services", {std::string("reqauthz = ") + KX_REQAUTHZ_TEST_PLUGIN});
    jct();
    ASSERT_TRUE(start({{"pop", "create", "svc", "--authzn-service", "reqauthz"},
                       {"pop", "attach", object("/jct/svc"), "svc"}}))
        << log();
    // The service's own answer, with a session made to keep the request in.
    const Response answer = send("POST", "/jct/svc/savelogin?item=pen", "", "note=kept");
    EXPECT_EQ(answer.status, 200) << answer.describe();
    EXPECT_EQ(answer.body, "refused by the plug-in");
    EXPECT_EQ(answer.header("x-reason"), "plug-in");
    const std::string first = cookieOf(answer);
    ASSERT_FALSE(first.empty()) << answer.describe();

    const Response in = send("POST", "/qzrvlogin.form", first,
                             std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
    ASSERT_EQ(in.status, 302) << in.describe() << log();
    EXPECT_THAT(in.header("location"), HasSubstr("/jct/svc/savelogin?item=pen"));
    const std::string session = cookieOf(in).empty() ? first : cookieOf(in);

    // The kept POST runs once after the login, then requests run as sent.
    Response r = send("GET", "/jct/svc/savelogin?item=pen", session);
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("POST /svc/savelogin?item=pen"));
    EXPECT_THAT(r.body, HasSubstr("note=kept"));
    r = send("GET", "/jct/svc/savelogin?item=pen", session);
    ASSERT_EQ(r.status, 200) << r.describe();
    EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("GET /svc/savelogin"));
}

// Forms and basic authentication both on: the rules withhold forms from one
// kind of client, which gets the basic-authentication challenge; a
// junction's own rules replace the server's.
TEST_F(AznLoginE2e, ChallengeRulesChooseThePromptByUserAgent) {
    instance_.set("ba", "basic-auth-realm", "Rules");
    instance_.set("server", "auth-challenge-type", "[-BasicOnly*;+*]forms, ba");
    jct();
    jct_e2e::Backend& other = addBackend("b");
    junction("/own", jct_e2e::junctionXml("/own", "tcp", {jct_e2e::server(1, other.port())}));
    instance_.setStanza("server:/own", {"auth-challenge-type = [-Browser*;+*]forms, ba"});
    ASSERT_TRUE(start({{"acl", "attach", object("/own/closed"), "closed"}})) << log();
    const Response open = send("GET", "/own/open");
    ASSERT_EQ(open.status, 200) << open.describe();
    EXPECT_THAT(Echo(open.body).requestLine, HasSubstr("GET /open")) << open.describe();
    struct Case {
        const char* path;
        const char* agent;
        bool challenge;
    };
    const Case cases[] = {
        {"/jct/closed/x", "BasicOnly/1.0", true},
        {"/jct/closed/x", "Browser/2.0", false},
        {"/own/closed/x", "BasicOnly/1.0", false},
        {"/own/closed/x", "Browser/2.0", true},
    };
    for (const Case& c : cases) {
        const Response r = send("GET", c.path, "", "", c.agent);
        if (c.challenge) {
            EXPECT_EQ(r.status, 401) << c.path << " " << c.agent << "\n" << r.describe();
            EXPECT_EQ(r.header("www-authenticate"), "Basic realm=\"Rules\"") << c.path << " " << c.agent;
        } else {
            EXPECT_EQ(r.status, 200) << c.path << " " << c.agent << "\n" << r.describe();
            EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << c.path << " " << c.agent;
        }
    }
}

// A junction marked to forward rule-failure reasons passes the request on
// with the reason; another refuses it.
TEST_F(AznLoginE2e, RuleFailureReasonsReachTheBackEndOfAForwardingJunction) {
    jct("\t<RULEREASON/>\n");
    jct_e2e::Backend& other = addBackend("b");
    junction("/plain", jct_e2e::junctionXml("/plain", "tcp", {jct_e2e::server(1, other.port())}));
    ASSERT_TRUE(start({{"rule", "create", "never", "--match", "never=true", "--reason", "colour is wrong"},
                       {"pop", "create", "ruled", "--rule", "never"},
                       {"pop", "attach", object("/jct/ruled"), "ruled"},
                       {"pop", "attach", object("/plain/ruled"), "ruled"}}))
        << log();
    Response r = send("GET", "/jct/ruled/x");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).value("dv_azn_failure"), "colour is wrong") << r.body;
    // Elsewhere the refusal asks the unauthenticated client to log in.
    r = send("GET", "/plain/ruled/x");
    EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
    EXPECT_THAT(r.body, Not(HasSubstr("colour is wrong")));
}

}  // namespace
