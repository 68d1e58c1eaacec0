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
    // The client's address from its connection (the unauthenticated
    // credential names no address family).
    instance_.set("junction", "insert-client-real-ip-for-option-r", "yes");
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

// Every header the proxy itself puts into back-end requests, sent forged by
// the client: the back end sees only the proxy's value (or nothing where the
// proxy sends nothing), never the client's copy in front of it.
TEST_F(UserinfoDaemon, ForgedCopiesOfTheProxysHeadersNeverReachTheBackEnd) {
    jct_e2e::Backend& a = addBackend("a");
    std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}, "\t<REMOTEADDRESS/>\n");
    const std::string noIdentity = "<CLIENTID>do not insert</CLIENTID>";
    xml.replace(xml.find(noIdentity), noIdentity.size(), "<CLIENTID>insert_all</CLIENTID>");
    junction("/jct", xml);
    instance_.setStanza("header-names", {"client-ip-v4 = x-client-ip", "client-port = x-client-port",
                                         "server-name = x-server-name", "host-name = x-host-name",
                                         "httphdr{user-agent} = x-original-agent"});
    instance_.setStanza("portal-map", {"/jct/portal/ = /Vortane/portal : r"});
    instance_.set("server", "force-tag-value-prefix", "no");
    // The client's address from its connection (the unauthenticated
    // credential names no address family).
    instance_.set("junction", "insert-client-real-ip-for-option-r", "yes");
    ASSERT_TRUE(startWithPolicy({
        {"object", "create", "/Vortane/portal/a", "0"},
        {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=AZN_CRED_PRINCIPAL_NAME=x-who",
         "--attribute", "HTTP-Tag-Value=department=x-dept"},
        {"pop", "attach", "/Vortane/default-kxd/jct", "tagged"},
    })) << log();

    // The proxy's value: "" when it sends none, "*" for one it sends whose
    // value the test does not know in advance.
    struct Case {
        const char* name;
        const char* proxyValue;
    };
    const Case cases[] = {
        {"yt-user", "Unauthenticated"},
        {"yt-user-l", "Unauthenticated"},
        {"yt-groups", "Unauthenticated"},
        {"yt-creds", "*"},
        {"yt-ssl-jct", ""},
        {"yt-remote-address", "127.0.0.1"},
        {"yt-remote-address-ipv6", ""},
        {"yt-user-segments", ""},
        {"yt-user-1", ""},
        {"x-client-ip", "127.0.0.1"},
        {"x-client-port", "*"},
        {"x-server-name", "*"},
        {"x-host-name", "*"},
        {"x-original-agent", "table-test/1"},
        {"kv_portal", "/Vortane/portal/a"},
        {"x-who", "unauthenticated"},
        {"x-dept", ""},
    };
    std::string forged = "user-agent: table-test/1\r\n";
    for (const Case& c : cases) forged += std::string(c.name) + ": forged-" + c.name + "\r\n";
    jct_e2e::Client client(port());
    const Response r = client.get("/jct/portal", forged);
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const Echo echo(r.body);
    EXPECT_EQ(r.body.find("forged"), std::string::npos) << r.body;
    for (const Case& c : cases) {
        const std::vector<std::string> values = echo.values(c.name);
        if (std::string(c.proxyValue).empty()) {
            EXPECT_TRUE(values.empty()) << c.name << ":\n" << r.body;
        } else {
            ASSERT_EQ(values.size(), 1u) << c.name << ":\n" << r.body;
            if (std::string(c.proxyValue) != "*") {
                EXPECT_EQ(values[0], c.proxyValue) << c.name;
            }
        }
    }
    // Where the proxy adds no portal header, the client's copy is gone too.
    const Response other = client.get("/jct/elsewhere", "kv_portal: forged\r\n");
    ASSERT_EQ(other.status, 200) << other.describe();
    EXPECT_FALSE(Echo(other.body).has("kv_portal")) << other.body;
}

}  // namespace
