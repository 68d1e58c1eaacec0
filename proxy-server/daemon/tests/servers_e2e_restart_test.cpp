// "server restart" on a running vortaned: the answer comes at once, a new
// process started by the installation's kvweb_start takes over, the old
// one is gone, and a second request while the restart runs is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "servers_e2e_support.h"

namespace {

using ::testing::HasSubstr;

class ServerRestart : public servers_e2e::ServersTest {};

TEST_F(ServerRestart, ANewProcessTakesOverAndASecondRequestIsRefused) {
    servers_e2e::Server& s = addServer("r");
    jct_e2e::Backend& backend = addBackend("be");
    jct_e2e::addJunction(s.instance, "/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend.port())}));
    // The restart takes a moment before the shipped script runs, so that a
    // second request meets it under way.
    const std::string bin = s.instance.home() + "/bin";
    std::filesystem::rename(bin + "/kvweb_start", bin + "/kvweb_start.shipped");
    daemon_test::write_file(bin + "/kvweb_start", "#!/bin/sh\nsleep 2\nexec \"$0.shipped\" \"$@\"\n");
    chmod((bin + "/kvweb_start").c_str(), 0755);
    ASSERT_TRUE(start(s)) << s.instance.foregroundErr();
    const pid_t old = s.pid;

    admin_e2e::Task t = line(s, "server restart");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0390I   The request to restart the server has been submitted");
    t = line(s, "server restart");
    EXPECT_EQ(t.errcode, "0x389831c2") << t.describe();
    EXPECT_THAT(t.answer, HasSubstr("QNFAD0450E"));

    ASSERT_TRUE(restartedFrom(s, old)) << s.instance.foregroundErr()
                                       << daemon_test::read_file(s.instance.serverLog());
    EXPECT_EQ(daemon_test::Instance::wait_child(old), 0);
    EXPECT_FALSE(daemon_test::alive(old));
    EXPECT_EQ(get(s, "/app/x"), (std::pair<int, std::string>{200, "be"}));
    // The new process takes tasks, and a restart of it again.
    t = line(s, "server restart");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    const pid_t second = s.pid;
    ASSERT_TRUE(restartedFrom(s, second)) << daemon_test::read_file(s.instance.serverLog());
    EXPECT_FALSE(daemon_test::alive(second));
}

// The shipped script on its own: status, stop and start by instance name.
TEST_F(ServerRestart, KvwebStartStartsStopsAndReports) {
    servers_e2e::Server& s = addServer("k");
    ASSERT_TRUE(start(s)) << s.instance.foregroundErr();
    const std::string script = s.instance.home() + "/bin/kvweb_start";
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{script};
        argv.insert(argv.end(), args.begin(), args.end());
        return daemon_test::run_program(argv, s.instance.environment(), scratch_);
    };
    EXPECT_EQ(run({"status", "default"}).status, 0);
    EXPECT_EQ(run({"status", "nosuch"}).status, 2);
    EXPECT_EQ(run({"bogus"}).status, 1);
    EXPECT_EQ(run({"--help"}).status, 0);
    const daemon_test::RunResult stopped = run({"stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(daemon_test::Instance::wait_child(s.pid), 0);
    EXPECT_EQ(run({"status"}).status, 3);
    const daemon_test::RunResult started = run({"start", "default"});
    ASSERT_EQ(started.status, 0) << started.out << started.err << daemon_test::read_file(s.instance.serverLog());
    ASSERT_TRUE(restartedFrom(s, s.pid));
    EXPECT_EQ(run({"status"}).status, 0);
    EXPECT_EQ(run({"start"}).status, 0);  // already running
    EXPECT_EQ(run({"stop"}).status, 0);
    EXPECT_FALSE(daemon_test::alive(s.pid));
}

}  // namespace
