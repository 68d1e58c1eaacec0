// A protected page after the logout, in a real browser: headless Chromium
// logs in through vortaned's login page, is shown a page of the back end
// that was last modified long ago and says nothing of caching, logs out,
// and goes to the page again. Left to guess a freshness from Last-Modified
// the browser would show the page from its disk cache without asking; the
// proxy's answer makes it ask, and it gets the login page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "browser_e2e_support.h"

namespace {

using kvtest::ChromiumSession;

constexpr const char* kServer = "logout-browser";
constexpr const char* kPassword = "Al1ce-Browser-9";
constexpr const char* kPage = "the protected page of the application";

class LogoutInABrowser : public browser_e2e::AppInABrowser {
  protected:
    void SetUp() override {
        setUpApp(kServer, kPassword, kPage);
        if (IsSkipped()) return;
        // The application's page, last changed two days ago.
        std::filesystem::last_write_time(
            page_, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }
};

TEST_F(LogoutInABrowser, ThePageAfterTheLogoutIsTheLoginPage) {
    ASSERT_TRUE(startDaemon()) << log();
    ChromiumSession browser(instance_.root());
    ASSERT_TRUE(browser.started()) << browser.error();

    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    ASSERT_NE(browser.text().find("Log in"), std::string::npos) << browser.text();
    ASSERT_TRUE(logIn(browser)) << browser.error();
    // The user goes to the page (where the login itself leads is the test
    // of login_browser_e2e_test.cpp).
    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    ASSERT_NE(browser.text().find(kPage), std::string::npos) << browser.url() << "\n"
                                                             << browser.text() << log();

    ASSERT_TRUE(browser.navigate(url("/qzrvlogout"))) << browser.error();
    EXPECT_EQ(browser.text().find(kPage), std::string::npos) << browser.text();

    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    const std::string after = browser.text();
    EXPECT_EQ(after.find(kPage), std::string::npos)
        << "shown from the browser's cache after the logout";
    EXPECT_NE(after.find("Log in"), std::string::npos) << after;
}

}  // namespace
