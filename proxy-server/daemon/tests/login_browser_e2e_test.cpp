// Where a login leads, in a real browser: headless Chromium asks for a
// protected page and is shown vortaned's login page; while it shows it, the
// page loads an image and fetches data below the same junction, as pages
// do, and the browser may ask for its icon. Those requests need a login too
// and get the login page, but the login that follows leads the browser to
// the page it asked for, not to the last thing it fetched. Skipped only when
// chromium is not installed (the test package list installs it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "jct_e2e_support.h"
#include "kvtest/chromium_session.h"

namespace {

using jct_e2e::JunctionTest;
using kvtest::ChromiumSession;

constexpr const char* kServer = "login-browser";
constexpr const char* kPassword = "Al1ce-Lands-42";
constexpr const char* kPage = "the page the user asked for";

class LoginInABrowser : public JunctionTest {
  protected:
    void SetUp() override {
        if (kvtest::HeadlessChromium::binaryPath().empty())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        const std::string docs = scratch_ + "/app-docs";
        std::filesystem::create_directories(docs);
        daemon_test::write_file(docs + "/index.html",
                                std::string("<html><body><p>") + kPage + "</p></body></html>\n");
        jct_e2e::Backend& b = addBackend("app", {"--docroot", docs});
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        storeCommands_ = {{"user", "add", "alice", "--password-file", pw},
                          {"acl", "create", "users-only"},
                          {"acl", "set", "users-only", "unauthenticated", "T"},
                          {"acl", "set", "users-only", "any-other", "Tr"},
                          {"acl", "attach", std::string("/Vortane/") + kServer + "/app", "users-only"},
                          {"acl", "attach", std::string("/Vortane/") + kServer + "/favicon.ico", "users-only"}};
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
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

    ASSERT_TRUE(browser.runAndAwaitLoad(
        "const f = document.querySelector('input[name=\"login-form-type\"][value=\"pwd\"]').form;"
        "f.querySelector('input[name=\"username\"]').value = 'alice';"
        "f.querySelector('input[name=\"password\"]').value = '" +
        std::string(kPassword) + "'; f.submit();"))
        << browser.error();
    EXPECT_EQ(browser.url(), url("/app/index.html"));
    EXPECT_NE(browser.text().find(kPage), std::string::npos) << browser.text() << log();
}

}  // namespace
