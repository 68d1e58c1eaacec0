// Forms login and the session cookie through kvsarnikd's road in this
// process: the login page and its contract, the way back to the page first
// asked for, the interrupted POST kept and replayed, the Basic header for
// the application, and the session cookie's value and life.
#include <string>

#include <gtest/gtest.h>

#include "zkn_log_capture.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

const std::string kWWW = "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms\n";

std::string config(const std::string& forms = "", const std::string& cookie = "") {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "[authentication-levels:www]\n1 = forms\n"
           "[forms]\n" + forms +
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n" + cookie +
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
}

class FormsLogin : public testing::Test {
protected:
    void start(const std::string& forms = "", const std::string& cookie = "", const std::string& www = "") {
        world = std::make_unique<zkntest::ProductWorld>(kWWW + www, config(forms, cookie));
        ASSERT_EQ(world->start(), 0u);
    }
    /* The browser logs in as alice from the page its first request got. */
    Answer logIn(Browser& b, const Answer& page, const char* password = zkntest::kAlicePassword) {
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, "alice", password), {}, query);
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// An anonymous request for a closed page gets the login page whose form
// carries the request and posts to the login URI; the right password
// answers with a 302 back to that page and a session cookie; the cookie
// then opens the page.
TEST_F(FormsLogin, LoginPageThenBackToThePageWithASessionCookie) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser b(world->handler);
    const Answer page = b.get("/closed/a.html", {}, "x=1");
    ASSERT_EQ(page.code, zkn_send_rsp_to_client) << page.body;
    EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.body;
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(zkntest::attribute(page.body, "name=\"zkn_url\" value="), "http://www.example.com/closed/a.html?x=1");
    EXPECT_EQ(zkntest::attribute(page.body, "action="), "http://www.example.com/closed/a.html?/qzrvlogin.form");
    EXPECT_TRUE(b.cookie("KV-SESSION").empty()) << "no session cookie before the login";

    const Answer login = logIn(b, page);
    EXPECT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    EXPECT_EQ(login.header("Location"), "http://www.example.com/closed/a.html?x=1");
    const std::string value = b.cookie("KV-SESSION");
    ASSERT_EQ(value.size(), 68u) << value;
    EXPECT_EQ(value.back(), '=');
    EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-=", 0),
              std::string::npos)
        << value;
    ASSERT_FALSE(b.setCookies().empty());
    EXPECT_NE(b.setCookies().back().find("; Path=/"), std::string::npos) << b.setCookies().back();
    EXPECT_NE(b.setCookies().back().find("SameSite=Lax"), std::string::npos) << b.setCookies().back();
    EXPECT_EQ(b.setCookies().back().find("Secure"), std::string::npos) << "not over plain HTTP";

    const Answer again = b.get("/closed/a.html");
    EXPECT_EQ(again.code, zkn_continue) << again.body;
    // What another server would take over of the session holds neither the
    // password nor the Basic header built from it.
    const std::string shared = zkntest::marshalledForOthers(value.substr(0, 24));
    EXPECT_NE(shared.find("com.bexolin.dv.sarnik"), std::string::npos) << shared;
    EXPECT_EQ(shared.find("YWxpY2U6QWxpY2UtcGFzcy0x"), std::string::npos) << shared;
    EXPECT_EQ(shared.find("forms.auth-hdr"), std::string::npos) << shared;
    // The application gets the posted credentials as a Basic header.
    EXPECT_EQ(again.requestHeader("Authorization"), "Basic YWxpY2U6QWxpY2UtcGFzcy0x");
}

// A wrong or an empty password gets the page again with the failure's
// code (the same one for both) and no session; the empty password never
// reaches the authentication service, so only the wrong one is audited.
TEST_F(FormsLogin, AWrongOrEmptyPasswordGetsThePageAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string failures = "zkn.www.authn.forms.unsuccessful";
    for (const char* password : {"nope", ""}) {
        Browser b(world->handler);
        const Answer page = b.get("/closed/a.html");
        const size_t audited = world->audit(failures).size();
        const Answer again = logIn(b, page, password);
        EXPECT_EQ(again.code, zkn_send_rsp_to_client) << password;
        EXPECT_NE(again.body.find("<h1>Log in</h1>"), std::string::npos) << again.body;
        EXPECT_EQ(zkntest::attribute(again.body, "class=\"error\" title="), "0x132120C8") << password;
        EXPECT_EQ(zkntest::attribute(again.body, "name=\"zkn_url\" value="), "http://www.example.com/closed/a.html")
            << "the page still leads back";
        EXPECT_TRUE(b.cookie("KV-SESSION").empty()) << password;
        EXPECT_EQ(world->audit(failures).size() > audited, *password != 0) << password;
    }
}

// The login URI asked for without a POST is the web server's own 404.
TEST_F(FormsLogin, TheLoginURIWithoutAPostIsNotFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser b(world->handler);
    for (const bool loggedIn : {false, true}) {
        if (loggedIn) logIn(b, b.get("/closed/a.html"));
        const Answer got = b.get("/qzrvlogin.form");
        EXPECT_EQ(got.code, zkn_send_default_rsp_to_client) << loggedIn << got.body;
        EXPECT_TRUE(got.has(std::to_string(zkn_rsp_set_response_code) + " 404")) << testing::PrintToString(got.commands);
    }
}

// A POST the login interrupted comes back with its body, query, Referer,
// cookies and content type in place of the login POST, and goes on to the
// page it was for.
TEST_F(FormsLogin, AnInterruptedPostIsReplayedAfterTheLogin) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser b(world->handler);
    b.setCookie("app", "42");
    const std::string body = "item=7&note=a+b%26c";
    const Answer page = b.post("/closed/order", body, {"Referer: http://www.example.com/shop?x=1"}, "step=2");
    ASSERT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.body;
    EXPECT_NE(zkntest::attribute(page.body, "name=\"zkn_http_body\" value="), "") << page.body;
    const Answer replay = logIn(b, page);
    EXPECT_EQ(replay.code, zkn_continue) << replay.body;
    EXPECT_EQ(replay.requestBody, body);
    EXPECT_EQ(replay.requestHeader("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(replay.requestHeader("Referer"), "http://www.example.com/shop?x=1");
    EXPECT_EQ(replay.text(zkn_req_set_query), "step=2");
    EXPECT_NE(replay.requestHeader("Cookie").find("app=42"), std::string::npos) << replay.requestHeader("Cookie");
    EXPECT_FALSE(b.cookie("KV-SESSION").empty()) << "the login's session goes with it";
}

// A body larger than "max-cached-http-body" stays behind (DVZIC1115W); the
// login then leads back to the page the POST came from.
TEST_F(FormsLogin, ABodyAboveTheCacheSizeIsNotKept) {
    ASSERT_NO_FATAL_FAILURE(start("", "", "max-cached-http-body = 16\n"));
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    const Answer page = b.post("/closed/order", std::string(17, 'x'), {"Referer: http://www.example.com/shop"});
    ASSERT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.body;
    EXPECT_TRUE(log.has(DVZIC1115W));
    EXPECT_NE(log.textOf(DVZIC1115W).find("(17)"), std::string::npos) << log.textOf(DVZIC1115W);
    EXPECT_EQ(zkntest::attribute(page.body, "name=\"zkn_http_body\" value="), "");
    EXPECT_EQ(zkntest::attribute(page.body, "name=\"zkn_url\" value="), "http://www.example.com/shop");
    const Answer login = logIn(b, page);
    EXPECT_EQ(login.header("Location"), "http://www.example.com/shop");
}

// The page a login goes back to comes from the browser: only a path or a
// URL of this server is followed; anything else gets the login-success
// page instead of a redirect.
TEST_F(FormsLogin, OnlyTargetsOnThisServerAreFollowed) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* target;
        const char* location;  // "" for the success page
    } const cases[] = {
        {"/closed/a.html", "/closed/a.html"},
        {"http://www.example.com/closed/a.html", "http://www.example.com/closed/a.html"},
        {"http://WWW.EXAMPLE.COM:80/closed/a.html", "http://WWW.EXAMPLE.COM:80/closed/a.html"},
        {"http://evil.example/closed", ""},
        {"http://www.example.com:8080/closed", ""},
        {"http://www.example.com@evil.example/", ""},
        {"//evil.example/closed", ""},
        {"/\\evil.example/closed", ""},
        {"javascript:alert(1)", ""},
        {"/closed\r\nSet-Cookie: x=1", ""},
        {"zkn_url_to_be_ignored", ""},
    };
    for (const Case& c : cases) {
        Browser b(world->handler);
        const std::string form = "username=alice&password=" + std::string(zkntest::kAlicePassword) +
                                 "&zkn_url=" + zkntest::formEncode(c.target);
        const Answer login = b.post("/qzrvlogin.form", form);
        EXPECT_EQ(login.header("Location"), c.location) << c.target;
        if (*c.location == 0) {
            EXPECT_NE(login.body.find("Welcome, alice"), std::string::npos) << c.target << login.body;
        }
        EXPECT_FALSE(b.cookie("KV-SESSION").empty()) << c.target << ": logged in all the same";
    }
}

// With "create-ba-hdr" the application gets the posted credentials as a
// Basic header in place of the browser's own; without it, the browser's.
TEST_F(FormsLogin, TheBasicHeaderReplacesTheBrowsers) {
    for (const bool create : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(start(create ? "" : "create-ba-hdr = false\n"));
        Browser b(world->handler);
        logIn(b, b.get("/closed/a.html"));
        const Answer served = b.get("/closed/a.html", {"Authorization: Basic ZXZlOmV2ZQ=="});
        EXPECT_EQ(served.code, zkn_continue) << served.body;
        EXPECT_EQ(served.requestHeader("Authorization"), create ? "Basic YWxpY2U6QWxpY2UtcGFzcy0x" : "")
            << create;
        world.reset();
    }
}

// Other browsers' cookies, and values of the wrong length or alphabet, find
// nothing and leave the session alone.
TEST_F(FormsLogin, AnyOtherCookieValueFindsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser alice(world->handler);
    logIn(alice, alice.get("/closed/a.html"));
    const std::string value = alice.cookie("KV-SESSION");
    ASSERT_EQ(value.size(), 68u);
    std::string changed = value;
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    for (const std::string& other : {changed, value.substr(0, 67), value + "x", value.substr(0, 20),
                                     std::string("!!\"<>;") + value.substr(6), std::string()}) {
        Browser eve(world->handler);
        eve.setCookie("KV-SESSION", other);
        const Answer got = eve.get("/closed/a.html");
        EXPECT_NE(got.body.find("<h1>Log in</h1>"), std::string::npos) << other;
    }
    EXPECT_EQ(alice.get("/closed/a.html").code, zkn_continue) << "the session is still there";
}

}  // namespace
