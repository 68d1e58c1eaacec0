// Start-up hands the single sign-on settings of stanza "server" to the
// token library: a request module inside the running daemon reads them back.
#include <signal.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_test_support.h"

namespace {

using daemon_test::Instance;
using ::testing::HasSubstr;

// Each case sets its three entries before prepare(), which writes them into the configuration file
// the daemon then starts from; a later set() would not reach it. The answer to /module/sso is then
// searched for the expected text.
struct SsoCase {
    const char* name;
    const char* networkInterface;
    const char* pre410;
    const char* pre510;
    const char* expected;
};

// Must stay in the namespace of SsoCase, where GoogleTest finds it by argument-dependent lookup.
void PrintTo(const SsoCase& c, std::ostream* os) { *os << c.name; }

class DaemonSsoSettings : public ::testing::TestWithParam<SsoCase> {};

TEST_P(DaemonSsoSettings, StartUpSetsInterfaceAndTokenCompatibility) {
    const SsoCase& c = GetParam();
    Instance instance;
    instance.set("server", "request-module-library", Instance::binary("proxy-server/reqmod/reqmod_full.so"));
    instance.set("server", "network-interface", c.networkInterface);
    instance.set("server", "pre-410-compatible-tokens", c.pre410);
    instance.set("server", "pre-510-compatible-tokens", c.pre510);
    instance.prepare();
    const pid_t pid = instance.startForeground();
    // A failure returns from the test here; the destructor of Instance then kills the daemon if it
    // still runs.
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    const daemon_test::RunResult answer = daemon_test::curl_get(instance, "/module/sso");
    EXPECT_EQ(answer.status, 0) << answer.err;
    // A substring match, because curl's -i puts the status line and headers before the body.
    EXPECT_THAT(answer.out, HasSubstr(c.expected));
    kill(pid, SIGTERM);
    // Zero requires an orderly exit: a daemon that simply died of SIGTERM (15) would give 128 + 15
    // = 143.
    EXPECT_EQ(Instance::wait_child(pid), 0);
}

// The case name becomes part of the test name, so it must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonSsoSettings,
    ::testing::Values(SsoCase{"Shipped", "127.0.0.1", "no", "no", "network-interface=127.0.0.1 ecb=0 pre510=0"},
                      SsoCase{"PreVersionTokens", "127.0.0.1", "yes", "yes",
                              "network-interface=127.0.0.1 ecb=1 pre510=1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
