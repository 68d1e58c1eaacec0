// Either product on its shipped configuration, serving one page that only
// a logged-in user may see, for the tests that drive a real browser
// through a login and a logout: vortaned with a junction "/app" to a back
// end that serves the page, or kvsarnikd behind a real Apache httpd (with
// mod_ssl and the glue module for HTTPS) serving it below "/closed".
// Certificates are made by the test.
#ifndef KVSARNIKD_TESTS_SHIPPED_PRODUCTS_H
#define KVSARNIKD_TESTS_SHIPPED_PRODUCTS_H

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "kvtest/chromium_session.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {

enum class Product { Vortaned, Kvsarnikd };

class ShippedProducts : public ApacheDaemonTest {
protected:
    // Who may see the page, and what it says.
    struct Site {
        const char* user;
        const char* password;
        const char* closedPage;
        bool https;
    };

    void SetUp() override {
        if (kvtest::HeadlessChromium::binaryPath().empty()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        ASSERT_TRUE(tls_test::Pki::get().ok()) << tls_test::Pki::get().error();
    }
    void TearDown() override {
        stopProxy();
        if (backend_) backend_->stop();
        ApacheDaemonTest::TearDown();
    }

    // vortaned on the shipped configuration (HTTPS with the test's key
    // database when the site asks for it).
    void startProxy(const Site& site) {
        https_ = site.https;
        proxy_ = std::make_unique<daemon_test::Instance>();
        proxyHold_.hold(proxy_->port());
        const std::string docs = proxy_->root() + "/app-docs";
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(proxy_->root() + "/backends");
        writeClosedPage(docs + "/index.html", site);
        backend_ = std::make_unique<jct_e2e::Backend>(proxy_->root() + "/backends", "app",
                                                      std::vector<std::string>{"--docroot", docs});
        ASSERT_TRUE(backend_->start()) << backend_->errors();
        port_ = site.https ? jct_e2e::serveHttps(*proxy_, httpsHold_) : proxy_->port();
        jct_e2e::addJunction(*proxy_, "/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
        proxy_->prepare();
        const std::string pw = proxy_->root() + "/user.pw";
        daemon_test::write_file(pw, std::string(site.password) + "\n");
        // The shipped server name names the object space.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"user", "add", site.user, "--password-file", pw},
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
    // machine differs from an installation (accounts, the IPC file, where
    // the documents are), behind Apache serving the shipped protected host.
    void startPlugin(const Site& site) {
        https_ = site.https;
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        ShippedConfig shipped;
        shipped.set("kvweb-plugins", "user", instance.daemonUser).set("kvweb-plugins", "group", instance.daemonGroup);
        shipped.set("proxy-if", "id", instance.ipc).set("proxy-if", "web-server-user", webUser);
        shipped.set("apache:/KVSarnik/protected", "doc-root", apache.docRoot());
        instance.writeConf(shipped.text());
        // The module libraries where an installation keeps them.
        std::filesystem::create_directory_symlink(ZKN_MODULE_LIBRARY_DIR, instance.root + "/opt/kvsarnik/lib");
        const std::string pw = instance.root + "/user.pw";
        std::ofstream(pw) << site.password << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", site.user, "--password-file", pw}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port_ = apache.addListen(site.https);
        std::string directives = "KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post";
        std::string tls;
        if (site.https) {
            apache.addModule("socache_shmcb");
            apache.addModule("ssl");
            directives += "\nSSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"";
            tls = "  SSLEngine on\n  SSLCertificateFile \"" + tls_test::Pki::get().path("server.pem") +
                  "\"\n  SSLCertificateKeyFile \"" + tls_test::Pki::get().path("server.key") + "\"\n";
        }
        apache.addDirectives(directives);
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port_) + ">\n  ServerName localhost\n" + tls +
                              "  KVSarnikVHostId protected\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
        apache.addDocument("closed/index.html", "");
        writeClosedPage(apache.docRoot() + "/closed/index.html", site);
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
        protectedPath_ = "/closed/index.html";
    }

    void start(Product product, const Site& site) {
        if (product == Product::Vortaned) {
            ASSERT_NO_FATAL_FAILURE(startProxy(site));
        } else {
            ASSERT_NO_FATAL_FAILURE(startPlugin(site));
        }
    }

    std::string url(const std::string& path) const {
        return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::unique_ptr<daemon_test::Instance> proxy_;
    std::unique_ptr<jct_e2e::Backend> backend_;
    jct_e2e::PortHold proxyHold_, httpsHold_;
    pid_t proxyDaemon_ = -1;
    int port_ = 0;
    bool https_ = false;
    std::string protectedPath_;

private:
    // The page as an application serves it: last changed two days ago,
    // saying nothing of caching, so a browser may keep it for hours.
    static void writeClosedPage(const std::string& path, const Site& site) {
        daemon_test::write_file(path, std::string("<html><body><p>") + site.closedPage + "</p></body></html>\n");
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }
};

}  // namespace kvsarnikd_test

#endif
