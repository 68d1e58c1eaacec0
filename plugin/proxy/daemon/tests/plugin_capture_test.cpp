// A captured back-end response end to end: a real Apache httpd with the glue
// module and a running kvsarnikd whose protected host loads the cookie
// session module and the capturing test module. The module asks to see the
// back end's response to every page below /open/; a 404 is replaced by the
// module's own page, any other response reaches the browser as it came.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

class PluginCapture : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        instance.writeConf(conf());
        ASSERT_EQ(instance.ctl({"acl", "create", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "any-other", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected", "open-page"}), 0);

        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc);
        apache.addDocument("open/index.html", "open page\n");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    std::string conf() const {
        return protectedHostConf(8, 600, "GET = r\nHEAD = r\n", "",
                                 "[modules]\nzkntest-session = kvzkntest-session\nzkntest-capture = kvzkntest-capture\n"
                                 "[common-modules]\nsession = zkntest-session\npost-authzn = zkntest-capture\n"
                                 "response = zkntest-capture\n"
                                 "[zkntest-capture]\ncapture-prefix = /open/\n"
                                 "[zkntest-session]\nmax-entries = 1000\ninactive-timeout = 600\ntimeout = 600\n");
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    zkntest::HttpResult ask(const std::string& jar, const std::string& path) {
        return zkntest::curl({"-c", jar, "-b", jar, url(path)}, instance.root);
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    int port = 0;
};

// The missing page's 404 never reaches the browser: the daemon's page does,
// each time (the saved request is used once and a new one saved for the
// next request). A page the back end has is delivered as it is.
TEST_F(PluginCapture, BackEnd404IsReplacedByTheModulesPage) {
    const std::string jar = instance.root + "/browser.jar";
    for (int round = 0; round < 2; ++round) {
        const zkntest::HttpResult missing = ask(jar, "/open/missing.html");
        EXPECT_EQ(missing.status, 200) << missing.error << diagnostics();
        EXPECT_EQ(missing.body, "captured answer for /open/missing.html: back end said 404; request-change: " +
                                    std::to_string(0x35f02001) + "\n")
            << diagnostics();
    }
    const zkntest::HttpResult page = ask(jar, "/open/index.html");
    EXPECT_EQ(page.status, 200) << diagnostics();
    EXPECT_EQ(page.body, "open page\n");
    const std::string daemonLog = readFile(instance.daemonErr) + readFile(instance.daemonOut);
    EXPECT_EQ(daemonLog.find("DVZIC0280E"), std::string::npos) << daemonLog;
}

}  // namespace
}  // namespace kvsarnikd_test
