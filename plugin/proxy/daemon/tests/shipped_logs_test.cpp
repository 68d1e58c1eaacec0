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

#include "kvtest/chromium_session.h"
#include "kvtest/open_connections.h"
#include "shipped_products.h"

namespace kvsarnikd_test {
namespace {

using kvtest::ChromiumSession;
using tls_test::Pki;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Al1ce-Shipped-7";
// What the protected page says, behind either product.
constexpr const char* kClosedPage = "the closed page";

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

class ShippedLogs : public ShippedProducts, public ::testing::WithParamInterface<Row> {
protected:
    static constexpr Site kSite{kUser, kPassword, kClosedPage, true};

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

    zkntest::ScratchDir browserScratch_{"shippedlogs"};
};

TEST_P(ShippedLogs, ALoginAndALogoutOverHttpsLogNoError) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().product, kSite));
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
