// The certificate mapping's search through the adapter: the rule's search
// string finds the domain user by attribute or DN; none, two, and a
// configuration without the bind password are refused.
#include "ad_ldap_fixture.h"

#include "DVWCertADUserRegistry.h"

namespace {

using AdCertmap = adtest::AdDirectory;

TEST_F(AdCertmap, TheRulesSearchFindsTheDomainUser) {
    ASSERT_TRUE(dc1_->add("dn: cn=ann,ou=people,dc=corp,dc=test\nobjectClass: user\ncn: ann\nsn: A\nmail: two@corp.test\n\n"
                          "dn: cn=ben,ou=people,dc=corp,dc=test\nobjectClass: user\ncn: ben\nsn: B\nmail: two@corp.test\n"))
        << dc1_->error();
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\n" << adtest::kTwoHosts;
    const std::string base = dir_ + "/kv.conf";
    std::ofstream(base) << "[ssl]\nssl-local-domain = default\n[bexa-registry]\nbexa-registry-config = " << path_
                        << "\nbind-id = kvadmin@corp.test\nbind-pwd = " << adtest::kBindPassword << "\n";
    DVWCertADUserRegistry registry(base);
    ASSERT_EQ(registry.initialize(), 0u);
    const struct {
        const char* text;
        unsigned long status;
        const char* identity;
    } cases[] = {
        {"userreg base='dc=corp,dc=test' attr='sAMAccountName' !(sAMAccountName=alice)", 0, "alice"},
        {"userreg base='dc=corp,dc=test' attr='DN' !  (sAMAccountName=alice)  ", 0,
         "cn=alice,ou=people,dc=corp,dc=test"},
        {"userreg base='dc=corp,dc=test' attr='cn' !(mail=two@corp.test)", DVWCertADUserRegistry::kUnusable, ""},
        {"userreg base='dc=corp,dc=test' attr='cn' !(mail=nobody@corp.test)", DVWCertADUserRegistry::kUnusable, ""},
        {"alice", DVWCertUserRegistry::kNoSearchString, ""},
        {"userreg base=dc=corp attr='cn' !(cn=x)", DVWCertUserRegistry::kMalformed, ""},
    };
    for (const auto& c : cases) {
        std::string identity;
        EXPECT_EQ(registry.search(c.text, identity), c.status) << c.text;
        EXPECT_EQ(identity, c.identity) << c.text;
    }

    std::ofstream(base, std::ios::trunc) << "[ssl]\nssl-local-domain = default\n[bexa-registry]\nbexa-registry-config = "
                                         << path_ << "\nbind-id = kvadmin@corp.test\n";
    DVWCertADUserRegistry incomplete(base);
    EXPECT_EQ(incomplete.initialize(), DVWCertADUserRegistry::kUnusable);
    std::string identity;
    EXPECT_EQ(incomplete.search("userreg base='dc=corp,dc=test' attr='cn' !(cn=alice)", identity),
              DVWCertADUserRegistry::kUnusable);
}

}  // namespace
