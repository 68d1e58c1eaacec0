// vortaned with every trace component and every debug sub-component at its
// highest level, asked with a session cookie, Authorization headers and a
// query with password-like arguments, locally and through a junction: no
// secret shows in any trace line but the snoop's raw dumps (which record
// the traffic by design), and the start-up says once that the snoop does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "jct_e2e_support.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using trace_scan::isSnoop;
using trace_scan::traceRecords;

class TraceSecrets : public jct_e2e::JunctionTest {};

TEST_F(TraceSecrets, OnlyTheSnoopRecordsSecretsAndTheStartSaysSo) {
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    instance_.prepare();
    daemon_test::write_file(instance_.home() + "/etc/routing", trace_scan::fullDebugRouting());
    for (const char* who : {"unauthenticated", "any-other"}) {
        const daemon_test::RunResult set = instance_.policy({"acl", "set", "default-vortane", who, "Trxm"});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    const std::string traceFile = instance_.home() + "/log/trace.log";
    daemon_ = instance_.startForeground({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}});
    ASSERT_TRUE(instance_.waitReady(daemon_)) << log();
    daemonPort_.release();

    const std::vector<std::string> secrets = {"Cookie-Secret-1", "Cookie-Secret-2", "Basic QXV0aFNlY3JldDM=",
                                              "Basic UHJveHlTZWNyZXQ0", "Query-Secret-5", "Query-Secret-6",
                                              "Query-Secret-7", "Query-Secret-8"};
    const std::string head =
        "cookie: KV-H-session-id=Cookie-Secret-1; app-state=Cookie-Secret-2\r\n"
        "authorization: Basic QXV0aFNlY3JldDM=\r\n"
        "proxy-authorization: Basic UHJveHlTZWNyZXQ0\r\n";
    const std::string query =
        "?password=Query-Secret-5&new_passwd=Query-Secret-6&access_token=Query-Secret-7&client_secret="
        "Query-Secret-8&KV-H-session-id=Cookie-Secret-1&page=visible-9";
    jct_e2e::Client client(port());
    for (const char* path : {"/index.html", "/jct/app"}) {
        const Response r = client.get(path + query, head);
        EXPECT_EQ(r.status, 200) << path << ": " << r.describe();
    }
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    const std::string err = log();
    const std::vector<std::string> records = traceRecords(daemon_test::read_file(traceFile));
    std::string traced;
    bool snooped = false;
    for (const std::string& record : records) {
        if (isSnoop(record)) snooped = true;
        else traced += record;
    }
    ASSERT_TRUE(snooped) << "the snoop traced nothing";
    // The request was traced at all: its ordinary argument shows.
    EXPECT_THAT(traced + err, HasSubstr("visible-9"));
    for (const std::string& secret : secrets) {
        for (const std::string& record : records) {
            if (isSnoop(record)) continue;
            EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in:\n" << record;
        }
        std::istringstream lines(err);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in:\n" << line;
    }
    // Said once at start-up, on the message routing.
    size_t warnings = 0;
    for (size_t at = err.find("QNFWA2971W"); at != std::string::npos; at = err.find("QNFWA2971W", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
}

}  // namespace
