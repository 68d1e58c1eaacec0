// Where a login leads, in a real browser: headless Chromium asks for a
// protected page and is shown vortaned's login page; while it shows it, the
// page loads an image and fetches data below the same junction, as pages
// do, and the browser may ask for its icon. Those requests need a login too
// and get the login page, but the login that follows leads the browser to
// the page it asked for, not to the last thing it fetched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "browser_e2e_support.h"

namespace {

using kvtest::ChromiumSession;

constexpr const char* kServer = "login-browser";
constexpr const char* kPassword = "Al1ce-Lands-42";
constexpr const char* kPage = "the page the user asked for";

class LoginInABrowser : public browser_e2e::AppInABrowser {
  protected:
    void SetUp() override {
        setUpApp(kServer, kPassword, kPage);
        if (IsSkipped()) return;
        storeCommands_.push_back({"acl", "attach", object("/favicon.ico"), "users-only"});
    }
};

TEST_F(LoginInABrowser, TheLoginLeadsToThePageNotToWhatThePageFetched) {
    ASSERT_TRUE(startDaemon()) << log();
    ChromiumSession browser(instance_.root());
    ASSERT_TRUE(browser.started()) << browser.error();

    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    ASSERT_NE(browser.text().find("Log in"), std::string::npos) << browser.text();

    // An image and a fetch below the junction, and the icon, each answered
    // (with the login page) before the user logs in.
    ASSERT_EQ(browser.evaluate("(() => { window.kvFetched = 0; const done = () => { window.kvFetched++; };"
                               "for (const src of ['/app/logo.png', '/favicon.ico']) {"
                               "  const i = new Image(); i.onload = done; i.onerror = done; i.src = src; }"
                               "fetch('/app/api/items').then(done, done); return 'asked'; })()"),
              "asked")
        << browser.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (browser.evaluate("String(window.kvFetched)") != "3") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page's requests were not answered";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    ASSERT_TRUE(logIn(browser)) << browser.error();
    EXPECT_EQ(browser.url(), url("/app/index.html"));
    EXPECT_NE(browser.text().find(kPage), std::string::npos) << browser.text() << log();
}

}  // namespace
