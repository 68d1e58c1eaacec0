// The daemon starts the authentication framework from its configuration:
// the shipped table, a table with a module, and tables that stop start-up
// with the framework's own message naming the library and the symbol.
#include <signal.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_test_support.h"

namespace {

using daemon_test::Instance;
using ::testing::HasSubstr;

// Runs the daemon in the foreground with different authentication tables and judges it by its exit
// status and error output. Good tables must reach readiness and end with 0 on SIGTERM, while bad
// ones must end the process with 1 and leave no PID file. Each table gets its own Instance, whose
// stanza is set before prepare() and which is started after it.
TEST(DaemonAuthn, StartsWithTheShippedTableAndWithAModule) {
    for (const std::vector<std::string>& table :
         {std::vector<std::string>{},
          {"cert-ssl = " + Instance::binary("web-runtime/authn/modules/tlsauthn/libtlsauthn.so") + " & -l 2"}}) {
        Instance instance;
        // An empty table keeps the shipped stanza as it is.
        if (!table.empty()) instance.setStanza("authentication-mechanisms", table);
        instance.prepare();
        const pid_t pid = instance.startForeground();
        ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
        kill(pid, SIGTERM);
        EXPECT_EQ(Instance::wait_child(pid), 0);
        EXPECT_THAT(instance.foregroundErr(), ::testing::Not(HasSubstr("QNFWA0315E")));
    }
}

TEST(DaemonAuthn, ABadTableStopsStartUp) {
    const std::string noAuthenticate = Instance::binary("platform/authn/tests/authntest_noauth.so");
    const std::string tls = Instance::binary("web-runtime/authn/modules/tlsauthn/libtlsauthn.so");
    // The last entry holds two lines in one string. Its keys differ, ssl and cert-ssl, yet the
    // expected message names mechanism ssl, so both count as one mechanism.
    const struct {
        const char* what;
        std::string entry;
        std::vector<std::string> named;
    } cases[] = {
        {"a missing library", "ssl = /nonexistent/libnothing.so", {"QNFIA0165E", "/nonexistent/libnothing.so"}},
        {"no pam_sm_authenticate", "http-request = " + noAuthenticate,
         {"QNFIA0166E", noAuthenticate, "pam_sm_authenticate"}},
        {"a mechanism twice", "ssl = " + tls + "\ncert-ssl = " + tls, {"QNFIA0168E", "mechanism ssl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance instance;
        instance.setStanza("authentication-mechanisms", {c.entry});
        instance.prepare();
        const pid_t pid = instance.startForeground();
        // No signal is sent: the daemon has to end by itself.
        EXPECT_EQ(Instance::wait_child(pid), 1);
        const std::string err = instance.foregroundErr();
        EXPECT_THAT(err, HasSubstr("QNFWA0315E   Initialization of authentication layer failed:"));
        for (const auto& word : c.named) EXPECT_THAT(err, HasSubstr(word));
        EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
    }
}

}  // namespace
