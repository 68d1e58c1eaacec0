// vortaned with a portal map and tag/value attributes in its policy store:
// what a real back end behind a TCP junction receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../daemon/tests/jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;

class UserinfoDaemon : public jct_e2e::JunctionTest {
  protected:
    // Starts the daemon after the policy commands have run on its store.
    bool startWithPolicy(const std::vector<std::vector<std::string>>& commands) {
        instance_.prepare();
        std::vector<std::vector<std::string>> all = commands;
        // The requests come without a login: let them reach the object space.
        for (const char* who : {"unauthenticated", "any-other"}) {
            all.push_back({"acl", "set", "default-vortane", who, "Trxm"});
        }
        for (const auto& command : all) {
            const daemon_test::RunResult done = instance_.policy(command);
            EXPECT_EQ(done.status, 0) << command[0] << " " << command[1] << ": " << done.err;
        }
        daemon_ = instance_.startForeground();
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }
};

TEST_F(UserinfoDaemon, BackEndReceivesPortalObjectsAndTagValueHeaders) {
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    instance_.setStanza("portal-map", {"/jct/portal/ = /Vortane/portal : r"});
    instance_.set("server", "force-tag-value-prefix", "no");
    ASSERT_TRUE(startWithPolicy({
        {"object", "create", "/Vortane/portal/a", "0"},
        {"object", "create", "/Vortane/portal/b", "0"},
        {"acl", "create", "closed"},
        {"acl", "set", "closed", "unauthenticated", "T"},
        {"acl", "set", "closed", "any-other", "T"},
        {"acl", "attach", "/Vortane/portal/c", "closed"},
        {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=AZN_CRED_PRINCIPAL_NAME=x-who",
         "--attribute", "HTTP-Tag-Value=department=x-dept"},
        {"pop", "attach", "/Vortane/default-kxd/jct", "tagged"},
    })) << log();

    jct_e2e::Client client(port());
    const Response r = client.get("/jct/portal", "x-dept: forged\r\nx-who: forged\r\n");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const Echo echo(r.body);
    EXPECT_EQ(echo.values("kv_portal"), std::vector<std::string>{"/Vortane/portal/a, /Vortane/portal/b"})
        << r.body;
    EXPECT_EQ(echo.values("x-who"), std::vector<std::string>{"unauthenticated"}) << r.body;
    // The unauthenticated user has no department: the client's copy is gone.
    EXPECT_FALSE(echo.has("x-dept")) << r.body;

    // A path the map does not name carries no portal header.
    const Response other = client.get("/jct/elsewhere");
    ASSERT_EQ(other.status, 200) << other.describe();
    EXPECT_FALSE(Echo(other.body).has("kv_portal")) << other.body;
}

}  // namespace
