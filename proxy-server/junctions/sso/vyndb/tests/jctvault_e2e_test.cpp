// vortaned with a junction that signs users on to the back end with their
// vault credential: the back end receives the mapped basic-authentication
// header, and a user without a credential for the junction's resource is
// not forwarded.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../../../../daemon/tests/jct_e2e_support.h"

namespace {

class JctVaultE2e : public jct_e2e::JunctionTest {
  protected:
    void vaultJunction(const jct_e2e::Backend& b, const std::string& resource) {
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
        const std::string filter = "<BASICAUTH>filter</BASICAUTH>";
        xml.replace(xml.find(filter), filter.size(),
                    "<BASICAUTH>use VYN</BASICAUTH>\n\t<VYNTARGET>" + resource + "</VYNTARGET>");
        junction("/jct", xml);
        instance_.set("server", "allow-unauth-ba-supply", "yes");
        // The client's own Authorization header is no login here: with basic
        // authentication on, the proxy would take it as one.
        instance_.set("ba", "ba-auth", "none");
    }
    void writeVault(const std::string& content) {
        const std::string path = instance_.home() + "/etc/policy/rescreds.conf";
        const std::string next = path + ".new";
        { std::ofstream(next) << content; }
        ASSERT_EQ(chmod(next.c_str(), 0600), 0);
        ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    }
};

TEST_F(JctVaultE2e, BackEndReceivesTheUsersVaultCredential) {
    jct_e2e::Backend& b = addBackend("a");
    vaultJunction(b, "payroll");
    ASSERT_TRUE(startDaemon()) << log();
    writeVault("unauthenticated r:payroll be-user s3cret pw\n");

    const jct_e2e::Response r = jct_e2e::get(port(), "/jct/x", "authorization: Basic Zm9yZ2VkOmZvcmdlZA==\r\n");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const jct_e2e::Echo echo(r.body);
    EXPECT_EQ(echo.values("authorization"), std::vector<std::string>{"Basic YmUtdXNlcjpzM2NyZXQgcHc="});
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

// The vault as vaultctl writes it: the password sealed with the store's
// key, which the daemon opens.
TEST_F(JctVaultE2e, SealedVaultWrittenByVaultctlIsRead) {
    jct_e2e::Backend& b = addBackend("a");
    vaultJunction(b, "payroll");
    ASSERT_TRUE(startDaemon()) << log();
    const std::string input = instance_.home() + "/vault.in";
    { std::ofstream(input) << "s3cret pw\n"; }
    const std::string store = instance_.home() + "/etc/policy";
    const std::string set = daemon_test::Instance::binary("platform/vault/vaultctl") + " --store '" + store +
                            "' set unauthenticated r:payroll be-user < '" + input + "'";
    ASSERT_EQ(std::system(set.c_str()), 0);
    std::ifstream in(store + "/rescreds.conf");
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;

    const jct_e2e::Response r = jct_e2e::get(port(), "/jct/x");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const jct_e2e::Echo echo(r.body);
    EXPECT_EQ(echo.values("authorization"), std::vector<std::string>{"Basic YmUtdXNlcjpzM2NyZXQgcHc="});
}

TEST_F(JctVaultE2e, UserWithoutACredentialForTheResourceIsNotForwarded) {
    jct_e2e::Backend& b = addBackend("a");
    vaultJunction(b, "payroll");
    ASSERT_TRUE(startDaemon()) << log();
    writeVault("unauthenticated r:mail be-user pw\n");

    const jct_e2e::Response r = jct_e2e::get(port(), "/jct/x");
    EXPECT_NE(r.status, 200) << r.describe();
    EXPECT_EQ(r.body.find("authorization"), std::string::npos);
    for (const std::string& line : b.requests()) EXPECT_EQ(line.find("/x "), std::string::npos) << line;
}

}  // namespace
