// Token-card logins through vortaned's token-login form: libpasscodeauth
// with the token-card agent over an agent file made by kvacectl, codes made
// by oathtool --totp, "/app" to the python3 echo back end and the policy
// store's users. The next-code and new-PIN dialogues, refusals with their
// pages, and at the highest trace level no passcode, PIN or token secret in
// the trace, the log or the module's standard error.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/login_origin_cases.h"
#include "kvtest/token_agent.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "token-e2e";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kAlicePin = "90817263";
constexpr const char* kBobPin = "46152738";
constexpr const char* kNewPin = "57382910";

class TokenE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        agent_ = std::make_unique<kvtest::TokenAgent>(daemon_test::Instance::binary("platform/tokenagent/kvacectl"),
                                                      instance_.home() + "/etc/kvace");
        if (agent_->toolsMissing()) GTEST_SKIP() << agent_->error();
        ASSERT_TRUE(agent_->ok()) << agent_->error();
        ASSERT_TRUE(agent_->addUser("alice", kAlicePin)) << agent_->error();
        ASSERT_TRUE(agent_->addUser("bob", kBobPin)) << agent_->error();
        instance_.set("server", "server-name", kServer);
        instance_.set("server", "force-tag-value-prefix", "no");
        instance_.set("token", "token-auth", "both");
        instance_.setStanza("authentication-levels",
                            {"level = unauthenticated", "level = password", "level = token-card"});
        module_ = daemon_test::Instance::binary("web-runtime/authn/modules/passcodeauth/libpasscodeauth.so");
        jct_e2e::Backend& b = addBackend("app");
        std::string xml = jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/app", xml);
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        storeCommands_ = {{"acl", "set", "default-vortane", "unauthenticated", "T"},
                          {"acl", "set", "default-vortane", "any-other", "Trx"},
                          // The login's method and level reach the back end.
                          {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=AZN_CRED_AUTH_METHOD=x-method",
                           "--attribute", "HTTP-Tag-Value=AUTHENTICATION_LEVEL=x-level"},
                          {"pop", "attach", object, "tagged"}};
        for (const char* user : {"alice", "bob"}) {
            const std::string pw = instance_.home() + "/etc/" + user + ".pw";
            daemon_test::write_file(pw, std::string("Pass-Of-") + user + "-1\n");
            storeCommands_.push_back({"user", "add", user, "--password-file", pw});
        }
    }

    bool start(const std::string& arguments = "", bool trace = false) {
        instance_.setStanza("authentication-mechanisms", {"token-card = " + module_ + arguments});
        std::map<std::string, std::string> environment{{"KVACE_AGENT_FILE", agent_->file()}};
        if (trace) {
            traceFile_ = instance_.home() + "/log/trace.log";
            environment["KV_TRACE_LEVELS"] = "*=9";
            environment["KV_TRACE_FILE"] = traceFile_;
            routing_ = trace_scan::fullDebugRouting();
        }
        return startDaemon(environment);
    }

    Response send(const std::string& method, const std::string& target, const std::string& cookie = "",
                  const std::string& body = "", const std::string& extra = "",
                  const std::string& type = "application/x-www-form-urlencoded") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        raw += extra;
        if (method == "POST") {
            if (!type.empty()) raw += "content-type: " + type + "\r\n";
            raw += "content-length: " + std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
    static std::string cookieOf(const Response& r, const std::string& previous = "") {
        for (const auto& [name, value] : r.headers) {
            if (name != "set-cookie") continue;
            const std::string prefix = std::string(kCookie) + "=";
            if (value.rfind(prefix, 0) != 0) continue;
            return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return previous;
    }
    static std::string page(const Response& r) {
        const std::string marker = "name=\"vortane-page\" content=\"";
        const size_t at = r.body.find(marker);
        if (at == std::string::npos) return "";
        const size_t start = at + marker.size();
        return r.body.substr(start, r.body.find('"', start) - start);
    }

    // A session that asked for "/app/x" and was given the token-login page.
    std::string prompt() {
        const Response r = send("GET", "/app/x");
        EXPECT_EQ(page(r), "tokenlogin") << r.describe() << log();
        return cookieOf(r);
    }
    Response postToken(std::string& session, const std::string& user, const std::string& passcode) {
        const Response r =
            send("POST", "/qzrvlogin.form", session, "username=" + user + "&password=" + passcode + "&login-form-type=token");
        session = cookieOf(r, session);
        return r;
    }
    // The back end's view of "/app/x" for the session.
    Echo served(const std::string& session) {
        const Response r = send("GET", "/app/x", session);
        EXPECT_EQ(r.status, 200) << r.describe();
        return Echo(r.body);
    }
    std::string code(const std::string& user, int step) { return agent_->code(user, step); }

    std::unique_ptr<kvtest::TokenAgent> agent_;
    std::string module_;
    std::string traceFile_;
};

TEST_F(TokenE2e, PinAndCodeLogInWrongCodesGetTheLoginPage) {
    ASSERT_TRUE(start()) << log();
    std::string session = prompt();
    // A wrong code: the token-login page with the refusal's status.
    Response r = postToken(session, "alice", std::string(kAlicePin) + "000000");
    EXPECT_EQ(page(r), "tokenlogin") << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0200E", 0x132120c8)) << r.describe();
    r = postToken(session, "alice", kAlicePin + code("alice", 0));
    EXPECT_EQ(r.status, 302) << r.describe() << log();
    EXPECT_THAT(r.header("location"), HasSubstr("/app/x"));
    const Echo echo = served(session);
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"alice"});
    EXPECT_EQ(echo.value("x-method"), "token-card");
    EXPECT_EQ(echo.value("x-level"), "2");
}

// A passcode posted from another site's page, or not as a form, is refused
// untried by the login's rule (the refusing rows of the table the plug-in
// runs too): the token-login page with QNFAD1060E; the same code then logs
// in, so none was spent.
TEST_F(TokenE2e, APasscodeFromAnotherSitesPageIsRefusedUntried) {
    ASSERT_TRUE(start()) << log();
    const std::string body = "username=alice&password=" + std::string(kAlicePin) + code("alice", 0) +
                             "&login-form-type=token";
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        if (c.logsIn) continue;
        SCOPED_TRACE(c.name);
        std::string session = prompt();
        const std::string headers = *c.origin != '\0' ? "origin: " + c.originFor(port()) + "\r\n" : "";
        const Response r = send("POST", "/qzrvlogin.form", session, body, headers, c.contentType);
        EXPECT_EQ(page(r), "tokenlogin") << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, "QNFAD1060E", 0x38983424)) << r.describe();
    }
    std::string session = prompt();
    const Response r = send("POST", "/qzrvlogin.form", session, body,
                            "origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n");
    EXPECT_EQ(r.status, 302) << r.describe() << log();
}

TEST_F(TokenE2e, NextCodeDialogue) {
    ASSERT_TRUE(agent_->set("alice", "next-code-required", "yes"));
    ASSERT_TRUE(start()) << log();
    std::string session = prompt();
    Response r = postToken(session, "alice", kAlicePin + code("alice", 0));
    EXPECT_EQ(page(r), "nexttoken") << r.describe() << log();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0209E", 0x132120d1)) << r.describe();
    // The page keeps the user for the second pass.
    EXPECT_THAT(r.body, HasSubstr("name=\"username\" value=\"alice\"")) << r.describe();
    r = postToken(session, "alice", code("alice", 1));
    EXPECT_EQ(r.status, 302) << r.describe() << log();
    EXPECT_EQ(served(session).values("yt-user"), std::vector<std::string>{"alice"});
}

// The agent wants a new PIN: the password-expired page, the PIN change
// through "/qzrvpasswd.form" with the current passcode, and a login with
// the new PIN and a next code.
TEST_F(TokenE2e, NewPinDialogue) {
    ASSERT_TRUE(agent_->set("alice", "new-pin-required", "yes"));
    ASSERT_TRUE(start()) << log();
    std::string session = prompt();
    Response r = postToken(session, "alice", kAlicePin + code("alice", 0));
    EXPECT_EQ(page(r), "passwd_exp") << r.describe() << log();
    // A PIN the rules refuse (4 to 8 digits): the change's failure page.
    r = send("POST", "/qzrvpasswd.form", session,
             "old=" + std::string(kAlicePin) + code("alice", 1) + "&new1=12&new2=12");
    EXPECT_EQ(page(r), "passwd_rep") << r.describe() << log();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0300E", 0x1321212c)) << r.describe();
    r = send("POST", "/qzrvpasswd.form", session,
             "old=" + std::string(kAlicePin) + code("alice", 2) + "&new1=" + kNewPin + "&new2=" + kNewPin);
    ASSERT_EQ(r.status, 302) << r.describe() << log();
    EXPECT_THAT(r.header("location"), HasSubstr("/app/x"));
    session = cookieOf(r, session);
    // Back at the page: a login again, now with the new PIN.
    r = send("GET", "/app/x", session);
    EXPECT_EQ(page(r), "tokenlogin") << r.describe();
    session = cookieOf(r, session);
    EXPECT_NE(postToken(session, "alice", kAlicePin + code("alice", 3)).status, 302);
    r = postToken(session, "alice", kNewPin + code("alice", 3));
    EXPECT_EQ(page(r), "nexttoken") << r.describe() << log();
    r = postToken(session, "alice", code("alice", 4));
    EXPECT_EQ(r.status, 302) << r.describe() << log();
    EXPECT_EQ(served(session).values("yt-user"), std::vector<std::string>{"alice"});
}

TEST_F(TokenE2e, WithoutNewPinsTheUserIsRefused) {
    ASSERT_TRUE(agent_->set("alice", "new-pin-required", "yes"));
    ASSERT_TRUE(start(" & NO_NEW_PIN")) << log();
    std::string session = prompt();
    const Response r = postToken(session, "alice", kAlicePin + code("alice", 0));
    EXPECT_EQ(page(r), "tokenlogin") << r.describe() << log();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0200E", 0x132120c8)) << r.describe();
    // bob, in no such state, still logs in.
    std::string other = prompt();
    EXPECT_EQ(postToken(other, "bob", kBobPin + code("bob", 0)).status, 302) << log();
}

// Every login above once more at the highest trace level: nothing secret
// reaches the trace (the snoop aside, which records raw traffic by
// design), the messages or the module's standard error.
TEST_F(TokenE2e, NoPasscodePinOrSecretIsTraced) {
    ASSERT_TRUE(agent_->set("bob", "next-code-required", "yes"));
    ASSERT_TRUE(agent_->set("alice", "new-pin-required", "yes"));
    ASSERT_TRUE(start("", true)) << log();
    std::vector<std::string> secrets{kAlicePin, kBobPin, kNewPin, agent_->secret("alice"), agent_->secret("bob")};
    std::string bob = prompt();
    const std::string wrong = std::string(kBobPin) + "000000";
    postToken(bob, "bob", wrong);
    secrets.push_back(wrong);
    const std::string bobFirst = kBobPin + code("bob", 0);
    ASSERT_EQ(page(postToken(bob, "bob", bobFirst)), "nexttoken") << log();
    ASSERT_EQ(postToken(bob, "bob", code("bob", 1)).status, 302) << log();
    secrets.insert(secrets.end(), {bobFirst, code("bob", 1)});
    std::string alice = prompt();
    const std::string aliceFirst = kAlicePin + code("alice", 0);
    ASSERT_EQ(page(postToken(alice, "alice", aliceFirst)), "passwd_exp") << log();
    const std::string current = kAlicePin + code("alice", 1);
    const Response changed = send("POST", "/qzrvpasswd.form", alice,
                                  "old=" + current + "&new1=" + kNewPin + "&new2=" + kNewPin);
    ASSERT_EQ(changed.status, 302) << changed.describe() << log();
    secrets.insert(secrets.end(), {aliceFirst, current, code("alice", 0), code("alice", 1)});
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    const std::string trace = daemon_test::read_file(traceFile_);
    ASSERT_NE(log().find("get_user_pwd_cred"), std::string::npos) << "the login was not traced";
    // The messages, the module's standard error and every log file.
    std::vector<std::string> texts{log(), daemon_test::read_file(instance_.home() + "/fg.out")};
    for (const auto& file : std::filesystem::directory_iterator(instance_.home() + "/log"))
        if (file.path() != traceFile_) texts.push_back(daemon_test::read_file(file.path()));
    EXPECT_THAT(trace_scan::secretsShown(trace, texts, secrets), ::testing::IsEmpty());
}

}  // namespace
