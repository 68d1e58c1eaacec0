// The registry-server probe of both domains, and the domain handle's name.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_user.h"

namespace {

using AdDomains = adtest::AdDirectory;

// Each domain has one controller of its own here, so stopping a directory takes down exactly one
// domain. The probe without a domain is asked again only after both have stopped and no server is
// left.
TEST_F(AdDomains, TheProbeAnswersForTheDomainsOfTheHandle) {
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\ndomain = east.test|127.0.0.3\n"
                    "max-connections-per-ad-domain = 2\n"),
              0u);
    // The name comes back as an allocation that the caller releases with free.
    char* name = nullptr;
    ASSERT_EQ(rspi_get_domain_name(handle_, &name), 0u);
    EXPECT_STREQ(name, "default");
    free(name);
    const struct {
        const char* domain;
        // A domain may be named in dotted form or as a DN, in either letter case: "corp.test" and
        // "DC=corp,DC=test" both give 1. "west.test" gives 0 while both servers run, because the
        // handle was not configured with it.
        int up;
    } upCases[] = {{nullptr, 1}, {"corp.test", 1}, {"DC=corp,DC=test", 1}, {"east.test", 1}, {"dc=east,dc=test", 1},
                   {"west.test", 0}};
    for (const auto& c : upCases)
        EXPECT_EQ(rspi_is_registry_server_up(handle_, c.domain), c.up) << (c.domain ? c.domain : "(none)");
    dc2_->stop();
    EXPECT_EQ(rspi_is_registry_server_up(handle_, "east.test"), 0);
    EXPECT_EQ(rspi_is_registry_server_up(handle_, "corp.test"), 1);
    dc1_->stop();
    EXPECT_EQ(rspi_is_registry_server_up(handle_, nullptr), 0);
    EXPECT_EQ(rspi_create_domain(handle_, "east.test"), 1u);
    EXPECT_EQ(rspi_delete_domain(handle_, "east.test"), 1u);
}

// Without multi-domain the two addresses are two servers of one domain, so stopping the first
// leaves the domain up. The handle is a local one that TearDown does not know, so the test has to
// delete it itself.
TEST_F(AdDomains, ASingleDomainHandleKnowsNoOtherDomain) {
    void* handle = nullptr;
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kvadmin@corp.test\nbind-pwd = "
                         << adtest::kBindPassword << "\nprimary-domain = corp.test|127.0.0.2|127.0.0.3\n";
    ASSERT_EQ(rspi_create_domain_handle(&handle, path_.c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(rspi_is_registry_server_up(handle, "corp.test"), 1);
    EXPECT_EQ(rspi_is_registry_server_up(handle, "east.test"), 0);
    dc1_->stop();
    EXPECT_EQ(rspi_is_registry_server_up(handle, nullptr), 1) << "any server of the list answers";
    EXPECT_EQ(rspi_delete_domain_handle(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
}

// A registry domain's name and the bind identity are each one RDN value of
// the suite's tree: a comma in them is kept as part of the name instead of
// starting another RDN.
TEST_F(AdDomains, DomainNameAndBindIdentityStayOneRdnValue) {
    // The C++ literal "\\," is one backslash and a comma, which gives a DN whose first RDN has the
    // value "east,west".
    const std::string kv = "cn=Bexolin KV Domains,dc=corp,dc=test", odd = "cn=east\\,west," + kv;
    const std::string bind = "dn: cn=kv\\,admin,cn=users,cn=system,cn=default," + kv +
                             "\nobjectClass: user\ncn: kv,admin\nsn: admin\nuserPassword: " + adtest::kBindPassword +
                             "\n\n";
    // This second tree has its own bind user and its own alice with 7 failed logins against 2 in
    // the default tree, so the count read back tells which tree was searched.
    const std::string entries =
        "dn: " + odd + "\nobjectClass: container\ncn: east,west\n\n" + "dn: cn=system," + odd +
        "\nobjectClass: container\ncn: system\n\ndn: cn=users,cn=system," + odd +
        "\nobjectClass: container\ncn: users\n\ndn: cn=kv\\,admin,cn=users,cn=system," + odd +
        "\nobjectClass: user\ncn: kv,admin\nsn: admin\nuserPassword: " + adtest::kBindPassword + "\n\n" +
        "dn: cn=users," + odd + "\nobjectClass: container\ncn: users\n\ndn: cn=alice,cn=users," + odd +
        "\nobjectClass: BEXA-User\nobjectClass: kvSimADUser\nobjectCategory: BEXA-User\ncn: alice\n"
        "bexaUserID: alice\nbexaRegistryUID: cn=alice,ou=people,dc=corp,dc=test\nbexaAuthnDataValid: TRUE\n"
        "bexaFailedLogins: 7\n\n";
    ASSERT_TRUE(dc1_->add(bind + entries)) << dc1_->error();
    ASSERT_TRUE(dc2_->add(bind + entries)) << dc2_->error();
    // start() cannot be used because it writes another bind-id. The comma stands unescaped in the
    // file, and the bind works only if the adapter escapes it when it builds the DN.
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kv,admin@corp.test\nbind-pwd = "
                         << adtest::kBindPassword << "\nprimary-domain = corp.test|127.0.0.2|127.0.0.3\n"
                         << "max-connections-per-ad-domain = 2\n";
    ::chmod(path_.c_str(), 0600);

    ASSERT_EQ(rspi_initialize(&handle_, path_.c_str(), nullptr, nullptr), 0u) << "bound as cn=kv\\,admin";
    adldap::AdUser plain;
    plain.user_id = "alice";
    ASSERT_EQ(adldap::rspi_get_user(handle_, plain), 0u);
    EXPECT_EQ(plain.failed_logins, 2) << "the default domain's entry";
    // The handle is passed by value, so the pointer has to be set to null by hand; otherwise
    // TearDown would end the same handle twice.
    rspi_terminate(handle_);
    handle_ = nullptr;

    ASSERT_EQ(rspi_create_domain_handle(&handle_, path_.c_str(), "east,west", nullptr), 0u);
    char* name = nullptr;
    ASSERT_EQ(rspi_get_domain_name(handle_, &name), 0u);
    EXPECT_STREQ(name, "east,west");
    free(name);
    adldap::AdUser inOdd;
    inOdd.user_id = "alice";
    ASSERT_EQ(adldap::rspi_get_user(handle_, inOdd), 0u);
    EXPECT_EQ(inOdd.failed_logins, 7) << "the entry below cn=east\\,west";
    rspi_terminate(handle_);
    handle_ = nullptr;

    // A name holding a DN's own escape is taken as it is written: it does
    // not reach the entries of "east,west".
    EXPECT_NE(rspi_create_domain_handle(&handle_, path_.c_str(), "east\\,west", nullptr), 0u);
    EXPECT_EQ(handle_, nullptr);
}

}  // namespace
