// A protected page after the logout, in a real browser: headless Chromium
// logs in through vortaned's login page, is shown a page of the back end
// that was last modified long ago and says nothing of caching, logs out,
// and goes to the page again. Left to guess a freshness from Last-Modified
// the browser would show the page from its disk cache without asking; the
// proxy's answer makes it ask, and it gets the login page. Skipped only
// when chromium is not installed (the test package list installs it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "jct_e2e_support.h"
#include "kvtest/chromium_session.h"

namespace {

using jct_e2e::JunctionTest;
using kvtest::ChromiumSession;

constexpr const char* kServer = "logout-browser";
constexpr const char* kPassword = "Al1ce-Browser-9";
constexpr const char* kPage = "the protected page of the application";

class LogoutInABrowser : public JunctionTest {
  protected:
    void SetUp() override {
        if (kvtest::HeadlessChromium::binaryPath().empty())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        // The application's page, last changed two days ago.
        const std::string docs = scratch_ + "/app-docs";
        std::filesystem::create_directories(docs);
        const std::string page = docs + "/index.html";
        daemon_test::write_file(page,
                                std::string("<html><body><p>") + kPage + "</p></body></html>\n");
        std::filesystem::last_write_time(
            page, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
        jct_e2e::Backend& b = addBackend("app", {"--docroot", docs});
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        storeCommands_ = {{"user", "add", "alice", "--password-file", pw},
                          {"acl", "create", "users-only"},
                          {"acl", "set", "users-only", "unauthenticated", "T"},
                          {"acl", "set", "users-only", "any-other", "Tr"},
                          {"acl", "attach", object, "users-only"}};
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
};

TEST_F(LogoutInABrowser, ThePageAfterTheLogoutIsTheLoginPage) {
    ASSERT_TRUE(startDaemon()) << log();
    ChromiumSession browser(instance_.root());
    ASSERT_TRUE(browser.started()) << browser.error();

    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    ASSERT_NE(browser.text().find("Log in"), std::string::npos) << browser.text();
    // The password form of the login page, filled in and sent as a person
    // would.
    ASSERT_TRUE(browser.runAndAwaitLoad(
        "const f = document.querySelector('input[name=\"login-form-type\"][value=\"pwd\"]').form;"
        "f.querySelector('input[name=\"username\"]').value = 'alice';"
        "f.querySelector('input[name=\"password\"]').value = '" +
        std::string(kPassword) + "'; f.submit();"))
        << browser.error();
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
