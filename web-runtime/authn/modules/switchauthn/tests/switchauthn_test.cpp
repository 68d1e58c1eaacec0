// libswitchauthn through the framework: the user switched to, with the
// level argument, under both registry kinds.
#include "kvtest/authn_store.h"

namespace {

class Switchauthn : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1", {"--dn", "cn=carol,o=example"});
    }
    void load(const char* registryType, const std::string& arguments) {
        ASSERT_EQ(policyctl({"registry", "--type", registryType}), 0);
        start();
        ASSERT_EQ(kvtest::initTable({{"su-password", std::string(KV_MODULE_PATH) + arguments},
                                     {"su-certificate", std::string(KV_MODULE_PATH) + arguments}}),
                  0u);
    }
    static kvtest::LoginResult su(const char* mechanism, const char* user, const char* method) {
        ytauthn_su_info_t record{const_cast<char*>(user), const_cast<char*>(method), const_cast<char*>("sec_warden"), 0};
        return kvtest::login(mechanism, &record, {"AUTHENTICATION_LEVEL", azn_cred_authnmech_info});
    }
};

TEST_F(Switchauthn, LevelArgumentMarksTheCredential) {
    load("local", " & -l 2");
    const auto out = su("su-password", "carol", "password");
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.principal, "carol");
    const std::vector<std::pair<std::string, std::string>> expected = {{"AUTHENTICATION_LEVEL", "2"},
                                                                       {azn_cred_authnmech_info, "<none>"}};
    EXPECT_EQ(out.wanted, expected) << "a registry other than the stub adds no mechanism information";
    EXPECT_EQ(su("su-password", "nobody", "password").status, 0x132120d2u);
}

TEST_F(Switchauthn, BadArgumentsRefuseEveryLogin) {
    for (const char* arguments : {" & -l", " & -l 2a", " & -x"}) {
        SCOPED_TRACE(arguments);
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        load("local", arguments);
        EXPECT_EQ(su("su-password", "carol", "password").status, 0x1321206eu);
    }
}

TEST_F(Switchauthn, StubRegistryAsksForTheDistinguishedName) {
    load("Stub", "");
    const auto out = su("su-certificate", "carol", "certificate");
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.principal, "carol");
    EXPECT_EQ(out.wanted[1].second, "SU Authentication");
    EXPECT_EQ(su("su-password", "nobody", "password").status, 0x132120cau) << "the registry knows no such user";
}

}  // namespace
