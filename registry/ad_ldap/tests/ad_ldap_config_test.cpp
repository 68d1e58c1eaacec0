// The adapter's configuration file: read into the handle, completed with
// its defaults and their comment blocks, old separators upgraded, the
// global catalog's port corrected, and the refusals of bad settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "adldap/ad_ldap_handle.h"

namespace {

using adldap::AD_LDAP_read_cfgfile;
using adldap::RegistryHandle;

class AdConfig : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvadldap-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = dir_ + "/activedir_ldap.conf";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    void write(const std::string& body) {
        std::ofstream(path_) << "[bexa-registry]\n" << body;
        ::chmod(path_.c_str(), 0600);
    }
    std::string file() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    unsigned long read(RegistryHandle& h, const std::string& bindId = "", const std::string& bindPwd = "") {
        trace_.clear();
        return AD_LDAP_read_cfgfile(path_, h, bindId, bindPwd, !bindId.empty(), "", trace_);
    }
    std::string dir_, path_, trace_;
};

const std::string kBase =
    "enabled = yes\nprimary-domain = corp.test|127.0.0.2|127.0.0.3\nbind-id = kvadmin@corp.test\n"
    "bind-pwd = Bind-Pw-1\n";

TEST_F(AdConfig, DefaultsAreAddedWithTheirCommentsOnce) {
    write(kBase);
    RegistryHandle h;
    ASSERT_EQ(read(h), 0u) << trace_;
    ASSERT_EQ(h.dcList.size(), 1u);
    EXPECT_EQ(h.dcList[0].dn, "dc=corp,dc=test");
    EXPECT_EQ(h.dcList[0].dotted, "corp.test");
    EXPECT_EQ(h.dcList[0].hosts, "127.0.0.2|127.0.0.3");
    EXPECT_EQ(h.primaryDC, "dc=corp,dc=test");
    EXPECT_EQ(h.maxConnections, 16);
    EXPECT_EQ(h.useSSL, 0);
    EXPECT_EQ(h.bindDn, "cn=kvadmin,cn=users,cn=system,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test");
    const std::string after = file();
    for (const char* line :
         {"dynamic-groups-enabled = no", "change-pwd-using-ldap-api = no", "max-connections-per-ad-domain = 16",
          "use-email-as-user-id = no", "ad-gc-port = 3268", "bexa-return-registry-id = no",
          "# The following parameter specifies the number of concurrent\n"
          "# connections with each Microsoft Active Directory domain.\n"
          "# The valid range is 2 - 16.  The default is 16.\nmax-connections-per-ad-domain = 16",
          "#Change password using LDAP APIs.  This allows a user change password"})
        EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the rewrite keeps the file's mode";
    EXPECT_EQ(trace_.find("Bind-Pw-1"), std::string::npos);
    // A second reading finds everything and leaves the file alone.
    RegistryHandle again;
    ASSERT_EQ(read(again), 0u);
    EXPECT_EQ(file(), after);
}

TEST_F(AdConfig, SettingsAreReadAsWritten) {
    const struct {
        std::string body;
        int maxConnections;
        std::string dnForKv;
        std::string protocols;
    } cases[] = {
        {"max-connections-per-ad-domain = 1\n", 2, "", ""},
        {"max-connections-per-ad-domain = 40\n", 16, "", ""},
        {"dnforkv = ou=corp,dc=corp,dc=test\n", 16, "ou=corp", ""},
        {"dnforkv = OU=kv,DC=Corp,dC=test\n", 16, "OU=kv", ""},
        {"dnforkv = ou=kv,dc=other,dc=test\n", 16, "", ""},  // another domain: dropped
        {"dnforkv = dc=corp,dc=test\n", 16, "", ""},         // the domain itself: dropped
        {"tls-v11-enable = yes\ntls-v12-enable = true\n", 16, "", "TLS11,TLS12"},
        // SSLv3 is never switched on (a warning names the flag).
        {"ssl-v3-enable = yes\ntls-v12-enable = yes\n", 16, "", "TLS12"},
    };
    for (const auto& c : cases) {
        write(kBase + c.body);
        RegistryHandle h;
        ASSERT_EQ(read(h), 0u) << c.body << trace_;
        EXPECT_EQ(h.maxConnections, c.maxConnections) << c.body;
        EXPECT_EQ(h.DNforKV, c.dnForKv) << c.body;
        EXPECT_EQ(h.protocols, c.protocols) << c.body;
        EXPECT_EQ(h.warnings.empty(), c.body.find("ssl-v3") == std::string::npos) << c.body;
    }
    write(kBase + "dnforkv = ou=corp,dc=corp,dc=test\n");
    RegistryHandle h;
    ASSERT_EQ(read(h), 0u);
    EXPECT_EQ(h.bindDn, "cn=kvadmin,cn=users,cn=system,cn=default,cn=Bexolin KV Domains,ou=corp,dc=corp,dc=test");
    // A bind user given by the caller wins over the file's.
    RegistryHandle given;
    ASSERT_EQ(read(given, "other@corp.test", "Other-Pw-2"), 0u);
    EXPECT_EQ(given.bindId, "other@corp.test");
    EXPECT_EQ(given.bindPwd, "Other-Pw-2");
}

TEST_F(AdConfig, BadSettingsAreRefused) {
    const struct {
        std::string body;
        unsigned long status;
        const char* trace;
    } cases[] = {
        {"enabled = maybe\nprimary-domain = corp.test|h\nbind-id = a\nbind-pwd = b\n", 4, "Not enabled (enabled=maybe)!"},
        {"multi-domain = yes\ndomain = corp.test|h\nbind-id = a\nbind-pwd = b\n", 4, "Root domain controller data is required!"},
        {"primary-domain = corp.test|h\ndomain = east.corp.test|h2\nbind-id = a\nbind-pwd = b\n", 4,
         "Single Domain does not support multiple DC list entries!"},
        {"multi-domain = yes\nprimary-domain = corp.test|h\ndomain = CORP.test|h2\nbind-id = a\nbind-pwd = b\n", 4,
         "There are more that one entry of corp.test"},
        {"primary-domain = dc=corp.test|h\nbind-id = a\nbind-pwd = b\n", 36, "Invalid AD domain format for dc=corp.test|h"},
        {"primary-domain = |h\nbind-id = a\nbind-pwd = b\n", 36, "Invalid AD domain format for |h"},
        {"primary-domain = corp.test|h\ndomain = |h2\nmulti-domain = yes\nbind-id = a\nbind-pwd = b\n", 36,
         "Invalid AD domain format for |h2"},
        {"primary-domain = corp.test|h\nbind-id = a\nbind-pwd = b\nchange-pwd-using-ldap-api = yes\n", 71,
         "SSL is required when the change user password using LDAP API option is enabled."},
        {"usessl = maybe\nprimary-domain = corp.test|h\nbind-id = a\nbind-pwd = b\n", 4, "usessl (maybe) invalid!"},
        {"multi-domain = sometimes\n", 4, "Multi-domain (sometimes) invalid!"},
        {"primary-domain = corp.test|h\nbind-id = a\n", 4, "Bind password is required!"},
        {"primary-domain = corp.test|h\nbind-pwd = b\n", 4, "Bind ID is required!"},
        {"bind-id = a\nbind-pwd = b\n", 4, "DC list missing from config file"},
        {"primary-domain = corp.test|h\nbind-id = a\nbind-pwd = b\ndnforkv = ou=kv\n", 4,
         "DC= is required in for DNforKV ou=kv!"},
        {"primary-domain = corp.test|h\nbind-id = a\nbind-pwd = b\nuse-email-as-user-id = yes\n", 4,
         "gc server property is missing from the conf file."},
    };
    for (const auto& c : cases) {
        write(c.body);
        RegistryHandle h;
        EXPECT_EQ(read(h), c.status) << c.body;
        EXPECT_NE(trace_.find(c.trace), std::string::npos) << c.body << "\n" << trace_;
    }
    ::unlink(path_.c_str());
    RegistryHandle h;
    EXPECT_EQ(read(h), 4u) << "an unreadable file";
}

TEST_F(AdConfig, OldSeparatorsAndTheGlobalCatalogPortAreUpgradedInTheFile) {
    write("usessl = yes\nprimary-domain = corp.test:dc1.corp.test\nbind-id = a\nbind-pwd = b\n"
          "use-email-as-user-id = yes\nad-gc-server = gc1.corp.test\nad-gc-server = gc2.corp.test\nad-gc-port = 636\n");
    RegistryHandle h;
    ASSERT_EQ(read(h), 0u) << trace_;
    EXPECT_EQ(h.dcList[0].hosts, "dc1.corp.test");
    EXPECT_EQ(h.dcList[0].dn, "dc=corp,dc=test");
    ASSERT_TRUE(h.hasGc);
    EXPECT_EQ(h.gcInfo.port, 3269);
    EXPECT_EQ(h.gcInfo.servers, "gc1.corp.test|gc2.corp.test");
    const std::string after = file();
    EXPECT_NE(after.find("#** IMPORTANT NOTE: \n#     Starting ZEL version 6.0 the new separator\n"
                         "#     \"|\" is used as separator for the syntax of the primary-domain \n"
                         "#     entry instead of \":\" because of the IPv6 support. \n"
                         "primary-domain = corp.test|dc1.corp.test"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("ad-gc-port = 3269"), std::string::npos) << after;
    EXPECT_EQ(after.find("636"), std::string::npos) << after;
}

TEST(AdNames, DottedAndDcFormsConvert) {
    EXPECT_EQ(adldap::ui_dot_to_dc("corp.test"), "dc=corp,dc=test");
    EXPECT_EQ(adldap::ui_dot_to_dc("east.corp.test"), "dc=east,dc=corp,dc=test");
    EXPECT_EQ(adldap::ui_dc_to_dot("dc=corp,dc=test"), "corp.test");
    EXPECT_EQ(adldap::ui_dc_to_dot("DC=East, DC=corp,dc=test"), "East.corp.test");
    EXPECT_EQ(adldap::AD_LDAP_build_protocol_string(0, 1, 0, 1), "TLS10,TLS12");
    EXPECT_EQ(adldap::AD_LDAP_build_protocol_string(0, 0, 0, 0), "");
}

}  // namespace
