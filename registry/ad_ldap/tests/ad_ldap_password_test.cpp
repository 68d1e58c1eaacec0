// Password changes through the directory's unicodePwd over TLS: the user's
// change (old value deleted, new added) and an administrator's reset, the
// domain's policy refusing either (a constraint on the value's size stands
// for it), the account state written to the suite's entry, and fields
// that cannot be modified.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_user.h"

namespace {

using adldap::AdUser;

class AdPasswords : public adtest::AdDirectory {
protected:
    // New passwords of more than 18 characters break the domain's policy.
    void customize(kvtest::SlapdOptions& o) override {
        o.modules = {"constraint"};
        o.databaseExtra += "overlay constraint\nconstraint_attribute unicodePwd size 40\n";
    }
    unsigned long startTls() {
        return start(std::string(adtest::kTwoHosts) + "usessl = yes\nssl-keyfile = " + dc1_->caFile() +
                     "\nssl-keyfile-pwd = unused\nchange-pwd-using-ldap-api = yes\n");
    }
    std::string stored(const std::string& dn, const std::string& attribute) {
        const std::string out = dc1_->search(dn, "(objectClass=*)", {attribute});
        const size_t at = out.find(attribute + ":");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
};

TEST_F(AdPasswords, ChangesResetsAndThePolicysRefusals) {
    const std::string alice = "cn=alice,ou=people,dc=corp,dc=test";
    ASSERT_TRUE(dc1_->modify("dn: " + alice + "\nchangetype: modify\nreplace: unicodePwd\n" +
                             kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd("Old-Pw-1"))))
        << dc1_->error();
    ASSERT_EQ(startTls(), 0u);
    const std::string kvAlice = "cn=alice,cn=users,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

    AdUser u;
    u.user_id = "alice";
    const std::string oldPw = "Old-Pw-1";
    EXPECT_EQ(adldap::rspi_change_authndata(handle_, u, &oldPw, "New-Pw-2"), 0u);
    EXPECT_EQ(stored(alice, "unicodePwd"), kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd("New-Pw-2"))
                                               .substr(0, kvtest::Slapd::ldifLine("unicodePwd",
                                                                                  adldap::ui_unicode_pwd("New-Pw-2"))
                                                              .size() - 1));
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 0");
    EXPECT_NE(stored(kvAlice, "bexaPwdLastChanged"), "");

    const std::string current = "New-Pw-2";
    const struct {
        const std::string* old;
        const char* next;
        unsigned long status;
    } cases[] = {
        {&current, "a-password-far-too-long-for-it", 63},  // the user's change refused by the policy
        {nullptr, "a-password-far-too-long-for-it", 70},   // an administrator's reset refused
        {&oldPw, "Other-3", 16},                           // the old value is not the current one
        {nullptr, "Reset-4", 0},
    };
    for (const auto& c : cases) {
        AdUser v;
        v.user_id = "alice";
        v.failed_logins = 3;
        EXPECT_EQ(adldap::rspi_change_authndata(handle_, v, c.old, c.next), c.status) << c.next;
    }
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 3") << "a reset keeps the caller's count";
    AdUser nobody;
    nobody.user_id = "nobody";
    EXPECT_EQ(adldap::rspi_change_authndata(handle_, nobody, nullptr, "x"), 11u);

    AdUser state;
    state.user_id = "alice";
    state.last_failed_login = 1700000000;
    state.pwd_last_changed = 1600000000;
    EXPECT_EQ(adldap::rspi_modify_user(handle_, state), 0u);
    EXPECT_EQ(stored(kvAlice, "bexaLastFailedLogin"), "bexaLastFailedLogin: 1700000000");
    EXPECT_EQ(stored(kvAlice, "bexaPwdLastChanged"), "bexaPwdLastChanged: 1600000000");
    AdUser fixed;
    fixed.user_id = "alice";
    fixed.description = "new";
    fixed.failed_logins = 9;
    EXPECT_EQ(adldap::rspi_modify_user(handle_, fixed), 30u);
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 3") << "nothing written";
}

TEST(AdUnicodePwd, QuotedLittleEndianUnits) {
    EXPECT_EQ(adldap::ui_unicode_pwd("ab"), std::string("\"\0a\0b\0\"\0", 8));
    EXPECT_EQ(adldap::ui_unicode_pwd("\xc3\xa9"), std::string("\"\0\xe9\0\"\0", 6));
    EXPECT_EQ(adldap::ui_unicode_pwd("\xf0\x9f\x98\x80"), std::string("\"\0\x3d\xd8\x00\xde\"\0", 8));
}

}  // namespace
