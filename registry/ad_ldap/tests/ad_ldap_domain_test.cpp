// The registry-server probe of both domains, and the domain handle's name.
#include "ad_ldap_fixture.h"

namespace {

using AdDomains = adtest::AdDirectory;

TEST_F(AdDomains, TheProbeAnswersForTheDomainsOfTheHandle) {
    ASSERT_EQ(start("multi-domain = yes\nprimary-domain = corp.test|127.0.0.2\ndomain = east.test|127.0.0.3\n"
                    "max-connections-per-ad-domain = 2\n"),
              0u);
    char* name = nullptr;
    ASSERT_EQ(rspi_get_domain_name(handle_, &name), 0u);
    EXPECT_STREQ(name, "default");
    free(name);
    const struct {
        const char* domain;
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

}  // namespace
