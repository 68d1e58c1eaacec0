// The policy objects of an instance made through the administration calls
// over a policy store made by policyctl: the default ACL made once (with the
// management entry only for Active Directory), kept when it exists, groups
// kept when they exist, removals that fail for a principal in no group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvweb/runtime_msg.h"
#include "webcfg/WebConfigIO.h"
#include "webcfg/WebConfigValues.h"
#include "webcfg/webcfg_kxazn.h"
#include "webcfg/webcfg_validate.h"
#include "webcfg_test_support.h"
#include "ytadmin.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::readFile;

// A store of its own for each test, named for the administration calls.
class Kxazn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webmsg_init("dvwebcfg_tests"); }
    // The order matters: the store is created, then named in the environment, and only then is the
    // context opened on it.
    void SetUp() override {
        char pattern[] = "/tmp/webcfg_kxazn_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        store_ = dir_ + "/policy";
        webcfg_test::writeFile(dir_ + "/admin.pw", "Adm1n-kxazn-pass\n", 0600);
        ASSERT_EQ(policy({"create", "--admin", "sec_warden", "--password-file", dir_ + "/admin.pw"}).status, 0);
        ::setenv("YTADMIN_POLICY_STORE", store_.c_str(), 1);
        ytadmin_response* response = nullptr;
        // The administration calls return 1 for success, the opposite of the validators, which
        // return 0.
        ASSERT_EQ(webcfg::openAdminContext("sec_warden", "Adm1n-kxazn-pass", "Default", &context_, &response), 1);
        // The response is released after a successful call as well.
        ytadmin_free(response);
    }
    void TearDown() override {
        // The context is closed while the store it was opened on still exists and is still named
        // in the environment.
        webcfg::closeAdminContext(context_);
        ::unsetenv("YTADMIN_POLICY_STORE");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    webcfg_test::Result policy(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{webcfg_test::Root::binary("platform/azn/policyctl/policyctl"), "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return webcfg_test::run(argv, {});
    }
    // Takes the shipped default ACL out of the store.
    void dropDefaultAcl() {
        // The ACL has its own stanza in one file and is named by attachments in the other, so both
        // are rewritten.
        for (const char* file : {"/acls.conf", "/objects.conf"}) {
            std::istringstream in(readFile(store_ + file));
            std::string out, line;
            bool skipping = false;
            while (std::getline(in, line)) {
                // Decided afresh at every stanza header: skipping starts at the ACL's own header
                // and ends at the next one, so the neighbouring stanzas are kept.
                if (!line.empty() && line[0] == '[') skipping = line == "[acl default-vortane]";
                // The second condition drops the lines that attach the ACL to an object, which
                // would otherwise name an ACL that is gone.
                if (skipping || line.find("= default-vortane") != std::string::npos) continue;
                out += line + "\n";
            }
            webcfg_test::writeFile(store_ + file, out, 0640);
        }
    }

    std::string dir_, store_;
    ytadmin_context* context_ = nullptr;
};

TEST_F(Kxazn, DefaultAclIsMadeOnceWithTheRegistrysEntries) {
    struct Row {
        const char* registry;
        bool managementEntry;
    };
    // The order of the rows matters: dropDefaultAcl leaves default-management alone, so an entry
    // added for Active Directory would still be there if the ldap row came second.
    for (const Row row : {Row{"ldap", false}, Row{"active_directory", true}}) {
        dropDefaultAcl();
        // Makes sure that the ACL is really gone; otherwise the call below would keep the old one
        // and prove nothing.
        ASSERT_THAT(policy({"acl", "show", "default-vortane"}).status, testing::Ne(0));
        ASSERT_EQ(webcfg::kxazn_create_acls(context_, "sec_warden", row.registry), 1) << row.registry;
        const std::string acl = policy({"acl", "show", "default-vortane"}).out;
        for (const char* entry : {"group yt-admin TcmdbvarxlsBR", "group vortane-servers Tgmdbrxls",
                                  "user sec_warden TcmdbBRvarxls", "any-other rTx", "unauthenticated T",
                                  "attached: /Vortane"})
            EXPECT_THAT(acl, HasSubstr(entry)) << row.registry;
        // The entry must be present for one registry and absent for the other, so a comparison of
        // two booleans covers both rows.
        EXPECT_EQ(policy({"acl", "show", "default-management"}).out.find("vortane-servers TW") != std::string::npos,
                  row.managementEntry)
            << row.registry;
    }
    // Existing: left as it is, another administrator's entry not added.
    ASSERT_EQ(policy({"user", "add", "other-admin"}).status, 0);
    // The other administrator is a real user of the store, so an entry for that name could have
    // been added; the unchanged text shows that it was not.
    const std::string before = policy({"acl", "show", "default-vortane"}).out;
    EXPECT_EQ(webcfg::kxazn_create_acls(context_, "other-admin", "ldap"), 1);
    EXPECT_EQ(policy({"acl", "show", "default-vortane"}).out, before);
}

TEST_F(Kxazn, GroupsObjectsAndRemovals) {
    // The store comes with this group, so it is removed first to have one that really has to be
    // created.
    ASSERT_EQ(policy({"group", "remove", "su-excluded"}).status, 0);
    const std::string admins = policy({"group", "show", "su-admins"}).out;
    // The different description would show up in the comparison below if an existing group were
    // rewritten.
    EXPECT_EQ(webcfg::kxazn_group_create(context_, "su-admins", "another text"), 1);
    EXPECT_EQ(policy({"group", "show", "su-admins"}).out, admins);
    EXPECT_EQ(webcfg::kxazn_group_create(context_, "su-excluded", webcfg::kSuExcludedDescription), 1);
    const std::string excluded = policy({"group", "show", "su-excluded"}).out;
    EXPECT_THAT(excluded, HasSubstr("dn: cn=su-excluded,cn=SecurityGroups,secAuthority=Default"));
    EXPECT_THAT(excluded, HasSubstr(webcfg::kSuExcludedDescription));

    EXPECT_EQ(webcfg::kxazn_create_object(context_, "/Vortane/h-web1"), 1);
    // Made once; asked again, it exists: still success.
    EXPECT_EQ(webcfg::kxazn_create_object(context_, "/Vortane/h-web1"), 1);
    EXPECT_THAT(readFile(store_ + "/objects.conf"), HasSubstr("/Vortane/h-web1 = 5 Vortane Server Object"));

    // A principal in none of the three groups: every removal fails, the
    // unconfiguration still deletes the object.
    EXPECT_EQ(webcfg::kxazn_remove_from_groups(context_, "web1-vortaned/h"), 0);
    webcfg::WebConfigConsoleIO io;
    webcfg::WebConfigValues values;
    // Instance "web1" on host "h" leads to the object /Vortane/h-web1 made above and to the
    // principal web1-vortaned/h.
    values.instanceName = "web1";
    values.hostName = "h";
    EXPECT_EQ(webcfg::kxazn_unconfig(context_, io, values), 1);
    EXPECT_THAT(readFile(store_ + "/objects.conf"), Not(HasSubstr("/Vortane/h-web1")));
}

TEST_F(Kxazn, EditsNeedAnAdministrator) {
    webcfg_test::writeFile(dir_ + "/user.pw", "User-pass-5678\n", 0600);
    ASSERT_EQ(policy({"user", "add", "plain", "--password-file", dir_ + "/user.pw"}).status, 0);
    ytadmin_context* user = nullptr;
    ytadmin_response* response = nullptr;
    // An ordinary user can log in; it is the edit below that is refused, so a valid context does
    // not yet mean the right to change anything.
    ASSERT_EQ(webcfg::openAdminContext("plain", "User-pass-5678", "Default", &user, &response), 1);
    ytadmin_free(response);
    EXPECT_NE(webcfg::kxazn_create_object(user, "/Vortane/x"), 1);
    // The store is read directly, to show that the refused call left nothing behind.
    EXPECT_THAT(readFile(store_ + "/objects.conf"), Not(HasSubstr("/Vortane/x")));
    // Closed here because the next call is given the same variable for its result.
    webcfg::closeAdminContext(user);
    EXPECT_EQ(webcfg::openAdminContext("plain", "wrong", "Default", &user, &response), 0);
    // A failed login still hands back a response, which carries the reason. The ASSERT ends the
    // test before the message would be read from a null pointer.
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(ytadmin_response_getmessage(response, 0), "The administrator's login was refused.");
    ytadmin_free(response);
}

}  // namespace
