// The adapter's administration side against the simulated domain and a
// real policy store whose registry is that directory: users created and
// group members added through the administration interface, passwords set
// there when the adapter does not change them over LDAP, the suite's entry
// of a user the directory deleted removed, the administration identity
// completed in multi-domain mode, and no password in any trace.
#include <sys/stat.h>

#include "ad_ldap_fixture.h"
#include "adldap/ad_ldap_admin.h"
#include "adldap/ad_ldap_user.h"
#include "kv/kv_registry.h"
#include "kv/kv_trace.h"
#include "kvtest/policy_store.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"
#include "ytadmin_user.h"

namespace {

using adldap::AdUser;

const std::string kKv = "cn=users,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";
const std::string kBindDn = "cn=kvadmin,cn=users,cn=system,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";
constexpr const char* kAdmin = "kvadmin@corp.test";

std::string adUser(const std::string& id, const std::string& suffix = "dc=corp,dc=test") {
    return "dn: cn=" + id + ",ou=people," + suffix + "\nobjectClass: user\ncn: " + id + "\nsn: " + id +
           "\nobjectCategory: person\nuserPassword: " + id + "-pw-1\n\n";
}
std::string kvEntry(const std::string& id, const std::string& uid) {
    return "dn: cn=" + id + "," + kKv + "\nobjectClass: BEXA-User\nobjectClass: kvSimADUser\nobjectCategory: BEXA-User\n"
           "cn: " + id + "\nbexaUserID: " + id + "\nbexaRegistryUID: " + uid + "\nbexaAuthnDataValid: TRUE\n\n";
}

void captureLine(const char*, const char*, int, int, const char* text, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}

class AdAdmin : public adtest::AdDirectory {
protected:
    // New passwords of more than 18 characters break the domain's policy.
    void customize(kvtest::SlapdOptions& o) override {
        o.modules = {"constraint"};
        o.databaseExtra += "overlay constraint\nconstraint_attribute unicodePwd size 40\n";
    }
    void SetUp() override {
        AdDirectory::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(store_.created());
        // The adapter's bind identity administers the suite in the store;
        // the store reaches the directory with the same identity.
        const std::string pw = store_.writeFile("kvadmin.pw", std::string(adtest::kBindPassword) + "\n");
        ASSERT_EQ(store_.ctl({"user", "add", kAdmin, "--password-file", pw}), 0);
        ASSERT_EQ(store_.ctl({"group", "member", "yt-admin", kAdmin}), 0);
        const std::string bindPw = store_.writeFile("bind.pw", std::string(adtest::kBindPassword) + "\n");
        ::chmod(bindPw.c_str(), 0600);
        ASSERT_EQ(store_.ctl({"registry", "--type", "active_directory_ldap", "--ldap-uri", "ldap://127.0.0.2",
                              "--ldap-bind-dn", kBindDn, "--ldap-bind-pwd-file", bindPw, "--ldap-suffix",
                              "dc=corp,dc=test"}),
                  0);
        ::setenv("YTADMIN_POLICY_STORE", store_.store().c_str(), 1);
    }
    void TearDown() override {
        AdDirectory::TearDown();
        ::unsetenv("YTADMIN_POLICY_STORE");
    }
    std::string stored(const std::string& dn, const std::string& attribute) {
        const std::string out = dc1_->search(dn, "(objectClass=*)", {attribute});
        const size_t at = out.find(attribute + ":");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    std::string unicodePwdLine(const std::string& password) {
        const std::string line = kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd(password));
        return line.substr(0, line.size() - 1);
    }
    const kvreg::User* storeUser(const std::string& name) {
        kvreg::LoadError error;
        registry_ = kvreg::Registry();
        if (!registry_.load(store_.store(), error)) ADD_FAILURE() << error.text();
        return registry_.findUser(name);
    }

    kvtest::PolicyStore store_;
    kvreg::Registry registry_;
};

TEST_F(AdAdmin, UsersAreCreatedAndJoinGroupsThroughTheAdministrationInterface) {
    const std::string bob = "cn=bob,ou=people,dc=corp,dc=test", alice = "cn=alice,ou=people,dc=corp,dc=test";
    const std::string staff = "cn=staff,ou=groups,dc=corp,dc=test";
    ASSERT_TRUE(dc1_->add(adUser("bob") + "dn: " + staff + "\nobjectClass: group\ncn: staff\n\n" +
                          "dn: cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test\nobjectClass: container\n"
                          "cn: groups\n\n" +
                          "dn: cn=staff,cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test\n"
                          "objectClass: BEXA-Group\nobjectClass: kvSimADGroup\nobjectCategory: BEXA-Group\ncn: staff\n"
                          "bexaGroupID: staff\nbexaRegistryGID: " + staff + "\n\n"))
        << dc1_->error();
    ASSERT_EQ(start(adtest::kTwoHosts), 0u);

    AdUser created;
    created.user_id = "bob";
    created.registry_uid = bob;
    const std::string password = "Bob-Pw-2";
    ASSERT_EQ(adldap::rspi_create_user(handle_, created, &password), 0u);
    AdUser read;
    read.user_id = "bob";
    ASSERT_EQ(adldap::rspi_get_user(handle_, read), 0u) << "the adapter finds the user it created";
    EXPECT_EQ(read.registry_uid, bob);
    EXPECT_EQ(read.account_valid, 1);
    EXPECT_EQ(read.authn_data_valid, 1);
    EXPECT_EQ(adldap::ui_uuid_valid(read.uuid_string), 1) << read.uuid_string;
    EXPECT_EQ(stored(bob, "unicodePwd"), unicodePwdLine(password)) << "the password reached the directory object";
    const kvreg::User* imported = storeUser("bob");
    ASSERT_NE(imported, nullptr) << "the user is imported into the store";
    EXPECT_EQ(imported->registryId, bob);
    EXPECT_TRUE(imported->passwordHash.empty());

    const struct {
        const char* id;
        const char* dn;
        bool withPassword;
        unsigned long status;
    } refusals[] = {
        {"bob", "cn=bob,ou=people,dc=corp,dc=test", true, YTADMIN_REASON_EXISTS},
        {"b*b", "cn=bob,ou=people,dc=corp,dc=test", true, 30},
        {"carl", "", true, 6},                                   // no directory object named
        {"carl", "cn=carl,ou=people,dc=corp,dc=test", false, 6},  // no password
        {"carl", "cn=carl,ou=people,dc=corp,dc=test", true, ENOENT},
    };
    for (const auto& c : refusals) {
        AdUser u;
        u.user_id = c.id;
        u.registry_uid = c.dn;
        EXPECT_EQ(adldap::rspi_create_user(handle_, u, c.withPassword ? &password : nullptr), c.status) << c.id;
    }
    EXPECT_EQ(dc1_->search(kKv, "(cn=carl)"), "") << "nothing is left of a refused creation";

    const struct {
        std::vector<std::string> groups, users;
        unsigned long status;
    } members[] = {
        {{"staff", "other"}, {"bob", "alice"}, 0},  // the first user joins the first group
        {{"staff"}, {"bob"}, YTADMIN_REASON_EXISTS},
        {{"staff"}, {"b*b"}, 30},
        {{"st*ff"}, {"bob"}, 31},
        {{"nogroup"}, {"bob"}, ENOENT},
        {{"staff"}, {"nobody"}, ENOENT},
    };
    for (const auto& c : members)
        EXPECT_EQ(adldap::rspi_add_group_member(handle_, c.groups, c.users), c.status) << c.groups[0] << " " << c.users[0];
    const std::string group = dc1_->search(staff, "(objectClass=*)", {"member"});
    EXPECT_NE(group.find("member: " + bob), std::string::npos) << group;
    EXPECT_EQ(group.find(alice), std::string::npos) << "only the first user was added";
}

TEST_F(AdAdmin, PasswordsGoThroughTheAdministrationInterfaceWithoutLdapChanges) {
    const std::string alice = "cn=alice,ou=people,dc=corp,dc=test", kvAlice = "cn=alice," + kKv;
    std::vector<std::string> lines;
    kv_trace_set_writer(captureLine, &lines);
    ASSERT_EQ(kv_trace_set_level_by_name("kv.cas.certmap", 9), 0u);
    ASSERT_EQ(start(adtest::kTwoHosts), 0u);  // change-pwd-using-ldap-api = no by default
    EXPECT_EQ(stored(kvAlice, "bexaPwdLastChanged"), "");

    const std::string right = "alice-pw-1", wrong = "Wrong-Old-Pw";
    const struct {
        const std::string* old;
        const char* next;
        unsigned long status;
        const char* stays;  // the password the directory object keeps
    } cases[] = {
        {&wrong, "Never-Set-1", 23, nullptr},                         // the old password is proven first
        {&right, "New-Pw-3", 0, "New-Pw-3"},                          // the user's own change
        {&right, "a-password-far-too-long-for-it", 63, "New-Pw-3"},   // refused by the policy
        {nullptr, "a-password-far-too-long-for-it", 63, "New-Pw-3"},  // an administrator's reset, too
        {nullptr, "Reset-Pw-4", 0, "Reset-Pw-4"},
    };
    for (const auto& c : cases) {
        AdUser u;
        u.user_id = "alice";
        EXPECT_EQ(adldap::rspi_change_authndata(handle_, u, c.old, c.next), c.status) << c.next;
        if (c.stays != nullptr) {
            EXPECT_EQ(stored(alice, "unicodePwd"), unicodePwdLine(c.stays)) << c.next;
        }
    }
    EXPECT_EQ(stored(alice, "unicodePwd").find(unicodePwdLine("Never-Set-1")), std::string::npos);
    EXPECT_NE(stored(kvAlice, "bexaPwdLastChanged"), "") << "the time of the change is recorded";
    AdUser nobody;
    nobody.user_id = "nobody";
    EXPECT_EQ(adldap::rspi_change_authndata(handle_, nobody, nullptr, "x-Pw-5"), 11u);
    AdUser modified;
    modified.user_id = "alice";
    modified.authn_data = "Modify-Pw-6";
    modified.failed_logins = 4;
    EXPECT_EQ(adldap::rspi_modify_user(handle_, modified), 0u);
    EXPECT_EQ(stored(alice, "unicodePwd"), unicodePwdLine("Modify-Pw-6")) << "a modification may reset the password";
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 4");

    kv_trace_set_level_by_name("kv.cas.certmap", 0);
    kv_trace_set_writer(nullptr, nullptr);
    EXPECT_GT(lines.size(), 5u) << "the adapter traced its work";
    for (const std::string& line : lines)
        for (const char* secret : {adtest::kBindPassword, "alice-pw-1", "Wrong-Old-Pw", "New-Pw-3", "Reset-Pw-4",
                                   "a-password-far-too-long-for-it", "Modify-Pw-6"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(AdAdmin, TheSuitesEntryOfAUserTheDirectoryDeletedIsRemoved) {
    const std::string gone = "cn=gone\\0ADEL:5f0c,cn=Deleted Objects,dc=corp,dc=test";
    ASSERT_TRUE(dc1_->add(kvEntry("gone", gone) + kvEntry("gone2", gone) + kvEntry("kept", gone))) << dc1_->error();
    ASSERT_EQ(store_.ctl({"user", "add", "gone", "--dn", gone}), 0);
    ASSERT_EQ(start(adtest::kTwoHosts), 0u);

    AdUser byId;
    byId.user_id = "gone";
    EXPECT_EQ(adldap::rspi_get_user(handle_, byId), 30u);
    EXPECT_EQ(dc1_->search(kKv, "(cn=gone)"), "") << "the suite's entry is removed";
    EXPECT_EQ(storeUser("gone"), nullptr) << "and so is the user's import into the store";
    AdUser authenticating;
    authenticating.user_id = "gone2";
    EXPECT_NE(adldap::rspi_authenticate_user(handle_, authenticating, "any-Pw-1"), 0u);
    EXPECT_EQ(dc1_->search(kKv, "(cn=gone2)"), "") << "an authentication removes it too";

    // Without a way to the administration interface the look-up still
    // finds no user; the entry stays for a later attempt.
    ::setenv("YTADMIN_POLICY_STORE", (dir_ + "/no-store").c_str(), 1);
    rspi_terminate(handle_);
    handle_ = nullptr;
    ASSERT_EQ(start(adtest::kTwoHosts), 0u);
    AdUser kept;
    kept.user_id = "kept";
    EXPECT_EQ(adldap::rspi_get_user(handle_, kept), 30u);
    EXPECT_NE(dc1_->search(kKv, "(cn=kept)"), "");
}

TEST_F(AdAdmin, MultiDomainAdministratorsNameTheirDomain) {
    // Both domains live in the directory the store names.
    const std::string east = "dc=east,dc=corp,dc=test", kv = "cn=Bexolin KV Domains," + east;
    ASSERT_TRUE(dc1_->add("dn: " + east + "\nobjectClass: dcObject\nobjectClass: organization\no: east\ndc: east\n\n" +
                          "dn: ou=people," + east + "\nobjectClass: organizationalUnit\nou: people\n\n" +
                          adUser("carol", east) + "dn: " + kv + "\nobjectClass: container\ncn: Bexolin KV Domains\n\n" +
                          "dn: cn=default," + kv + "\nobjectClass: container\ncn: default\n\ndn: cn=users,cn=default," +
                          kv + "\nobjectClass: container\ncn: users\n\n"))
        << dc1_->error();
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nmulti-domain = yes\n"
                            "primary-domain = corp.test|127.0.0.2\ndomain = east.corp.test|127.0.0.2\n"
                            "max-connections-per-ad-domain = 2\n";
    ::chmod(path_.c_str(), 0600);
    // The identity without its domain: the store knows it as kvadmin@corp.test.
    std::string id = "kvadmin", pw = adtest::kBindPassword;
    bexa_authndata adminPassword{0, static_cast<int32_t>(pw.size()), pw.data()};
    bexa_user admin{};
    admin.user_id = id.data();
    admin.authn_data = &adminPassword;
    ASSERT_EQ(rspi_initialize(&handle_, path_.c_str(), &admin, nullptr), 0u);

    AdUser carol;
    carol.user_id = "carol@east.corp.test";
    carol.registry_uid = "cn=carol,ou=people," + east;
    const std::string password = "Carol-Pw-2";
    ASSERT_EQ(adldap::rspi_create_user(handle_, carol, &password), 0u);
    EXPECT_NE(dc1_->search("cn=users,cn=default," + kv, "(cn=carol)"), "") << "the entry lies in carol's domain";
    AdUser read;
    read.user_id = "carol@east.corp.test";
    ASSERT_EQ(adldap::rspi_get_user(handle_, read), 0u);
    EXPECT_EQ(read.registry_uid, "cn=carol,ou=people," + east);
}

TEST(AdAdminContext, RefusesAHandleWithoutAnAdministrationIdentity) {
    EXPECT_EQ(adldap::ui_create_ytadmin_ctx(nullptr), 6u);
    adldap::RegistryHandle h;
    EXPECT_EQ(adldap::ui_create_ytadmin_ctx(&h), 6u);
    h.hasYtadminUser = true;
    h.admin = std::make_shared<adldap::AdminState>();
    EXPECT_EQ(adldap::ui_create_ytadmin_ctx(&h), 6u) << "identifier and password are required";
    EXPECT_EQ(adldap::ui_trace_ytadmin_error(nullptr), 0u);
    EXPECT_EQ(rspi_delete_user(nullptr, nullptr), 1u);
    EXPECT_EQ(rspi_enable_user(nullptr, nullptr), 1u);
    EXPECT_EQ(rspi_disable_user(nullptr, nullptr), 1u);
}

}  // namespace
