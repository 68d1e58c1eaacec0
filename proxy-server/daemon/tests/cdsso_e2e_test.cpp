// Cross-domain single sign-on between two vortaned instances in different
// DNS domains: A (a.example.com) makes the token, B (b.example.org)
// consumes it. The shared key file is written by xdomkeygen.
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvtest/token_seconds.h"
#include "kvtest/token_spellings.h"
#include "sso_e2e_support.h"
#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using sso_e2e::Browser;
using sso_e2e::Server;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CdssoE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        scratch_ = a_.instance().root() + "/backends";
        std::filesystem::create_directories(scratch_);
        key_ = a_.instance().home() + "/etc/peer.key";
        const daemon_test::RunResult made =
            daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key_}, {},
                                     a_.instance().home());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        a_.instance().set("cdsso", "cdsso-create", "both");
        a_.instance().setStanza("cdsso-peers", {"b.example.org = " + key_});
        a_.instance().setStanza("cdsso-token-attributes", {"b.example.org = tagvalue_d*"});
        // A's credentials carry the user's department; B's do not.
        const std::string service =
            daemon_test::Instance::binary("web-runtime/authn/modules/credpolsvc/libdvwcredpolsvc.so");
        a_.instance().setStanza("aznapi-entitlement-services",
                                {"ZEL_REG_ENT_SVC = builtin", "dvwcredpolsvc = " + service});
        a_.instance().setStanza("credential-policy-attributes", {"department = tagvalue_dept"});
        a_.extraPolicy({"user", "policy", "alice", "department", "sales"});
        b_.instance().set("cdsso", "cdsso-auth", "both");
        b_.instance().setStanza("cdsso-peers", {"example.com = " + key_});
    }

    // Alice logged in at A.
    void loginAtA(Browser& browser) {
        const Response prompt = browser.get(a_.url("/app/start"));
        ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << a_.log();
        const Response in = browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
        ASSERT_EQ(in.status, 200) << in.describe() << a_.log();
        ASSERT_EQ(Echo(in.body).value("yt-user"), "alice") << in.body;
        ASSERT_EQ(Echo(in.body).value("x-dept"), "sales") << in.body;
    }

    bool start() {
        if (!a_.start()) return false;
        return b_.start(a_.storePath());
    }

    // Alice logged in at A and sent on to B's "/app/page": the redirect A
    // answers with ("" when it holds no token).
    std::string redirectToB(Browser& browser) {
        loginAtA(browser);
        const Response redirect = browser.get(a_.url("/qzrvcdsso?" + b_.url("/app/page")));
        const std::string location = redirect.header("location");
        EXPECT_NE(location.find("KV-ID="), std::string::npos) << redirect.describe();
        return location.find("KV-ID=") != std::string::npos ? location : "";
    }

    // A token of A's for B, made here with the shared key at the given
    // second: the query argument "KV-ID=...".
    std::string tokenFor(const char* user, std::time_t made) {
        EXPECT_EQ(DVWNBRInit(0), 0u);
        cdsso_keytab_remove_all();
        EXPECT_EQ(cdsso_keytab_add_file("peer", key_.c_str()), 0);
        cdsso_authtok* token = nullptr;
        EXPECT_EQ(cdsso_authtok_create(user, "a.example.com", nullptr, &token), 0);
        token->timestamp = made;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length), 0);
        cdsso_authtok_free(&token);
        std::string out(text != nullptr ? text : "", length);
        cdsso_free(text);
        cdsso_keytab_remove_all();
        return out;
    }

    std::string scratch_ = "/tmp";
    Server a_{"a.example.com", ""};
    Server b_{"b.example.org", ""};
    std::string key_;
};

TEST_F(CdssoE2e, ALoggedInUserReachesTheOtherDomainWithoutALogin) {
    b_.instance().set("cdsso", "clean-cdsso-urls", "yes");
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    Browser browser({&a_, &b_});
    loginAtA(browser);

    const Response redirect = browser.get(a_.url("/qzrvcdsso?" + b_.url("/app/page?x=1")));
    ASSERT_EQ(redirect.status, 302) << redirect.describe() << a_.log();
    const std::string location = redirect.header("location");
    // The token as the coder wrote it, argument name included once.
    EXPECT_THAT(location, StartsWith(b_.url("/app/page?x=1&KV-REFERER=a.example.com&KV-ID=")));
    EXPECT_THAT(location, Not(HasSubstr("KV-ID=KV-ID")));

    const Response served = browser.get(location);
    ASSERT_EQ(served.status, 200) << served.describe() << b_.log();
    const Echo echo(served.body);
    EXPECT_EQ(echo.value("yt-user"), "alice") << served.body;
    // Chosen by A's token-attribute stanza for B.
    EXPECT_EQ(echo.value("x-dept"), "sales") << served.body;
    // The back end never sees the token or the referer argument.
    EXPECT_THAT(echo.requestLine, Not(HasSubstr("KV-ID")));
    EXPECT_THAT(echo.requestLine, Not(HasSubstr("KV-REFERER")));
    EXPECT_THAT(echo.requestLine, HasSubstr("/page?x=1"));
    // B made a session: the next request needs no token.
    EXPECT_FALSE(browser.cookie("b.example.org", "KV-H-session-id").empty());
    const Response again = browser.get(b_.url("/app/next"));
    EXPECT_EQ(Echo(again.body).value("yt-user"), "alice") << again.describe();

    // The token is good for one login only.
    Browser thief({&a_, &b_});
    const Response replayed = thief.get(location);
    EXPECT_THAT(replayed.body, HasSubstr("qzrvlogin.form")) << replayed.describe();

    // B makes no tokens: its "/qzrvcdsso" is not found.
    const Response none = browser.get(b_.url("/qzrvcdsso?" + a_.url("/app/")));
    EXPECT_EQ(none.status, 404) << none.describe();
}

// A used token in another spelling is no login at B: a text that is no
// canonical base64 is refused before the first use and leaves nothing
// behind (the token still logs in once), one that decrypts to what the
// used token says is a replay.
TEST_F(CdssoE2e, AUsedTokenInAnySpellingLogsNobodyIn) {
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    Browser browser({&a_, &b_});
    const std::string location = redirectToB(browser);
    ASSERT_FALSE(location.empty());
    const size_t at = location.find("KV-ID=");
    const std::string before = location.substr(0, at);
    const std::string token = location.substr(at);
    auto loginAtB = [&](const std::string& text) {
        Browser fresh({&a_, &b_});
        return fresh.get(before + text);
    };
    std::vector<kvtest::TokenSpelling> malformed;
    for (const kvtest::TokenSpelling& s : kvtest::malformedTokenSpellings(token))
        if (s.text.find(' ') == std::string::npos) malformed.push_back(s);  // no blank in a request line
    for (const kvtest::TokenSpelling& bad : malformed) {
        const Response r = loginAtB(bad.text);
        EXPECT_THAT(r.body, HasSubstr("qzrvlogin.form")) << bad.name << "\n" << r.describe();
    }
    const Response first = loginAtB(token);
    ASSERT_EQ(first.status, 200) << first.describe() << b_.log();
    EXPECT_EQ(Echo(first.body).value("yt-user"), "alice");
    std::vector<kvtest::TokenSpelling> again = kvtest::sameContentTokenSpellings(token, false);
    for (const kvtest::TokenSpelling& s : kvtest::eachCharacterChanged(token)) again.push_back(s);
    for (const kvtest::TokenSpelling& s : malformed) again.push_back(s);
    again.push_back({"the token itself", token});
    for (const kvtest::TokenSpelling& other : again) {
        const Response r = loginAtB(other.text);
        EXPECT_THAT(r.body, HasSubstr("qzrvlogin.form")) << other.name << "\n" << r.describe();
        EXPECT_NE(Echo(r.body).value("yt-user"), "alice") << other.name;
    }
    EXPECT_THAT(b_.log(), HasSubstr("Authentication Token for user alice, in domain a.example.com has expired"));
}

// The record of used tokens lives in B's process: after B restarts, a
// token used before is refused with every token made before the new
// process started, and a token made since logs in.
TEST_F(CdssoE2e, ATokenUsedBeforeTheServerRestartedIsRefused) {
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    Browser browser({&a_, &b_});
    const std::string location = redirectToB(browser);
    ASSERT_FALSE(location.empty());
    const std::time_t received = std::time(nullptr);
    Browser first({&a_, &b_});
    const Response in = first.get(location);
    ASSERT_EQ(in.status, 200) << in.describe() << b_.log();
    EXPECT_EQ(Echo(in.body).value("yt-user"), "alice");

    // Token times are whole seconds: the new process starts in a later
    // second than the token was made in.
    ASSERT_TRUE(daemon_test::eventually([&] { return std::time(nullptr) > received; }));
    ASSERT_TRUE(b_.restart()) << b_.log();
    Browser thief({&a_, &b_});
    const Response replayed = thief.get(location);
    EXPECT_THAT(replayed.body, HasSubstr("qzrvlogin.form")) << replayed.describe();
    EXPECT_NE(Echo(replayed.body).value("yt-user"), "alice");
    EXPECT_TRUE(daemon_test::eventually([&] {
        return b_.log().find("Authentication Token for user alice, in domain a.example.com has expired") !=
               std::string::npos;
    })) << b_.log();

    const Response redirect = browser.get(a_.url("/qzrvcdsso?" + b_.url("/app/page")));
    const std::string fresh = redirect.header("location");
    ASSERT_NE(fresh.find("KV-ID="), std::string::npos) << redirect.describe();
    Browser later({&a_, &b_});
    const Response again = later.get(fresh);
    ASSERT_EQ(again.status, 200) << again.describe() << b_.log();
    EXPECT_EQ(Echo(again.body).value("yt-user"), "alice");
}

// A restart may end within the second a token was made and used in: B's
// new process refuses every token made in its first second, the one the
// process before it took and one nobody used, and takes one made a second
// later. B's clock begins at the second the tokens were made in when it
// starts again, so that it is the new process's first for certain.
TEST_F(CdssoE2e, TokensOfTheSecondTheServerRestartedInAreRefused) {
    if (kvtest::clockStartLibrary().empty()) GTEST_SKIP() << "needs libfaketime";
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    const std::time_t restart = std::time(nullptr);
    const std::string used = tokenFor("alice", restart);
    const std::string unused = tokenFor("alice", restart);
    const std::string later = tokenFor("alice", restart + 1);
    const auto visit = [&](const std::string& token) {
        Browser fresh({&a_, &b_});
        return fresh.get(b_.url("/app/page?KV-REFERER=a.example.com&" + token));
    };
    const Response first = visit(used);
    ASSERT_EQ(first.status, 200) << first.describe() << b_.log();
    ASSERT_EQ(Echo(first.body).value("yt-user"), "alice") << first.body;

    b_.environment(kvtest::clockStartingAt(restart));
    ASSERT_TRUE(b_.restart()) << b_.log();
    for (const std::string* token : {&used, &unused}) {
        const Response r = visit(*token);
        EXPECT_THAT(r.body, HasSubstr("qzrvlogin.form")) << (token == &used ? "used" : "unused") << "\n"
                                                         << r.describe();
        EXPECT_NE(Echo(r.body).value("yt-user"), "alice");
    }
    EXPECT_TRUE(daemon_test::eventually([&] {
        return b_.log().find("Authentication Token for user alice, in domain a.example.com has expired") !=
               std::string::npos;
    })) << b_.log();
    const Response next = visit(later);
    ASSERT_EQ(next.status, 200) << next.describe() << b_.log();
    EXPECT_EQ(Echo(next.body).value("yt-user"), "alice") << next.body;
}

TEST_F(CdssoE2e, TokensPastTheirLifetimeAndBadTargetsAreRefused) {
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    ASSERT_EQ(DVWNBRInit(0), 0u);
    cdsso_keytab_remove_all();
    ASSERT_EQ(cdsso_keytab_add_file("peer", key_.c_str()), 0);
    cdsso_authtok* token = nullptr;
    ASSERT_EQ(cdsso_authtok_create("alice", "a.example.com", nullptr, &token), 0);
    token->timestamp = std::time(nullptr) - 600;
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length), 0);
    cdsso_authtok_free(&token);
    const std::string old(text, length);
    cdsso_free(text);
    cdsso_keytab_remove_all();

    Browser browser({&a_, &b_});
    const Response refused = browser.get(b_.url("/app/page?KV-REFERER=a.example.com&" + old));
    EXPECT_THAT(refused.body, HasSubstr("qzrvlogin.form")) << refused.describe();
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return b_.log().find("Authentication Token for user alice, in domain a.example.com has expired") !=
                     std::string::npos; }))
        << b_.log();

    loginAtA(browser);
    struct Bad {
        const char* name;
        std::string text;
    };
    for (const Bad& bad : std::vector<Bad>{{"nothing after ?", "/qzrvcdsso?"},
                                           {"fragment host", "/qzrvcdsso?http://evil.example#.b.example.org/"},
                                           {"userinfo", "/qzrvcdsso?http://b.example.org@evil.example/"},
                                           {"port 0", "/qzrvcdsso?http://b.example.org:0/"},
                                           {"port 65536", "/qzrvcdsso?http://b.example.org:65536/"},
                                           {"six digits", "/qzrvcdsso?http://b.example.org:100080/"}}) {
        const Response r = browser.get(a_.url(bad.text));
        EXPECT_EQ(r.status, 404) << bad.name << "\n" << r.describe();
        EXPECT_THAT(r.header("location"), Not(HasSubstr("KV-ID"))) << bad.name;
    }
    EXPECT_THAT(a_.log(), HasSubstr("Badly formed single-sign-on URL"));
    // Nothing of a token reached the logs.
    EXPECT_THAT(a_.log() + b_.log(), Not(HasSubstr(old.substr(6, 20))));
}

}  // namespace

namespace {

// The consuming server's mapping library renames the user: under an
// ISO-8859-1 locale the mapped name "jürgen" travels to the library and
// back in the local code page, and the user logged in at B is the mapped
// one, with the attribute the library added. A user the library refuses is
// not logged in at all.
class CdssoMappingE2e : public CdssoE2e {
protected:
    void SetUp() override {
        CdssoE2e::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (Server* s : {&a_, &b_}) {
            s->mapping("plox/plox_test_mapping.so");
            s->environment({{"LC_ALL", "de_DE.iso88591"}});
        }
        b_.instance().set("cdsso", "propagate-plox-errors", "yes");
        const std::string pw = a_.instance().home() + "/etc/mapped.pw";
        daemon_test::write_file(pw, std::string(sso_e2e::kPassword) + "\n");
        for (const char* user : {"mapme", "j\xc3\xbcrgen", "fail"})
            a_.extraPolicy({"user", "add", user, "--password-file", pw});
    }
    Response loginAndCross(Browser& browser, const char* user) {
        const Response prompt = browser.get(a_.url("/app/start"));
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), user, sso_e2e::kPassword));
        const Response redirect = browser.get(a_.url("/qzrvcdsso?" + b_.url("/app/page")));
        EXPECT_EQ(redirect.status, 302) << user << "\n" << redirect.describe() << a_.log();
        return browser.get(redirect.header("location"));
    }
};

TEST_F(CdssoMappingE2e, TheConsumingServerLogsInTheMappedUser) {
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    Browser browser({&a_, &b_});
    const Response served = loginAndCross(browser, "mapme");
    ASSERT_EQ(served.status, 200) << served.describe() << b_.log();
    // The identity headers go to the back end in the server's code page.
    EXPECT_EQ(Echo(served.body).value("yt-user"), "j\xfcrgen") << served.body;
    EXPECT_EQ(Echo(served.body).value("x-mapped"), "pl\xf6x") << served.body;

    Browser other({&a_, &b_});
    const Response refused = loginAndCross(other, "fail");
    EXPECT_THAT(refused.body, HasSubstr("qzrvlogin.form")) << refused.describe();
    EXPECT_THAT(refused.body, Not(HasSubstr("yt-user: fail")));
}

}  // namespace

#include "trace_scan.h"

namespace {

// Every trace component at its highest level and every debug message on:
// neither the token, nor the key file's text, nor the password shows in
// the server logs or trace files of A and B.
TEST_F(CdssoE2e, NoTokenKeyOrPasswordIsTraced) {
    for (Server* s : {&a_, &b_}) {
        const std::string trace = s->instance().home() + "/log/trace.log";
        s->environment({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}});
        s->beforeStart([](daemon_test::Instance& instance, int) {
            daemon_test::write_file(instance.home() + "/etc/routing", trace_scan::fullDebugRouting());
        });
    }
    ASSERT_TRUE(start()) << a_.log() << b_.log();
    Browser browser({&a_, &b_});
    const std::string location = redirectToB(browser);
    ASSERT_FALSE(location.empty());
    const std::string token = location.substr(location.find("KV-ID=") + 6);
    ASSERT_EQ(browser.get(location).status, 200);
    a_.stop();
    b_.stop();

    ASSERT_NE(a_.log().find("sso"), std::string::npos) << "nothing was traced";
    const std::string key = daemon_test::read_file(key_);
    const std::vector<std::string> secrets{token, token.substr(token.size() / 2, 24), key, key.substr(4, 24),
                                           sso_e2e::kPassword};
    for (Server* s : {&a_, &b_}) {
        std::vector<std::string> texts{s->log()};
        std::string trace;
        for (const auto& file : std::filesystem::directory_iterator(s->instance().home() + "/log")) {
            if (file.path().filename() == "trace.log") trace = daemon_test::read_file(file.path());
            else texts.push_back(daemon_test::read_file(file.path()));
        }
        EXPECT_THAT(trace_scan::secretsShown(trace, texts, secrets), ::testing::IsEmpty()) << s->host();
    }
}

}  // namespace
