// vortaned in front of an application, for tests that drive headless
// Chromium through it: a junction "/app" over a back end that serves a
// directory holding the application's index.html, a user alice who may
// read below "/app" (nobody else may), and the login page's password form
// filled in and sent as a person would.
#ifndef KV_DAEMON_TESTS_BROWSER_E2E_SUPPORT_H
#define KV_DAEMON_TESTS_BROWSER_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jct_e2e_support.h"
#include "kvtest/chromium_session.h"

namespace browser_e2e {

class AppInABrowser : public jct_e2e::JunctionTest {
  protected:
    // Call from the test's SetUp, then return when IsSkipped(): skipped
    // only when chromium is not installed (the test package list installs
    // it).
    void setUpApp(const char* server, const char* password, const std::string& pageText) {
        if (kvtest::HeadlessChromium::binaryPath().empty())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        server_ = server;
        password_ = password;
        instance_.set("server", "server-name", server);
        const std::string docs = scratch_ + "/app-docs";
        std::filesystem::create_directories(docs);
        page_ = docs + "/index.html";
        daemon_test::write_file(page_, "<html><body><p>" + pageText + "</p></body></html>\n");
        jct_e2e::Backend& b = addBackend("app", {"--docroot", docs});
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, password_ + "\n");
        storeCommands_ = {{"user", "add", "alice", "--password-file", pw},
                          {"acl", "create", "users-only"},
                          {"acl", "set", "users-only", "unauthenticated", "T"},
                          {"acl", "set", "users-only", "any-other", "Tr"},
                          {"acl", "attach", object("/app"), "users-only"}};
    }
    // The name of an object of this server.
    std::string object(const std::string& path) const { return "/Vortane/" + server_ + path; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Fills in the password form of the login page the browser shows and
    // sends it; true once the page it leads to has loaded.
    bool logIn(kvtest::ChromiumSession& browser) const {
        return browser.runAndAwaitLoad(
            "const f = document.querySelector('input[name=\"login-form-type\"][value=\"pwd\"]').form;"
            "f.querySelector('input[name=\"username\"]').value = 'alice';"
            "f.querySelector('input[name=\"password\"]').value = '" +
            password_ + "'; f.submit();");
    }

    std::string page_;  // the application's index.html

  private:
    std::string server_;
    std::string password_;
};

}  // namespace browser_e2e

#endif
