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
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "apache_daemon_test.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "kvtest/chromium_session.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

using kvtest::ChromiumSession;
using tls_test::Pki;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Al1ce-Back-4";
// What the protected page says, behind either product.
constexpr const char* kClosedPage = "the closed page of alice";

enum class Product { Vortaned, Kvsarnikd };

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

// The protected page as an application serves it: last changed two days
// ago, saying nothing of caching, so a browser may keep it for hours.
void writeClosedPage(const std::string& path) {
    daemon_test::write_file(path,
                            std::string("<html><body><p>") + kClosedPage + "</p></body></html>\n");
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
}

class BackAfterLogout : public ApacheDaemonTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        if (kvtest::HeadlessChromium::binaryPath().empty())
            GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
    }
    void TearDown() override {
        stopProxy();
        if (backend_) backend_->stop();
        ApacheDaemonTest::TearDown();
    }

    // vortaned on the shipped configuration (HTTPS with the test's key
    // database for an HTTPS row); /app, a back end serving the closed
    // page, is for users who logged in.
    void startProxy() {
        proxy_ = std::make_unique<daemon_test::Instance>();
        proxyHold_.hold(proxy_->port());
        const std::string docs = proxy_->root() + "/app-docs";
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(proxy_->root() + "/backends");
        writeClosedPage(docs + "/index.html");
        backend_ = std::make_unique<jct_e2e::Backend>(proxy_->root() + "/backends", "app",
                                                      std::vector<std::string>{"--docroot", docs});
        ASSERT_TRUE(backend_->start()) << backend_->errors();
        port_ = GetParam().https ? jct_e2e::serveHttps(*proxy_, httpsHold_) : proxy_->port();
        jct_e2e::addJunction(
            *proxy_, "/app",
            jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
        proxy_->prepare();
        const std::string pw = proxy_->root() + "/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        // The shipped server name names the object space.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"user", "add", kUser, "--password-file", pw},
                 {"acl", "create", "users-only"},
                 {"acl", "set", "users-only", "unauthenticated", "T"},
                 {"acl", "set", "users-only", "any-other", "Tr"},
                 {"acl", "attach", "/Vortane/default-kxd/app", "users-only"}}) {
            const daemon_test::RunResult r = proxy_->policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        proxyDaemon_ = proxy_->startForeground();
        const bool ready = proxy_->waitReady(proxyDaemon_) && daemon_test::eventually([&] {
                               jct_e2e::Client probe(port_);
                               return probe.connected();
                           });
        proxyHold_.release();
        httpsHold_.release();
        ASSERT_TRUE(ready) << proxy_->foregroundErr();
        protectedPath_ = "/app/index.html";
    }
    void stopProxy() {
        if (proxyDaemon_ > 0 && daemon_test::alive(proxyDaemon_)) {
            kill(proxyDaemon_, SIGTERM);
            daemon_test::Instance::wait_child(proxyDaemon_);
        }
        proxyDaemon_ = -1;
    }

    // kvsarnikd on the shipped kvsarnik.conf, changed only where this
    // machine differs from an installation, behind Apache serving the
    // shipped protected host (over mod_ssl for an HTTPS row).
    void startPlugin() {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        ShippedConfig shipped;
        shipped.set("kvweb-plugins", "user", instance.daemonUser)
            .set("kvweb-plugins", "group", instance.daemonGroup);
        shipped.set("proxy-if", "id", instance.ipc).set("proxy-if", "web-server-user", webUser);
        shipped.set("apache:/KVSarnik/protected", "doc-root", apache.docRoot());
        instance.writeConf(shipped.text());
        std::filesystem::create_directory_symlink(ZKN_MODULE_LIBRARY_DIR,
                                                  instance.root + "/opt/kvsarnik/lib");
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kPassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", kUser, "--password-file", pw}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port_ = apache.addListen(GetParam().https);
        std::string directives =
            "KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post";
        std::string tls;
        if (GetParam().https) {
            apache.addModule("socache_shmcb");
            apache.addModule("ssl");
            directives +=
                "\nSSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"";
            tls = "  SSLEngine on\n  SSLCertificateFile \"" + Pki::get().path("server.pem") +
                  "\"\n"
                  "  SSLCertificateKeyFile \"" +
                  Pki::get().path("server.key") + "\"\n";
        }
        apache.addDirectives(directives);
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port_) +
                              ">\n  ServerName localhost\n" + tls +
                              "  KVSarnikVHostId protected\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
        apache.addDocument("closed/index.html", "");
        writeClosedPage(apache.docRoot() + "/closed/index.html");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
        protectedPath_ = "/closed/index.html";
    }

    std::string url(const std::string& path) const {
        return std::string(GetParam().https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_) + path;
    }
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

    std::unique_ptr<daemon_test::Instance> proxy_;
    std::unique_ptr<jct_e2e::Backend> backend_;
    jct_e2e::PortHold proxyHold_, httpsHold_;
    pid_t proxyDaemon_ = -1;
    int port_ = 0;
    std::string protectedPath_;
    zkntest::ScratchDir browserScratch_{"backafterlogout"};
};

TEST_P(BackAfterLogout, BackShowsTheLoginPageNotTheCachedProtectedPage) {
    if (GetParam().product == Product::Vortaned) {
        ASSERT_NO_FATAL_FAILURE(startProxy());
    } else {
        ASSERT_NO_FATAL_FAILURE(startPlugin());
    }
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
