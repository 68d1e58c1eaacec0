// Back after the logout, in a real browser, on either product: headless
// Chromium logs in through the login page, is shown the protected page,
// logs out and presses Back. The page it was shown while logged in must
// not come back from the browser's caches (its disk cache, or the
// back-forward cache that keeps whole pages): Back asks the server, which
// answers with the login page. Rows: vortaned with a junction to a back
// end, and kvsarnikd behind a real Apache httpd (mod_ssl and the glue
// module), each with its shipped configuration, over HTTP and over HTTPS
// (certificates made by the test), with the browser's back-forward cache
// as it ships and switched off.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kvtest/chromium_session.h"
#include "shipped_products.h"

namespace kvsarnikd_test {
namespace {

using kvtest::ChromiumSession;
using tls_test::Pki;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Al1ce-Back-4";
// What the protected page says, behind either product.
constexpr const char* kClosedPage = "the closed page of alice";

struct Row {
    const char* name;
    Product product;
    bool https;
    bool backForwardCache;  // chromium's back-forward cache as it ships
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kRows[] = {
    {"VortanedHttp", Product::Vortaned, false, true},
    {"VortanedHttps", Product::Vortaned, true, true},
    {"VortanedHttpNoBackForwardCache", Product::Vortaned, false, false},
    {"VortanedHttpsNoBackForwardCache", Product::Vortaned, true, false},
    {"KvsarnikdBehindApacheHttp", Product::Kvsarnikd, false, true},
    {"KvsarnikdBehindApacheHttps", Product::Kvsarnikd, true, true},
    {"KvsarnikdBehindApacheHttpNoBackForwardCache", Product::Kvsarnikd, false, false},
    {"KvsarnikdBehindApacheHttpsNoBackForwardCache", Product::Kvsarnikd, true, false},
};

class BackAfterLogout : public ShippedProducts, public ::testing::WithParamInterface<Row> {
  protected:
    Site site() const { return Site{kUser, kPassword, kClosedPage, GetParam().https}; }
    std::vector<std::string> browserSwitches() const {
        std::vector<std::string> switches;
        // The test's own server key, trusted as one a known authority
        // certified would be, so that the browser caches the site's pages
        // as it does a real site's.
        if (GetParam().https)
            switches.push_back(ChromiumSession::trustedServerKey(Pki::get().path("server.pem")));
        if (!GetParam().backForwardCache) switches.push_back("--disable-back-forward-cache");
        return switches;
    }
    std::string logs() const {
        if (GetParam().product == Product::Vortaned) return proxy_ ? proxy_->foregroundErr() : "";
        return readFile(apache.errorLog()) + readFile(instance.daemonErr);
    }

    zkntest::ScratchDir browserScratch_{"backafterlogout"};
};

TEST_P(BackAfterLogout, BackShowsTheLoginPageNotTheCachedProtectedPage) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().product, site()));
    const std::vector<std::string> switches = browserSwitches();
    for (const std::string& s : switches)
        ASSERT_FALSE(s.empty()) << "no hash of the server's key (openssl)";
    ChromiumSession browser(browserScratch_.path(), switches);
    ASSERT_TRUE(browser.started()) << browser.error();
    const std::string hasLoginForm = "String(!!document.querySelector('input[name=\"password\"]'))";

    ASSERT_TRUE(browser.navigate(url(protectedPath_))) << browser.error();
    ASSERT_EQ(browser.evaluate(hasLoginForm), "true") << browser.text() << logs();
    // The login leads to the page first asked for.
    ASSERT_TRUE(
        browser.runAndAwaitLoad("const f = document.querySelector('input[name=\"password\"]').form;"
                                "f.querySelector('input[name=\"username\"]').value = '" +
                                std::string(kUser) +
                                "';"
                                "f.querySelector('input[name=\"password\"]').value = '" +
                                std::string(kPassword) + "'; f.submit();"))
        << browser.error();
    ASSERT_NE(browser.text().find(kClosedPage), std::string::npos) << browser.url() << "\n"
                                                                   << browser.text() << logs();

    ASSERT_TRUE(browser.navigate(url("/qzrvlogout"))) << browser.error();
    ASSERT_NE(browser.text().find("ogged out"), std::string::npos) << browser.text() << logs();

    ASSERT_TRUE(browser.goBack()) << browser.error();
    const std::string back = browser.text();
    EXPECT_EQ(back.find(kClosedPage), std::string::npos)
        << "Back showed the protected page from the browser's "
        << (browser.restoredFromBackForwardCache() ? "back-forward cache" : "disk cache")
        << " after the logout";
    EXPECT_FALSE(browser.restoredFromBackForwardCache());
    EXPECT_EQ(browser.url(), url(protectedPath_));
    EXPECT_EQ(browser.evaluate(hasLoginForm), "true")
        << "the server's answer is the login page: " << back;
}

INSTANTIATE_TEST_SUITE_P(Products, BackAfterLogout, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvsarnikd_test
