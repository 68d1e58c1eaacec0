// The shipped login pages in a real browser: headless Chromium asks a
// running vortaned for a protected page and gets the login page of the
// configuration, then posts a wrong password and gets the failed-login
// page. Each page offers exactly the login methods the configuration turns
// on, each in its section (a form under its heading), with the viewport
// line and the stylesheet in force and no script. Screenshots at a phone's
// width and at a desktop's stay in the build tree (browser-pages/) for a
// person to look at. Skipped only when chromium is not installed (the test
// package list installs it).
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "https_listener.h"
#include "jct_e2e_support.h"
#include "kvtest/chromium_session.h"
#include "kvtest/headless_chromium.h"

namespace {

using jct_e2e::JunctionTest;
using kvtest::ChromiumSession;
using kvtest::HeadlessChromium;
using tls_test::Pki;

constexpr const char* kServer = "browser-e2e";

// One configuration and what its two pages offer: the page's name, then
// "login-form-type:heading" of each section it shows, in the page's order.
struct Configuration {
    const char* name;
    const char* tokenAuth;          // [token] token-auth
    const char* acceptClientCerts;  // [certificate] accept-client-certs; over HTTPS unless "never"
    const char* promptPage;
    const char* promptSections;
    const char* failedPage;
    const char* failedSections;
};

const Configuration kConfigurations[] = {
    // As shipped: forms (and basic authentication, which has no section).
    {"PasswordOnly", "none", "never", "login", "pwd:User name and password", "login",
     "pwd:User name and password"},
    {"PasswordAndTokenCard", "both", "never", "tokenlogin", "token:Token card|pwd:User name and password",
     "tokenlogin", "token:Token card|pwd:User name and password"},
    // A listener that asks for a certificate only when the user chooses it.
    {"WithCertificates", "none", "prompt_as_needed", "certlogin", "cert:Client certificate|pwd:User name and password",
     "login", "pwd:User name and password|cert:Client certificate"},
};

void PrintTo(const Configuration& c, std::ostream* out) { *out << c.name; }

// What the page in the tab offers, as the browser built it (a section
// hidden in a comment is no element): "type:heading" of each form, "|"
// between them; a form whose first element is not its heading, or a
// heading outside a form, shows as "unframed".
const char kSectionsScript[] = R"(
(() => {
  const forms = Array.from(document.querySelectorAll('form'));
  const shown = forms.map(f => {
    const type = f.querySelector('input[name="login-form-type"]');
    const first = f.firstElementChild;
    if (!first || first.tagName !== 'H2') return 'unframed';
    return (type ? type.value : '') + ':' + first.textContent;
  });
  if (document.querySelectorAll('h2').length !== forms.length) shown.push('unframed');
  return shown.join('|');
})()
)";

// A running vortaned whose /app (an echo back end) nobody unauthenticated
// may read: a browser asking for it gets the login page.
class ProtectedApp : public JunctionTest {
  protected:
    void protectApp() {
        instance_.set("server", "server-name", kServer);
        jct_e2e::Backend& b = addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        storeCommands_ = {{"acl", "create", "users-only"},
                          {"acl", "set", "users-only", "unauthenticated", "T"},
                          {"acl", "set", "users-only", "any-other", "Tr"},
                          {"acl", "attach", object, "users-only"}};
    }
};

class LoginPageSections : public ProtectedApp, public ::testing::WithParamInterface<Configuration> {
  protected:
    void SetUp() override {
        if (HeadlessChromium::binaryPath().empty()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        const Configuration& c = GetParam();
        protectApp();
        instance_.set("token", "token-auth", c.tokenAuth);
        if (std::string(c.tokenAuth) != "none") {
            instance_.setStanza("authentication-levels",
                                {"level = unauthenticated", "level = password", "level = token-card"});
            instance_.setStanza("authentication-mechanisms",
                                {"token-card = " + daemon_test::Instance::binary(
                                                       "web-runtime/authn/modules/passcodeauth/libpasscodeauth.so")});
        }
        https_ = std::string(c.acceptClientCerts) != "never";
        if (https_) {
            ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
            httpsPort_ = jct_e2e::serveHttps(instance_, httpsHold_);
            instance_.set("certificate", "accept-client-certs", c.acceptClientCerts);
            instance_.setStanza("authentication-mechanisms",
                                {"cert-ssl = " +
                                 daemon_test::Instance::binary("web-runtime/authn/modules/tlsauthn/libtlsauthn.so")});
        }
    }
    bool start() {
        // The HTTPS listener starts after the HTTP one: ready means both
        // answer. The hold stays until then so no parallel test takes it.
        const bool ready = startDaemon() && (!https_ || daemon_test::eventually([&] {
                                                 jct_e2e::Client probe(httpsPort_);
                                                 return probe.connected();
                                             }));
        httpsHold_.release();
        return ready;
    }
    std::string url(const std::string& path) const {
        return (https_ ? "https://localhost:" + std::to_string(httpsPort_) : "http://127.0.0.1:" + std::to_string(port())) +
               path;
    }
    static std::string pageName(ChromiumSession& browser) {
        return browser.evaluate("(document.querySelector('meta[name=\"vortane-page\"]') || {}).content || ''");
    }
    // The stylesheet of the shipped pages is in force and nothing runs.
    static void expectStyledAndScriptless(ChromiumSession& browser) {
        EXPECT_EQ(browser.evaluate("document.querySelector('meta[name=\"viewport\"]').content"),
                  "width=device-width, initial-scale=1");
        EXPECT_EQ(browser.evaluate("String(document.styleSheets.length)"), "1");
        EXPECT_EQ(browser.evaluate("String(document.scripts.length)"), "0");
    }

    bool https_ = false;
    int httpsPort_ = 0;
    jct_e2e::PortHold httpsHold_;
};

TEST_P(LoginPageSections, EachPageOffersTheConfiguredMethodsAndNoOther) {
    const Configuration& c = GetParam();
    ASSERT_TRUE(start()) << log();
    // The test's own certificate, taken as a trusted one would be.
    ChromiumSession browser(instance_.root(), ChromiumSession::AnyServerCertificate{});
    ASSERT_TRUE(browser.started()) << browser.error();

    ASSERT_TRUE(browser.navigate(url("/app/index.html"))) << browser.error();
    EXPECT_EQ(pageName(browser), c.promptPage) << browser.text() << log();
    EXPECT_EQ(browser.evaluate(kSectionsScript), c.promptSections) << browser.text();
    expectStyledAndScriptless(browser);

    // A wrong password through the password form: the message in words with
    // its code beside it, above the forms the failed-login page offers.
    ASSERT_TRUE(browser.runAndAwaitLoad(
        "const f = document.querySelector('input[name=\"login-form-type\"][value=\"pwd\"]').form;"
        "f.querySelector('input[name=\"username\"]').value = 'nobody';"
        "f.querySelector('input[name=\"password\"]').value = 'not-it'; f.submit();"))
        << browser.error();
    EXPECT_EQ(pageName(browser), c.failedPage) << browser.text() << log();
    EXPECT_EQ(browser.evaluate(kSectionsScript), c.failedSections) << browser.text();
    EXPECT_TRUE(std::regex_search(browser.text(), std::regex("QNFIA0200E\\s+Authentication failed\\.\\s+0x132120c8")))
        << browser.text();
    expectStyledAndScriptless(browser);
}

INSTANTIATE_TEST_SUITE_P(Configurations, LoginPageSections, ::testing::ValuesIn(kConfigurations),
                         [](const ::testing::TestParamInfo<Configuration>& info) { return std::string(info.param.name); });

class BrowserPages : public ProtectedApp {
  protected:
    void SetUp() override {
        if (!HeadlessChromium(instance_.root()).available())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        protectApp();
    }
    std::string loginUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/app/index.html"; }
};

// The shipped configuration's login page at a phone's width and at a
// desktop's: the pictures for a person to look at.
TEST_F(BrowserPages, TheLoginPageAtAPhonesWidthAndADesktops) {
    ASSERT_TRUE(startDaemon()) << log();
    HeadlessChromium browser(instance_.root());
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

}  // namespace
