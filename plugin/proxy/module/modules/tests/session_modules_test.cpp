// The session-cookie and SSL-session-id modules through kvsarnikd's road in
// this process, beside a forms login: the cookie's names and attributes by
// scheme and settings, its new random part when a step-up stores the
// session again, the configurations refused; sessions of one TLS session.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

const std::string kCookieStanza = "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n";
const std::string kNames = "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n";

class SessionModules : public testing::Test {
protected:
    /* moduleMgr: lines of [module-mgr]; sessions: the host's session list. */
    uint32_t start(const std::string& cookie, const std::string& moduleMgr = "",
                   const std::string& sessions = "sesscookie", const std::string& more = "") {
        const std::string www = "session = " + sessions +
                                "\nauthentication = forms, stepup\npre-authzn = forms\npost-authzn = forms\n";
        world = std::make_unique<zkntest::ProductWorld>(
            www, moduleMgr +
                     "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
                     "sslid = kvzkn-sslid-module\nstepup = kvzkntest-stepup\n"
                     "[authentication-levels:www]\n1 = forms\n2 = stepup\n"
                     "[stepup]\nstepup-page = sm-stepup.html\n"
                     "[sslid]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n" +
                     cookie + more);
        // The step-up module's page, and the objects of its form.
        std::ofstream(zkntest::processPageRoot() + "/opt/kvsarnik/nls/html/C/utf-8/sm-stepup.html")
            << "<html>step up for %URL%</html>";
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"acl", "attach", "/KVSarnik/www/zkntest", "open"},
                 {"pop", "attach", "/KVSarnik/www/zkntest/stepup", "high"}})
            EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0);
        EXPECT_EQ(azn_policy_reload(), 0u);
        return world->start();
    }
    Answer logIn(Browser& b) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
    }
    static std::string lastSetCookie(const Browser& b) {
        return b.setCookies().empty() ? std::string() : b.setCookies().back();
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// The cookie's name and attributes by scheme and settings.
TEST_F(SessionModules, TheCookiesNameAndAttributes) {
    struct Case {
        const char* what;
        const char* settings;
        bool secure;
        const char* name;
        const char* attributes;  // what follows the value
    } const cases[] = {
        {"HTTP", "", false, "KV-SESSION", "; Path=/; SameSite=Lax"},
        {"HTTPS", "", true, "KV-SESSION-S", "; Path=/; Secure; SameSite=Lax"},
        {"one name", "use-same-cookie = yes\n", true, "KV-SESSION", "; Path=/; SameSite=Lax"},
        {"HttpOnly", "httponly-kvsarnik-cookies = true\n", false, "KV-SESSION", "; Path=/; HttpOnly; SameSite=Lax"},
        {"never a Domain", "cookie-for-domain = yes\n", false, "KV-SESSION", "; Path=/; SameSite=Lax"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(kCookieStanza + kNames + c.settings), 0u) << c.what;
        Browser b(world->handler);
        b.secure(c.secure);
        logIn(b);
        const std::string value = b.cookie(c.name);
        ASSERT_EQ(value.size(), 68u) << c.what;
        EXPECT_EQ(lastSetCookie(b), std::string(c.name) + "=" + value + c.attributes) << c.what;
        EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue) << c.what;
        world.reset();
    }
}

// A known session gets its cookie again on every answer with
// "resend-kvsarnik-cookies", and only then.
TEST_F(SessionModules, ResendingTheCookie) {
    for (const bool resend : {true, false}) {
        ASSERT_EQ(start(kCookieStanza + kNames + (resend ? "resend-kvsarnik-cookies = yes\n" : "")), 0u);
        Browser b(world->handler);
        logIn(b);
        const std::string value = b.cookie("KV-SESSION");
        const size_t before = b.setCookies().size();
        b.get("/closed/a.html");
        b.get("/closed/b.html");
        EXPECT_EQ(b.setCookies().size() - before, resend ? 2u : 0u) << resend;
        EXPECT_EQ(b.cookie("KV-SESSION"), value);
        world.reset();
    }
}

// A step-up stores the session again: it keeps its identifier (the
// cookie's first 24 characters) under a new random part, and the cookie
// held before finds nothing. With "retain-step-up-session" nothing changes.
TEST_F(SessionModules, AStepUpGivesTheCookieANewRandomPart) {
    for (const bool retain : {false, true}) {
        ASSERT_EQ(start(kCookieStanza + kNames, retain ? "retain-step-up-session = yes\n" : ""), 0u);
        Browser b(world->handler);
        logIn(b);
        const std::string before = b.cookie("KV-SESSION");
        ASSERT_EQ(before.size(), 68u);
        EXPECT_NE(b.get("/open/high/x").body.find("step up for"), std::string::npos);
        const Answer stepped = b.post("/zkntest/stepup", "password=Alice-pass-1&url=/open/high/x");
        // The step-up page kept the page in the session.
        EXPECT_EQ(stepped.header("Location"), "http://www.example.com/open/high/x") << stepped.body;
        const std::string after = b.cookie("KV-SESSION");
        ASSERT_EQ(after.size(), 68u);
        EXPECT_EQ(after.substr(0, 24), before.substr(0, 24)) << "the same session identifier";
        EXPECT_EQ(after != before, !retain) << "a new random part";
        EXPECT_EQ(b.get("/open/high/x").code, zkn_continue);
        Browser old(world->handler);
        old.setCookie("KV-SESSION", before);
        EXPECT_EQ(old.get("/closed/a.html").code == zkn_continue, retain) << "the cookie of before";
        world.reset();
    }
}

// Configurations the session-cookie module refuses (one world per
// process).
TEST_F(SessionModules, WithoutTheHttpCookieName) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_EQ(start(kCookieStanza + "https-cookie-name = S\n"), DVZIC0220E);
    EXPECT_NE(log.textOf(DVZIC0211E).find("http-cookie-name"), std::string::npos) << log.textOf(DVZIC0211E);
}

TEST_F(SessionModules, WithoutTheHttpsCookieNameForTwoNames) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_EQ(start(kCookieStanza + "http-cookie-name = H\nuse-same-cookie = false\n"), DVZIC0220E);
    EXPECT_NE(log.textOf(DVZIC0211E).find("https-cookie-name"), std::string::npos) << log.textOf(DVZIC0211E);
}

TEST_F(SessionModules, WithoutTheCacheSizes) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_EQ(start("[sesscookie]\n" + kNames), DVZIC0216E);
    std::string keys;
    for (const std::string& t : log.textsOf(DVZIC0400E)) keys += t + "\n";
    for (const char* key : {"max-entries", "timeout", "inactive-timeout"})
        EXPECT_NE(keys.find(std::string(" the ") + key + " session cache"), std::string::npos) << key << keys;
}

// Sessions of one TLS session: requests on it share the login, another TLS
// session and plain HTTP find none, and an identifier longer than a key
// holds is refused, never cut.
TEST_F(SessionModules, TheTLSSessionIsTheSession) {
    ASSERT_EQ(start(kCookieStanza + kNames, "", "sslid"), 0u);
    Browser b(world->handler);
    b.secure(true);
    logIn(b);
    EXPECT_TRUE(b.setCookies().empty()) << "no cookie for a TLS session";
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue);
    struct Case {
        const char* what;
        bool secure;
        std::string id;
    } const others[] = {{"another TLS session", true, "other-session"},
                        {"the identifier in another case", true, "TLS-SESSION"},
                        {"plain HTTP", false, "tls-session"}};
    for (const Case& c : others) {
        zkntest::Ask ask;
        ask.uri = "/closed/a.html";
        ask.secure = c.secure;
        ask.sslId = c.id;
        EXPECT_NE(zkntest::send(world->handler, ask).body.find("<h1>Log in</h1>"), std::string::npos) << c.what;
    }

    zkntest::Ask login;
    login.method = "POST";
    login.uri = "/qzrvlogin.form";
    login.secure = true;
    login.sslId = std::string(129, 'L');
    login.body = "username=alice&password=" + std::string(zkntest::kAlicePassword);
    login.headers = {"Content-Type: application/x-www-form-urlencoded"};
    zkntest::send(world->handler, login);
    zkntest::Ask again;
    again.uri = "/closed/a.html";
    again.secure = true;
    again.sslId = std::string(129, 'L');
    EXPECT_NE(zkntest::send(world->handler, again).body.find("<h1>Log in</h1>"), std::string::npos)
        << "no session for an identifier too long to keep";
    again.sslId = std::string(128, 'L');
    EXPECT_NE(zkntest::send(world->handler, again).body.find("<h1>Log in</h1>"), std::string::npos)
        << "nor for the one it would have been cut to";
}

}  // namespace
