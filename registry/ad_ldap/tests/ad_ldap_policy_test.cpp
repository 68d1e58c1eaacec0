// The global policy and a user's own policy read from the simulated domain
// (both spellings of the spaces flag), registry properties of any object,
// and the policy entries this adapter does not offer.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_policy.h"

namespace {

using adldap::AdPolicy;
using adldap::AdProperty;
using adtest::kTwoHosts;
using AdPolicies = adtest::AdDirectory;

// Common end of the policy DNs: the global policy sits under cn=policies directly below it, a
// user's own policy below that user's entry.
const std::string kTail = "cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

TEST_F(AdPolicies, PoliciesAndPropertiesAreRead) {
    // alice's policy repeats her name, as cn=alice in the cn=policies container under her user
    // entry, and that container must be added first. The two policies use different spellings of
    // the spaces flag, so each spelling is read once.
    ASSERT_TRUE(dc1_->add("dn: cn=policies," + kTail + "\nobjectClass: container\ncn: policies\n\n" +
                          "dn: cn=global_policy,cn=policies," + kTail +
                          "\nobjectClass: BEXA-Policy\nobjectClass: kvSimADUser\nobjectCategory: BEXA-Policy\n"
                          "cn: global_policy\nbexaValid: TRUE\nbexaPwdMinLen: 8\nbexaMaxFailedLogins: 5\n"
                          "bexaPwdSpaceAllowed: true\nbexaPwdAlphaOnly: yes\ndescription: the global one\n\n" +
                          "dn: cn=policies,cn=alice,cn=users," + kTail + "\nobjectClass: container\ncn: policies\n\n" +
                          "dn: cn=alice,cn=policies,cn=alice,cn=users," + kTail +
                          "\nobjectClass: BEXA-Policy\nobjectClass: kvSimADUser\nobjectCategory: BEXA-Policy\n"
                          "cn: alice\nbexaAcctLife: 90\nbexaPwdSpacesAllowed: false\nbexaValid: yes\n"))
        << dc1_->error();
    ASSERT_EQ(start(kTwoHosts), 0u);

    AdPolicy global;
    // The case differs from the stored cn on purpose: the name must still be recognised as the
    // global policy and not looked up as a user's.
    global.name = "GLOBAL_Policy";
    ASSERT_EQ(adldap::rspi_get_policy(handle_, global), 0u);
    EXPECT_EQ(global.valid, 1);
    EXPECT_EQ(global.pwd_min_len, 8);
    EXPECT_EQ(global.max_failed_logins, 5);
    EXPECT_EQ(global.pwd_spaces_allowed, 1) << "the spelling the search asks for";
    // The stored value is "yes", which counts as false, while "TRUE" and "true" both count as
    // true. The same rule makes own.valid 0 below.
    EXPECT_EQ(global.pwd_alpha_only, 0) << "only true is true";
    // Neither attribute is stored in the entry. A missing acct_life reads as -1, so it cannot be
    // confused with a stored 0, but a missing acct_expires reads as 0.
    EXPECT_EQ(global.acct_life, -1);
    EXPECT_EQ(global.acct_expires, 0);
    EXPECT_EQ(global.description, "the global one");

    AdPolicy own;
    own.name = "alice";
    ASSERT_EQ(adldap::rspi_get_policy(handle_, own), 0u);
    EXPECT_EQ(own.acct_life, 90);
    EXPECT_EQ(own.pwd_spaces_allowed, 0) << "the other spelling";
    EXPECT_EQ(own.valid, 0);
    EXPECT_EQ(own.pwd_min_len, -1);

    // A name with a forbidden character and a user without a policy give the same 32, so a caller
    // cannot tell the two apart.
    for (const char* bad : {"a,b", "nobody"}) {
        AdPolicy p;
        p.name = bad;
        EXPECT_EQ(adldap::rspi_get_policy(handle_, p), 32u) << bad;
    }

    // An empty list asks for all attributes and is filled with what the object has; a list with a
    // named element, as below, returns that attribute alone.
    std::vector<AdProperty> all;
    ASSERT_EQ(adldap::rspi_get_registry_properties(handle_, "cn=alice,ou=people,dc=corp,dc=test", all), 0u);
    std::vector<std::string> names;
    for (const AdProperty& p : all) names.push_back(p.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "givenName"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "lastLogonTimestamp"), names.end());
    std::vector<AdProperty> one(1);
    one[0].name = "sAMAccountName";
    ASSERT_EQ(adldap::rspi_get_registry_properties(handle_, "cn=alice,ou=people,dc=corp,dc=test", one), 0u);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].values, std::vector<std::string>{"alice"});
    EXPECT_EQ(one[0].type, 0);
    std::vector<AdProperty> none;
    // The dc parts of the DN decide which domain is asked, so a DN that stops at ou=people is
    // refused with 6.
    EXPECT_EQ(adldap::rspi_get_registry_properties(handle_, "cn=alice,ou=people", none), 6u) << "no domain in the DN";

    EXPECT_EQ(rspi_create_policy(handle_, nullptr), 1u);
    EXPECT_EQ(rspi_get_policylist(handle_, nullptr), 1u);
    // The count needs no handle and reports 0, not a status, so a caller sees an empty list.
    EXPECT_EQ(rspi_policylist_count(), 0);
}

}  // namespace
