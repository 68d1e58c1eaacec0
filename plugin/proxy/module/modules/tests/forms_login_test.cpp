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

const char kWWW[] = "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms\n";

std::string config(const std::string& forms = "", const std::string& cookie = "") {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "[authentication-levels:www]\n1 = forms\n"
           "[forms]\n" + forms +
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n" + cookie;
}

class FormsLogin : public testing::Test {
protected:
    void start(const std::string& forms = "", const std::string& cookie = "") {
        world = std::make_unique<zkntest::ProductWorld>(kWWW, config(forms, cookie));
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
    // The application gets the posted credentials as a Basic header.
    EXPECT_EQ(again.requestHeader("Authorization"), "Basic YWxpY2U6QWxpY2UtcGFzcy0x");
}

}  // namespace
