// The shipped login page in a real browser: headless Chromium loads the
// login page of a running vortaned; its DOM shows exactly the login forms
// the configuration offers, each in its section under its heading, with
// the viewport line and the stylesheet in force and no script; screenshots
// at a phone's width and at a desktop's stay in the build tree
// (browser-pages/) for a person to look at. Skipped only when chromium is
// not installed (the test package list installs it).
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/headless_chromium.h"

namespace {

using jct_e2e::JunctionTest;
using kvtest::HeadlessChromium;

constexpr const char* kServer = "browser-e2e";

int count(const std::string& text, const std::regex& pattern) {
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                          std::sregex_iterator()));
}

class BrowserPages : public JunctionTest {
  protected:
    void SetUp() override {
        if (!HeadlessChromium(instance_.root()).available())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        jct_e2e::Backend& b = addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        // Nobody unauthenticated may read below /app: the browser gets the
        // login page.
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        storeCommands_ = {{"acl", "create", "users-only"},
                          {"acl", "set", "users-only", "unauthenticated", "T"},
                          {"acl", "set", "users-only", "any-other", "Tr"},
                          {"acl", "attach", object, "users-only"}};
    }
    std::string loginUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/app/index.html"; }
};

// The shipped configuration offers forms logins, and the login page's
// rules show the token and certificate sections beside them and hide the
// external service's: the browser shows those three forms, each under its
// own heading, laid out for the device's width.
TEST_F(BrowserPages, TheLoginPageShowsTheConfiguredFormsEachUnderItsHeading) {
    ASSERT_TRUE(startDaemon()) << log();
    HeadlessChromium browser(instance_.root());
    const HeadlessChromium::Run dump = browser.dumpDom(loginUrl());
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string dom = HeadlessChromium::withoutComments(dump.out);
    ASSERT_NE(dom.find("<h1>Log in</h1>"), std::string::npos) << dump.out;

    struct Section {
        const char* type;
        const char* heading;
    } const sections[] = {
        {"pwd", "User name and password"},
        {"token", "Token card"},
        {"cert", "Client certificate"},
    };
    for (const Section& s : sections) {
        const std::regex form(std::string("<form method=\"post\" action=\"/qzrvlogin.form\">\\s*<h2>") + s.heading +
                              "</h2>\\s*<input type=\"hidden\" name=\"login-form-type\" value=\"" + s.type + "\">");
        EXPECT_EQ(count(dom, form), 1) << s.type << "\n" << dom;
    }
    EXPECT_EQ(count(dom, std::regex("<form ")), 3) << dom;
    EXPECT_EQ(count(dom, std::regex("<h2>")), 3) << dom;
    EXPECT_EQ(dom.find("External service"), std::string::npos) << "the hidden section stays hidden\n" << dom;
    EXPECT_EQ(dom.find("login-form-type=eai"), std::string::npos) << dom;
    EXPECT_EQ(count(dom, std::regex("<input type=\"password\" name=\"password\"")), 2) << dom;
    EXPECT_NE(dom.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<style>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;

    // A phone's width and a desktop's: the pictures for a person to look at.
    const struct {
        const char* name;
        int width, height;
    } shots[] = {{"vortaned-login-phone.png", 390, 844}, {"vortaned-login-desktop.png", 1280, 900}};
    for (const auto& shot : shots) {
        HeadlessChromium::Run run;
        const std::string file = browser.screenshot(loginUrl(), shot.name, shot.width, shot.height, &run);
        ASSERT_FALSE(file.empty()) << shot.name << " " << run.status << "\n" << run.err;
        EXPECT_TRUE(HeadlessChromium::isPng(file)) << file;
        EXPECT_GT(daemon_test::read_file(file).size(), 1000u) << file;
    }
}

// What a browser shows after a wrong password: the message in words with
// its code beside it, above the forms, and every section the failed-login
// page shows (it shows them all) framed alike, in a form under its heading;
// none of them bare on the page.
TEST_F(BrowserPages, AWrongPasswordShowsTheMessageAndEverySectionFramedAlike) {
    ASSERT_TRUE(startDaemon()) << log();
    const jct_e2e::Response prompt = jct_e2e::get(port(), "/app/index.html");
    std::string cookie;
    for (const auto& [name, value] : prompt.headers)
        if (name == "set-cookie" && cookie.empty()) cookie = value.substr(0, value.find(';'));
    ASSERT_FALSE(cookie.empty()) << prompt.describe();
    jct_e2e::Client client(port());
    const std::string body = "username=nobody&password=not-it&login-form-type=pwd";
    const jct_e2e::Response failed = client.exchange(
        "POST /qzrvlogin.form HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\ncookie: " + cookie +
        "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
    ASSERT_EQ(failed.status, 200) << failed.describe();
    // The page the browser got, as it builds it.
    const std::string page = instance_.root() + "/wrong-password.html";
    daemon_test::write_file(page, failed.body);
    HeadlessChromium browser(instance_.root());
    const HeadlessChromium::Run dump = browser.dumpDom("file://" + page);
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string dom = HeadlessChromium::withoutComments(dump.out);

    EXPECT_TRUE(std::regex_search(dom, std::regex("<h1>Log in</h1>\\s*<p>QNFIA0200E\\s+Authentication failed\\. "
                                                  "<span class=\"code\">0x132120c8</span></p>")))
        << dom;
    const int headings = count(dom, std::regex("<h2>"));
    EXPECT_EQ(headings, 4) << "the failed-login page shows every section\n" << dom;
    EXPECT_EQ(count(dom, std::regex("<form [^>]*>\\s*<h2>[^<]+</h2>")), headings) << dom;
    EXPECT_EQ(count(dom, std::regex("</form>")), headings) << dom;
    EXPECT_TRUE(std::regex_search(dom, std::regex("<form method=\"get\" action=\"/qzrvlogin.form\">\\s*"
                                                  "<h2>External service</h2>")))
        << dom;
    HeadlessChromium::Run run;
    const std::string shot = browser.screenshot("file://" + page, "vortaned-wrong-password.png", 390, 1100, &run);
    EXPECT_TRUE(HeadlessChromium::isPng(shot)) << run.err;
}

}  // namespace
