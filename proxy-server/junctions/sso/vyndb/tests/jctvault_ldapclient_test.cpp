// The LDAP client settings: off unless the LDAP server configuration
// enables it, a load failure, and an enabled client missing its bind
// settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../KVWLDAPClient.h"
#include "kvtest/msg_capture.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

class LdapClient : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/jctvault_ldap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The server's file ([ldap] with the given entries) naming an LDAP
    // server configuration with "enabled".
    std::string files(const std::string& ldapEntries, const std::string& enabled) {
        std::ofstream(dir_ + "/ldap.conf") << "[ldap]\nenabled = " << enabled << "\n";
        std::string server = dir_ + "/server.conf";
        std::ofstream(server) << "[ldap]\n" << ldapEntries;
        return server;
    }
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
};

TEST_F(LdapClient, DisabledUnlessTheServerConfigurationEnablesIt) {
    unsigned long st = 1;
    KVWLDAPClient::init(files("ldap-server-config = " + dir_ + "/ldap.conf\n", "no").c_str(), &st);
    EXPECT_EQ(st, 0u);
    EXPECT_FALSE(KVWLDAPClient::isEnabled());
    char* user = nullptr;
    char* password = nullptr;
    size_t length = 1;
    EXPECT_EQ(KVWLDAPClient::getServerNamePasswd(&user, &password, &length), QNFYT0186E);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(LdapClient, MissingServerConfigurationFailsToLoad) {
    unsigned long st = 0;
    KVWLDAPClient::init(files("bind-dn = cn=proxy\n", "yes").c_str(), &st);
    EXPECT_EQ(st, QNFYT0166E);
}

TEST_F(LdapClient, EnabledWithoutBindPasswordStopsTheStart) {
    unsigned long st = 0;
    std::string server = files("ldap-server-config = " + dir_ + "/ldap.conf\nbind-dn = cn=proxy\n", "yes");
    KVWLDAPClient::init(server.c_str(), &st);
    EXPECT_EQ(st, QNFYT0180E);
    ASSERT_EQ(capture_->codes(), std::vector<unsigned long>{QNFYT0181E});
    EXPECT_NE(capture_->textOf(QNFYT0181E).find("bind-pwd"), std::string::npos);
    EXPECT_FALSE(KVWLDAPClient::isEnabled());
}

}  // namespace
