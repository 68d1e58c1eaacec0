// libxeaimod through the framework: the external application's user and
// attributes, identities of both registry kinds.
#include "kvtest/authn_store.h"

namespace {

class Xeaimod : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1", {"--dn", "cn=carol,o=example"});
    }
    void load(const char* registryType) {
        ASSERT_EQ(policyctl({"registry", "--type", registryType}), 0);
        start();
        // A copy of its own: the module reads the registry type once per load.
        ASSERT_EQ(kvtest::initTable({{"ext-auth-interface", kvtest::moduleCopy(KV_MODULE_PATH, dir_)}}), 0u);
    }
    kvtest::LoginResult eai(const char* user, std::vector<ytauthn_pair_t> pairs) {
        ytauthn_eai_info_t record{const_cast<char*>(user), pairs.size(), pairs.data()};
        return kvtest::login("ext-auth-interface", &record, {"dept", "num_attrs_", "room"});
    }
};

TEST_F(Xeaimod, AttributesOfTheApplicationReachTheCredential) {
    load("local");
    const auto out = eai("carol", {{const_cast<char*>("dept"), const_cast<char*>("web")}});
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.principal, "carol");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dept", "web"}, {"num_attrs_", "<none>"}, {"room", "<none>"}};
    EXPECT_EQ(out.wanted, expected);
    // Registry users are named by their user name under a registry.
    EXPECT_EQ(eai("cn=carol,o=example", {}).status, 0x132120d2u);
    EXPECT_EQ(eai(nullptr, {}).status, 0x132120c9u) << "no user name";

    unsigned long status = 0;
    ytauthn_change_domain_password("ext-auth-interface", "carol", "a", "b", nullptr, &status);
    EXPECT_EQ(status, 0x13212076u);
}

TEST_F(Xeaimod, StubRegistryIdentitiesAreOfTypeOne) {
    load("Stub");
    EXPECT_EQ(eai("cn=carol,o=example", {}).principal, "carol") << "a distinguished name is taken as one";
    EXPECT_EQ(eai("carol", {}).principal, "carol");
}

}  // namespace
