// A working day on each product's shipped configuration leaves no error in
// any log: the product starts over HTTPS (certificates made by the test),
// headless Chromium logs a user in through the login page and out again,
// the browser goes away with its kept-alive connections, the product
// stops; then no log line of the product is an ERROR (or FATAL), and the
// browser's leaving wrote nothing above NOTICE. Rows: vortaned with a
// junction to an echo back end, and kvsarnikd behind a real Apache httpd
// (mod_ssl and the glue module) with the shipped kvsarnik.conf.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "kvtest/chromium_session.h"
#include "kvtest/open_connections.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

using kvtest::ChromiumSession;
using tls_test::Pki;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Al1ce-Shipped-7";
// What the protected page says, behind either product.
constexpr const char* kClosedPage = "the closed page";

enum class Product { Vortaned, Kvsarnikd };

struct Row {
    const char* name;
    Product product;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {{"Vortaned", Product::Vortaned}, {"KvsarnikdBehindApache", Product::Kvsarnikd}};

// Every log a run leaves below a root: the files named "*.log" and the
// programs' own output.
std::vector<std::string> logFiles(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error)) continue;
        const std::string name = it->path().filename().string();
        const bool output = name.rfind("out.", 0) == 0 || name.rfind("err.", 0) == 0 || name == "fg.out" ||
                            name == "fg.err" || name == "stderr.log";
        if (output || (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0))
            files.push_back(it->path().string());
    }
    return files;
}

// How long each log was when a phase began.
struct LogScan {
    std::map<std::string, size_t> counts;  // lines per file

    static LogScan of(const std::vector<std::string>& roots) {
        LogScan scan;
        for (const std::string& root : roots)
            for (const std::string& file : logFiles(root)) scan.counts[file] = lines(file).size();
        return scan;
    }
    static std::vector<std::string> lines(const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // The lines of the logs below the roots whose severity matches (a
    // message line names its severity as a word, Apache's error log as
    // "[module:level]"), each after its file's name: the lines written
    // since `since` was taken, or all of them.
    static std::string above(const std::vector<std::string>& roots, const std::regex& severity,
                             const LogScan* since) {
        std::string found;
        for (const std::string& root : roots) {
            for (const std::string& file : logFiles(root)) {
                const std::vector<std::string> all = lines(file);
                size_t from = 0;
                if (since != nullptr) {
                    const auto seen = since->counts.find(file);
                    if (seen != since->counts.end()) from = seen->second;
                }
                // A message's text is the line after its heading.
                for (size_t i = from; i < all.size(); ++i)
                    if (std::regex_search(all[i], severity))
                        found += file + ": " + all[i] + (i + 1 < all.size() ? "\n  " + all[i + 1] : "") + "\n";
            }
        }
        return found;
    }
};

// ERROR and worse, in the products' lines and in Apache's.
const std::regex kErrors(R"((^|\s)(FATAL|ERROR)(\s|$)|\[[a-z_0-9]*:(error|crit|alert|emerg)\])");
// Anything above NOTICE.
const std::regex kAboveNotice(R"((^|\s)(FATAL|ERROR|WARNING)(\s|$)|\[[a-z_0-9]*:(warn|error|crit|alert|emerg)\])");

class ShippedLogs : public ApacheDaemonTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        if (kvtest::HeadlessChromium::binaryPath().empty()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
    }
    void TearDown() override {
        stopProxy();
        if (backend_) backend_->stop();
        ApacheDaemonTest::TearDown();
    }

    // vortaned on the shipped configuration, serving HTTPS with the test's
    // key database; /app (an echo back end that answers with the closed
    // page) is for users who logged in.
    void startProxy() {
        proxy_ = std::make_unique<daemon_test::Instance>();
        proxyHold_.hold(proxy_->port());
        const std::string docs = proxy_->root() + "/app-docs";
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(proxy_->root() + "/backends");
        daemon_test::write_file(docs + "/index.html", std::string("<html><body><p>") + kClosedPage + "</p></body></html>\n");
        backend_ = std::make_unique<jct_e2e::Backend>(proxy_->root() + "/backends", "app",
                                                      std::vector<std::string>{"--docroot", docs});
        ASSERT_TRUE(backend_->start()) << backend_->errors();
        port_ = jct_e2e::serveHttps(*proxy_, httpsHold_);
        jct_e2e::addJunction(*proxy_, "/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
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
    // machine differs from an installation (accounts, the IPC file, where
    // the documents are), behind Apache serving
    // HTTPS for the shipped protected host.
    void startPlugin() {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        ShippedConfig shipped;
        shipped.set("kvweb-plugins", "user", instance.daemonUser).set("kvweb-plugins", "group", instance.daemonGroup);
        shipped.set("proxy-if", "id", instance.ipc).set("proxy-if", "web-server-user", webUser);
        shipped.set("apache:/KVSarnik/protected", "doc-root", apache.docRoot());
        instance.writeConf(shipped.text());
        // The module libraries and the administration service where an
        // installation keeps them.
        std::filesystem::create_directory_symlink(ZKN_MODULE_LIBRARY_DIR, instance.root + "/opt/kvsarnik/lib");
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kPassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", kUser, "--password-file", pw}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        apache.addModule("socache_shmcb");
        apache.addModule("ssl");
        port_ = apache.addListen(true);
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post\n" +
                             "SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"");
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port_) + ">\n  ServerName localhost\n"
                              "  SSLEngine on\n  SSLCertificateFile \"" + Pki::get().path("server.pem") + "\"\n"
                              "  SSLCertificateKeyFile \"" + Pki::get().path("server.key") + "\"\n"
                              "  KVSarnikVHostId protected\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
        apache.addDocument("closed/index.html", std::string("<html><body><p>") + kClosedPage + "</p></body></html>\n");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
        protectedPath_ = "/closed/index.html";
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> roots() const {
        return GetParam().product == Product::Vortaned ? std::vector<std::string>{proxy_->root()}
                                                       : std::vector<std::string>{instance.root};
    }
    std::string allLogs() const {
        std::string all;
        for (const std::string& root : roots())
            for (const std::string& file : logFiles(root)) all += "--- " + file + "\n" + daemon_test::read_file(file);
        return all;
    }

    std::unique_ptr<daemon_test::Instance> proxy_;
    std::unique_ptr<jct_e2e::Backend> backend_;
    jct_e2e::PortHold proxyHold_, httpsHold_;
    pid_t proxyDaemon_ = -1;
    int port_ = 0;
    std::string protectedPath_;
    zkntest::ScratchDir browserScratch_{"shippedlogs"};
};

TEST_P(ShippedLogs, ALoginAndALogoutOverHttpsLogNoError) {
    if (GetParam().product == Product::Vortaned) {
        ASSERT_NO_FATAL_FAILURE(startProxy());
    } else {
        ASSERT_NO_FATAL_FAILURE(startPlugin());
    }
    LogScan beforeTheBrowserLeft;
    {
        // The test's own certificate, taken as a trusted one would be.
        ChromiumSession browser(browserScratch_.path(), ChromiumSession::AnyServerCertificate{});
        ASSERT_TRUE(browser.started()) << browser.error();
        ASSERT_TRUE(browser.navigate(url(protectedPath_))) << browser.error();
        ASSERT_EQ(browser.evaluate("String(!!document.querySelector('input[name=\"password\"]'))"), "true")
            << browser.text() << allLogs();
        ASSERT_TRUE(browser.runAndAwaitLoad("const f = document.querySelector('input[name=\"password\"]').form;"
                                            "f.querySelector('input[name=\"username\"]').value = '" +
                                            std::string(kUser) + "';"
                                            "f.querySelector('input[name=\"password\"]').value = '" +
                                            std::string(kPassword) + "'; f.submit();"))
            << browser.error();
        ASSERT_TRUE(browser.navigate(url(protectedPath_))) << browser.error();
        ASSERT_NE(browser.text().find(kClosedPage), std::string::npos) << browser.text() << allLogs();
        ASSERT_TRUE(browser.navigate(url("/qzrvlogout"))) << browser.error();
        EXPECT_NE(browser.text().find("ogged out"), std::string::npos) << browser.text();
        ASSERT_TRUE(browser.navigate(url(protectedPath_))) << browser.error();
        EXPECT_EQ(browser.text().find(kClosedPage), std::string::npos) << browser.text();
        beforeTheBrowserLeft = LogScan::of(roots());
    }
    // The browser went away with its kept-alive connections: once the
    // server has closed its side of each, it has seen them end.
    EXPECT_TRUE(daemon_test::eventually([&] { return kvtest::openConnections(port_) == 0; }, 60))
        << kvtest::openConnections(port_) << " connections left";
    EXPECT_EQ(LogScan::above(roots(), kAboveNotice, &beforeTheBrowserLeft), "") << "when the browser left";

    if (GetParam().product == Product::Vortaned) {
        stopProxy();
    } else {
        apache.stop();
        EXPECT_EQ(instance.stop(SIGTERM), 0) << readFile(instance.daemonErr);
    }
    EXPECT_EQ(LogScan::above(roots(), kErrors, nullptr), "") << allLogs();
    // The shipped configuration gives every key a start reads (none is
    // defaulted with a warning).
    EXPECT_EQ(LogScan::above(roots(), std::regex("DVZIC0221W"), nullptr), "");
}

INSTANTIATE_TEST_SUITE_P(Products, ShippedLogs, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvsarnikd_test
