// The inspection link in a running vortaned: the test engine fed by the
// connection runtime, a finding that drops the connection and blocks the
// client for a while, its XML audit record, resources the rules leave out,
// and clients named by "x-forwarded-for".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../daemon/tests/jct_e2e_support.h"
#include "ixe_test_support.h"

namespace {

using jct_e2e::Response;

// curl's exit status and output for one GET that keeps its "../".
daemon_test::RunResult curl(int port, const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"/usr/bin/curl", "-s", "-S", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                                  "--max-time", "30"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    char scratch[] = "/tmp/kxwaf_curl_XXXXXX";
    const std::string dir = mkdtemp(scratch);
    daemon_test::RunResult r = daemon_test::run_program(args, {}, dir);
    std::filesystem::remove_all(dir);
    return r;
}

class IxeE2e : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "needs curl";
        // The engine's copy goes next to the PID file: a directory only its
        // owner may write.
        chmod((instance_.home() + "/run").c_str(), 0755);
        dist_ = instance_.home() + "/ixe";
        std::filesystem::create_directories(dist_);
        std::filesystem::copy_file(ixe_test::engine_dir("full") + "/obrel-ixe1.so", dist_ + "/obrel-ixe1.so");
        for (const char* table : {"issues.csv", "issue_responses2.csv", "issue_blocks2.csv"}) {
            std::filesystem::copy_file(ixe_test::tables_dir() + "/" + table, dist_ + "/" + table);
        }
        audit_ = instance_.home() + "/log/ixe-audit.log";
    }

    // blockSeconds: how long a blocked client stays refused; tests that never
    // wait for the block to end take a long one, so that a slow machine cannot
    // let it run out before they look.
    void configure(bool proxyHeader, int blockSeconds = 3) {
        instance_.setStanza("IXE", {
                                       "ixe-enabled = yes",
                                       "ixe-distribution-directory = " + dist_,
                                       "ixe-max-memory = 100000",
                                       std::string("ixe-use-proxy-header = ") + (proxyHeader ? "yes" : "no"),
                                       "ixe-log-cfg = file path=" + audit_ + ",flush=0",
                                       "ixe-log-audit-events = no",
                                       "ixe-resource-rule = -/images/*",
                                       "ixe-resource-rule = +*",
                                       // Findings in the request head are told when the
                                       // response starts, once the request's agent is known.
                                       "ixe-http-parameter = obrel.report-at:response",
                                       "ixe-http-parameter = obrel.match.2000123:../",
                                       "ixe-http-parameter = obrel.match.2000999:a.gif",
                                       "ixe-coalescer-parameter = obrel.coalesce-age:0",
                                   });
        instance_.setStanza("ixe-resource:/app/*", {"2000123 = block:" + std::to_string(blockSeconds)});
        instance_.setStanza("ixe-resource:/images/*", {"2000999 = block:0"});
        jct_e2e::Backend& app = addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, app.port())}));
    }

    std::vector<std::string> records(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& line : ixe_test::lines_of(audit_)) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    std::string dist_;
    std::string audit_;
};

TEST_F(IxeE2e, AnAttackDropsTheConnectionBlocksTheClientAndIsAudited) {
    // Long enough that a loaded machine still finds the client blocked
    // after reading the audit record, short enough to wait for its end.
    configure(false, 8);
    ASSERT_TRUE(startDaemon()) << log();
    // Loaded from its copy beside the PID file.
    EXPECT_TRUE(std::filesystem::exists(instance_.home() + "/run/obrel-ixe1.so"));
    ASSERT_EQ(curl(port(), "/app/ok").out, "200") << log();

    const daemon_test::RunResult attack = curl(port(), "/app/../x", {"-A", "attack-agent/1.0"});
    EXPECT_NE(attack.status, 0) << "the connection must be lost: " << attack.out;
    EXPECT_EQ(attack.out, "000");

    ASSERT_TRUE(jct_e2e::eventually([&] { return !records("<issue id=\"2000123\"").empty(); })) << log();
    const std::vector<std::string> issue = records("<issue id=\"2000123\"");
    ASSERT_EQ(issue.size(), 1u);
    const std::string& record = issue[0];
    EXPECT_NE(record.find("name=\"Path traversal\""), std::string::npos) << record;
    EXPECT_NE(record.find("intruder=\"127.0.0.1:"), std::string::npos) << record;
    EXPECT_NE(record.find("victim=\"127.0.0.1:" + std::to_string(port()) + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("<events action=\"Block\" agent=\"attack-agent/1.0\" user=\"unauthenticated\">"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("<event resource=\"/app/../x\"/></events></issue>"), std::string::npos) << record;

    // Blocked: new connections are refused unanswered until the block ends.
    const daemon_test::RunResult refused = curl(port(), "/app/ok");
    EXPECT_EQ(refused.out, "000");
    EXPECT_TRUE(logEventually("QNFAD1200E")) << log();
    EXPECT_NE(lineWith("QNFAD1200E").find("127.0.0.1"), std::string::npos) << lineWith("QNFAD1200E");
    EXPECT_TRUE(jct_e2e::eventually([&] { return curl(port(), "/app/ok").out == "200"; }, 30)) << log();

    // Shut down cleanly: the copy of the engine goes with the link.
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
    daemon_ = 0;
    EXPECT_FALSE(std::filesystem::exists(instance_.home() + "/run/obrel-ixe1.so"));
}

TEST_F(IxeE2e, ResourcesTheRulesLeaveOutAreNeverFedToTheEngine) {
    configure(false);
    ASSERT_TRUE(startDaemon()) << log();
    // Fed, the image name would drop the connection ([ixe-resource:/images/*]).
    const daemon_test::RunResult image = curl(port(), "/images/a.gif");
    EXPECT_EQ(image.status, 0) << image.err;
    EXPECT_NE(image.out, "000");
    // Elsewhere the same name is a finding (ignored, but recorded).
    EXPECT_EQ(curl(port(), "/app/a.gif").out, "200");
    ASSERT_TRUE(jct_e2e::eventually([&] { return !records("<issue id=\"2000999\"").empty(); })) << log();
    for (const std::string& r : records("<issue id=\"2000999\"")) {
        EXPECT_EQ(r.find("/images/"), std::string::npos) << r;
    }
}

TEST_F(IxeE2e, BehindAFrontEndTheClientIsTheOneXForwardedForNames) {
    configure(true, 120);
    ASSERT_TRUE(startDaemon()) << log();
    const std::string named = "X-Forwarded-For: 10.1.2.3, 127.0.0.1";
    EXPECT_EQ(curl(port(), "/app/../x", {"-H", named}).out, "000");
    ASSERT_TRUE(jct_e2e::eventually([&] { return !records("intruder=\"10.1.2.3\"").empty(); })) << log();
    // The client it named is refused; the front end and other clients are not.
    jct_e2e::Client blocked(port());
    const Response refused = blocked.get("/app/ok", "X-Forwarded-For: 10.1.2.3\r\n");
    EXPECT_FALSE(refused.complete) << refused.describe();
    EXPECT_TRUE(logEventually("10.1.2.3 has been blocked")) << log();
    EXPECT_EQ(curl(port(), "/app/ok", {"-H", "X-Forwarded-For: 10.9.9.9"}).out, "200");
    EXPECT_EQ(curl(port(), "/app/ok").out, "200");
}

}  // namespace
