// Account management through kvsarnikd's road in this process, beside a
// forms login and the session cookie: the password change and its audit
// record, an expired password led through the change to the page first
// asked for, the help page and logout.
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

const std::string kWWW =
    "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms\n";

std::string config(const std::string& more = "") {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "acct-mgmt = kvzkn-acct-mgmt-module\nloginredirect = kvzkn-loginredirect-module\n"
           "[authentication-levels:www]\n1 = forms\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
           "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
           "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
           "help-uri = /qzrvhelp\nhelp-page = help.html\n"
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n" + more;
}

class AcctMgmt : public testing::Test {
protected:
    void start(const std::string& www = kWWW, const std::string& more = "") {
        world = std::make_unique<zkntest::ProductWorld>(www, config(more));
        ASSERT_EQ(world->start(), 0u);
    }
    /* Logs in from the page the first request got; the login's answer. */
    Answer logIn(Browser& b, const std::string& page, const std::string& password) {
        const Answer form = b.get(page);
        const auto [path, query] = zkntest::actionOf(form.body);
        return b.post(path, zkntest::loginForm(form.body, "alice", password), {}, query);
    }
    /* The password form's fields as the page gave them, and the passwords. */
    Answer submit(Browser& b, const std::string& page, const std::string& old, const std::string& fresh,
                  const std::string& again) {
        const auto [path, query] = zkntest::actionOf(page);
        std::string form = "old=" + zkntest::formEncode(old) + "&new=" + zkntest::formEncode(fresh) +
                           "&new2=" + zkntest::formEncode(again);
        for (const char* field : {"zkn_url", "zkn_username"}) {
            const std::string value = zkntest::attribute(page, std::string("name=\"") + field + "\" value=");
            if (value != "<none>") form += std::string("&") + field + "=" + zkntest::formEncode(zkntest::unescapeAttribute(value));
        }
        return b.post(path, form, {}, query);
    }
    bool canLogIn(const std::string& password) {
        Browser b(world->handler);
        logIn(b, "/closed/a.html", password);
        return !b.cookie("KV-SESSION").empty();
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// The logged-in user asks for the form, gives the old password and the new
// one twice: the store takes the new password (the old one no longer logs
// in), the success page answers, and the change is audited.
TEST_F(AcctMgmt, APasswordChangeReachesTheStoreAndIsAudited) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser b(world->handler);
    ASSERT_EQ(logIn(b, "/closed/a.html", zkntest::kAlicePassword).header("Location"),
              "http://www.example.com/closed/a.html");
    const Answer form = b.get("/qzrvpasswd");
    ASSERT_NE(form.body.find("<h1>Change password</h1>"), std::string::npos) << form.body;
    EXPECT_EQ(form.header("X-Frame-Options"), "DENY");
    const Answer changed = submit(b, form.body, zkntest::kAlicePassword, "Alice-pass-2", "Alice-pass-2");
    EXPECT_NE(changed.body.find("<h1>Password changed</h1>"), std::string::npos) << changed.body;
    EXPECT_NE(world->audit("zkn.www.acct-mgmt.successful").find("password change"), std::string::npos)
        << world->audit("zkn.www.acct-mgmt.successful");
    EXPECT_TRUE(canLogIn("Alice-pass-2"));
    EXPECT_FALSE(canLogIn(zkntest::kAlicePassword));
}

// Submissions the change refuses: the failure page with its code, each one
// audited as a failure, and the password as it was.
TEST_F(AcctMgmt, RefusedChangesShowTheFailurePage) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* what;
        const char* old;
        const char* fresh;
        const char* again;
        const char* code;  // shown on the failure page
    } const cases[] = {
        {"new and new2 differ", zkntest::kAlicePassword, "Alice-pass-2", "Alice-pass-3", "0x35F02194"},
        {"differ only in case", zkntest::kAlicePassword, "Alice-pass-2", "alice-pass-2", "0x35F02194"},
        {"empty new", zkntest::kAlicePassword, "", "", "0x35F02194"},
        {"empty old", "", "Alice-pass-2", "Alice-pass-2", "0x35F02194"},
        {"wrong old", "Wrong-pass-1", "Alice-pass-2", "Alice-pass-2", ""},
    };
    Browser b(world->handler);
    logIn(b, "/closed/a.html", zkntest::kAlicePassword);
    for (const Case& c : cases) {
        const size_t audited = world->audit("zkn.www.acct-mgmt.unsuccessful").size();
        const Answer refused = submit(b, b.get("/qzrvpasswd").body, c.old, c.fresh, c.again);
        EXPECT_NE(refused.body.find("<h1>Password not changed</h1>"), std::string::npos) << c.what << refused.body;
        if (*c.code != 0) {
            EXPECT_NE(refused.body.find(c.code), std::string::npos) << c.what << refused.body;
        }
        EXPECT_GT(world->audit("zkn.www.acct-mgmt.unsuccessful").size(), audited) << c.what;
    }
    EXPECT_TRUE(canLogIn(zkntest::kAlicePassword));
}

// A form without a required field is refused (DVZIC0403E naming it).
TEST_F(AcctMgmt, AFormWithoutARequiredFieldIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    logIn(b, "/closed/a.html", zkntest::kAlicePassword);
    b.post("/qzrvpasswd.form", "old=" + std::string(zkntest::kAlicePassword) + "&new=x");
    EXPECT_NE(log.textOf(DVZIC0403E).find("required field: new2"), std::string::npos) << log.textOf(DVZIC0403E);
    EXPECT_TRUE(canLogIn(zkntest::kAlicePassword));
}

// Someone without a login who gives a wrong old password for a user is
// not logged in, and the attempt is audited as a refused change.
TEST_F(AcctMgmt, AWrongOldPasswordWithoutALoginIsAudited) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser b(world->handler);
    const size_t audited = world->audit("zkn.www.acct-mgmt.unsuccessful").size();
    b.post("/qzrvpasswd.form", "old=Wrong-pass-1&new=Alice-pass-2&new2=Alice-pass-2&zkn_username=alice");
    EXPECT_GT(world->audit("zkn.www.acct-mgmt.unsuccessful").size(), audited);
    EXPECT_TRUE(b.cookie("KV-SESSION").empty()) << "not logged in";
    EXPECT_TRUE(canLogIn(zkntest::kAlicePassword));
}

// The login-redirect module needs its page (DVZIC0222E, 0x35f020e0).
TEST_F(AcctMgmt, TheLoginRedirectModuleNeedsItsPage) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    world = std::make_unique<zkntest::ProductWorld>(
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, loginredirect\n", config());
    EXPECT_NE(world->start(), 0u);
    EXPECT_NE(log.textOf(DVZIC0222E).find("[www:loginredirect] The loginredirect stanza"), std::string::npos)
        << log.textOf(DVZIC0222E);
    EXPECT_NE(log.textOf(DVZIC0222E).find("redirect-uri"), std::string::npos);
}

// A user whose password has expired logs in, gets the password form in
// place of the page, is decided as unauthenticated for every page until the
// change, and after it goes on to the page first asked for.
TEST_F(AcctMgmt, AnExpiredPasswordLeadsThroughTheChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(kvtest::policyctl(world->road.store, {"account", "alice", "--password-expires", "-1s"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    Browser b(world->handler);
    const Answer form = logIn(b, "/closed/a.html", zkntest::kAlicePassword);
    ASSERT_NE(form.body.find("<h1>Change password</h1>"), std::string::npos) << form.body;
    EXPECT_EQ(zkntest::attribute(form.body, "name=\"zkn_url\" value="), "http://www.example.com/closed/a.html");
    ASSERT_FALSE(b.cookie("KV-SESSION").empty()) << "the session is kept for the change";
    EXPECT_NE(b.get("/closed/a.html").code, zkn_continue) << "decided as unauthenticated";
    const Answer changed = submit(b, form.body, zkntest::kAlicePassword, "Alice-pass-2", "Alice-pass-2");
    EXPECT_EQ(changed.header("Location"), "http://www.example.com/closed/a.html") << changed.body;
    EXPECT_EQ(b.get("/closed/a.html").code, zkn_continue) << "the session's own credential again";
    EXPECT_TRUE(canLogIn("Alice-pass-2"));
}

// The help page needs a real login; logout ends the session, clears the
// cookie and shows the logout page, or another page of the page directory
// that "filename" names; any other name gets the ordinary logout page.
TEST_F(AcctMgmt, HelpAndLogout) {
    ASSERT_NO_FATAL_FAILURE(start());
    Browser anonymous(world->handler);
    EXPECT_EQ(anonymous.get("/qzrvhelp").body.find("<h1>Account help</h1>"), std::string::npos)
        << "no help without a login";
    struct Case {
        const char* filename;
        const char* heading;
    } const cases[] = {
        {nullptr, "<h1>Logged out</h1>"},
        {"passwd_success.html", "<h1>Password changed</h1>"},
        {"../../../etc/passwd", "<h1>Logged out</h1>"},
        {"/etc/passwd", "<h1>Logged out</h1>"},
        {"http://evil.example/%USERNAME%", "<h1>Logged out</h1>"},
        {"no-such-page.html", "<h1>Logged out</h1>"},
    };
    for (const Case& c : cases) {
        Browser b(world->handler);
        logIn(b, "/closed/a.html", zkntest::kAlicePassword);
        ASSERT_FALSE(b.cookie("KV-SESSION").empty());
        EXPECT_NE(b.get("/qzrvhelp").body.find("logged in as alice"), std::string::npos);
        const Answer out = c.filename != nullptr
                               ? b.get("/qzrvlogout", {}, "filename=" + zkntest::formEncode(c.filename))
                               : b.get("/qzrvlogout");
        EXPECT_NE(out.body.find(c.heading), std::string::npos) << (c.filename ? c.filename : "") << out.body;
        EXPECT_TRUE(b.cookie("KV-SESSION").empty()) << "the cookie is cleared";
        EXPECT_NE(b.get("/closed/a.html").body.find("<h1>Log in</h1>"), std::string::npos) << "anonymous again";
    }
    const size_t pages = world->audit("zkn.www.authn.forms.successful").size();
    EXPECT_GT(pages, 0u);
}

// After a login the browser goes to "redirect-uri" with its macros filled
// in, not to the page first asked for; with an expired password the change
// leads there too (the redirect kept as the post-authentication URL).
TEST_F(AcctMgmt, TheLoginRedirectModuleSendsLoginsToItsPage) {
    ASSERT_NO_FATAL_FAILURE(start("session = sesscookie\nauthentication = forms\n"
                                  "pre-authzn = forms, loginredirect, acct-mgmt\npost-authzn = forms\n",
                                  "[loginredirect]\nredirect-uri = welcome.html?user=%USERNAME%\n"));
    Browser b(world->handler);
    EXPECT_EQ(logIn(b, "/closed/a.html", zkntest::kAlicePassword).header("Location"),
              "http://www.example.com/welcome.html?user=alice");

    ASSERT_EQ(kvtest::policyctl(world->road.store, {"account", "alice", "--password-expires", "-1s"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    Browser expired(world->handler);
    const Answer form = logIn(expired, "/closed/a.html", zkntest::kAlicePassword);
    ASSERT_NE(form.body.find("<h1>Change password</h1>"), std::string::npos) << form.body;
    const Answer changed = submit(expired, form.body, zkntest::kAlicePassword, "Alice-pass-2", "Alice-pass-2");
    // Kept before the user was known: its macros are empty.
    EXPECT_EQ(changed.header("Location"), "http://www.example.com/welcome.html?user=") << changed.body;
}

}  // namespace
