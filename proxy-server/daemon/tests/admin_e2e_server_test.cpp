// The small server commands on a running vortaned: the dynamic-URL map and
// the junction mapping table read again or emptied, response-time
// measurement switched, the document cache emptied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_e2e_support.h"

namespace {

using admin_e2e::Task;
using ::testing::HasSubstr;

// Each test starts the daemon with one echoing back end behind the junction /jct, sends it tasks
// through policyctl, and checks the printed answer and error code as well as how later curl
// requests fare. Stanzas, junctions and store commands are set up before startDaemon; map files
// are written while the daemon runs, so that a task has something new to read. Whether a request
// was proxied shows in the x-backend header of its answer, and how often in the back end's own
// request list.
class ServerCommands : public admin_e2e::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be tested
        // here before a back end is added.
        if (IsSkipped()) return;
        backend_ = &addBackend("b1");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend_->port())}));
    }
    int backendSaw(const std::string& path) const {
        int n = 0;
        // The blanks on both sides make this match a whole request target: "/cached" counts "GET
        // /cached HTTP/1.1" but neither "/cached2" nor "/jct/cached".
        for (const std::string& line : backend_->requests()) n += line.find(" " + path + " ") != std::string::npos;
        return n;
    }
    jct_e2e::Backend* backend_ = nullptr;
};

TEST_F(ServerCommands, DynurlJmtAndCacheCommands) {
    instance_.setStanza("content-cache", {"text/html = memory:1024"});
    // The rule sits on an object outside the junction, so it can affect /jct requests only once
    // the dynamic-URL map leads them to that object.
    const std::string object = std::string("/Vortane/") + admin_e2e::kServer + "/dyn/secret";
    storeCommands_ = {{"acl", "create", "closed"},
                      {"acl", "set", "closed", "unauthenticated", "T"},
                      {"acl", "set", "closed", "any-other", "T"},
                      {"acl", "attach", object, "closed"}};
    const std::string dynurl = instance_.home() + "/lib/dynurl.conf";
    const std::string jmt = instance_.home() + "/lib/jmt.conf";
    ASSERT_TRUE(startDaemon()) << log();

    // The dynamic-URL map: in force once it is read again. The refused
    // (unauthenticated) request is asked to log in instead of reaching the
    // back end.
    const auto reached = [&](const char* path) { return curl(path).header("x-backend") == "b1"; };
    EXPECT_TRUE(reached("/jct/search?q=secret"));
    daemon_test::write_file(dynurl, "/dyn/secret /jct/search?*secret*\n");
    // Writing the file alone changes nothing; the update task below makes the difference.
    EXPECT_TRUE(reached("/jct/search?q=secret"));
    Task t = task({"dynurl", "update"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "");
    EXPECT_FALSE(reached("/jct/search?q=secret"));
    // "q=public" does not contain "secret", so the URL stays outside the rule and is still
    // proxied.
    EXPECT_TRUE(reached("/jct/search?q=public"));
    daemon_test::write_file(dynurl, "no rule here\n");
    t = task({"dynurl", "update"});
    EXPECT_EQ(t.errcode, "0x38983137") << t.describe();
    EXPECT_FALSE(reached("/jct/search?q=secret"));  // the running map stays
    unlink(dynurl.c_str());
    t = task({"dynurl", "update"});
    EXPECT_EQ(t.errcode, "0x38cfc5d2");
    EXPECT_EQ(t.answer, "QNFWM1490E   No dynurl.conf file found.  No changes were made.");

    // The junction mapping table: requests without the junction prefix.
    EXPECT_EQ(curl("/images/logo.png").header("x-backend"), "");
    // No jmt.conf has been written yet, so this first load meets the missing file.
    t = task({"jmt", "load"});
    EXPECT_EQ(t.answer, "QNFWM1467I   Missing config file \"jmt.conf\", JMT Table not loaded") << t.describe();
    EXPECT_EQ(t.errcode, "0x38cfc5bb");
    daemon_test::write_file(jmt, "/jct /images/*\n");
    t = task({"jmt", "load"});
    EXPECT_EQ(t.answer, "QNFWM1462I   JMT Table successfully loaded") << t.describe();
    EXPECT_EQ(t.errcode, "0x0");
    EXPECT_EQ(curl("/images/logo.png").header("x-backend"), "b1");
    // The sum accepts either form of the path at the back end, yet requires exactly one request:
    // the one before the load was never forwarded.
    EXPECT_EQ(backendSaw("/jct/images/logo.png") + backendSaw("/images/logo.png"), 1);
    daemon_test::write_file(jmt, "/jct /a/*\n/jct /a/*\n");
    t = task({"jmt", "load"});
    EXPECT_EQ(t.errcode, "0x38cfc5bd");
    // The file with the repeated line is refused as a whole, and the table loaded before it stays
    // in force.
    EXPECT_EQ(curl("/images/logo.png").header("x-backend"), "b1");
    // Clearing acts on the running table; jmt.conf itself remains on disk.
    t = task({"jmt", "clear"});
    EXPECT_EQ(t.answer, "QNFWM1463I   JMT Table successfully cleared");
    EXPECT_EQ(curl("/images/logo.png").header("x-backend"), "");

    // The document cache: a cached page comes from the back end again
    // after the flush.
    const std::vector<std::string> cacheable{"-H", "x-echo-content-type: text/html", "-H",
                                             "x-echo-header: cache-control: max-age=60"};
    EXPECT_EQ(curl("/jct/cached", cacheable).status, 200);
    EXPECT_EQ(curl("/jct/cached", cacheable).status, 200);
    // Two answers but one back-end request: the second page came from the cache. The back end sees
    // the path without /jct.
    EXPECT_EQ(backendSaw("/cached"), 1);
    t = task({"cache", "flush", "all"});
    EXPECT_EQ(t.answer, "Document cache flushed.");
    EXPECT_EQ(t.errcode, "0x0");
    EXPECT_EQ(curl("/jct/cached", cacheable).status, 200);
    // The count is cumulative, so one fetch before the flush and one after it give 2.
    EXPECT_EQ(backendSaw("/cached"), 2);

    // Measurement is not enabled here.
    t = task({"arm", "on"});
    EXPECT_EQ(t.errcode, "0x38b9a558");
    EXPECT_THAT(t.answer, HasSubstr("QNFNS1368W   Unable to start ARM transaction reporting"));
}

// Reporting starts switched off although the library is configured, so the tasks alone decide
// whether transactions are recorded. Repeating a switch is answered with a warning code of its
// own, not with 0x0.
TEST_F(ServerCommands, ArmReportingIsSwitchedOnAndOff) {
    const std::string calls = scratch_ + "/arm-calls.log";
    instance_.setStanza("arm", {"enable = yes",
                                "library = " + daemon_test::Instance::binary("proxy-server/arm/") + "libarm4.so",
                                "report-transactions = no"});
    ASSERT_TRUE(startDaemon({{"ARM_TEST_LOG", calls}})) << log();
    const auto started = [&] {
        int n = 0;
        std::istringstream in(daemon_test::read_file(calls));
        // rfind with position 0 is a prefix test, so only lines beginning with the call's name
        // count.
        for (std::string line; std::getline(in, line);) n += line.rfind("start_transaction", 0) == 0;
        return n;
    };
    curl("/jct/one");
    EXPECT_EQ(started(), 0);
    Task t = task({"arm", "on"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "");
    t = task({"arm", "on"});
    EXPECT_EQ(t.errcode, "0x38b9a555");
    EXPECT_EQ(t.answer, "QNFNS1365W   ARM transaction reporting is already on.");
    curl("/jct/two");
    // The record may land after curl already has its answer, hence the polling.
    EXPECT_TRUE(daemon_test::eventually([&] { return started() > 0; }, 30));
    t = task({"arm", "off"});
    EXPECT_EQ(t.errcode, "0x0");
    EXPECT_EQ(t.answer, "");
    t = task({"arm", "off"});
    EXPECT_EQ(t.errcode, "0x38b9a556");
    EXPECT_EQ(t.answer, "QNFNS1366W   ARM transaction reporting is already off.");
}

}  // namespace
