// The built-in "password" mechanism and password changes over a store made
// with policyctl.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "authn_test_support.h"
#include "kv/kv_base.h"
#include "kv/kv_registry.h"
#include "authntest_module.h"
#include "ias_msgs.h"

namespace {

using kvtest::attribute;

// Runs password logins and changes against a store with two users. SetUp() leaves the service
// stopped, so that a test can edit the store first and then call start(); edits made after that
// need reload(). login() hands out the credential with the status, loginStatus() drops the
// credential, and change() replaces a password. Both login helpers take the early-notice setting,
// which decides how a lock-out is reported.
class Password : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1");
        addUser("bob", "bob-pw-1");
    }

    // One login; the credential (0 when none) and the status.
    std::pair<azn_creds_h_t, unsigned long> login(const char* user, const char* password, bool early = true) {
        // The record's fields are not const, hence the casts. Either pointer may be null, which
        // the failure test uses.
        ytauthn_passwd_info_t record{const_cast<char*>(user), const_cast<char*>(password)};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.qop = "privacy";
        info.browser_info = "TestAgent/1.0";
        info.early_lockout_notice = early ? 1 : 0;
        azn_creds_h_t creds = 0;
        unsigned long status = 1;
        // Starts at 1 so that the check below proves the call cleared it; this is verified on
        // every login made here.
        int flag = 1;
        ytauthn_authenticate3("password", &info, &creds, nullptr, &status, &flag);
        EXPECT_EQ(flag, 0);
        // The caller owns the credential and has to delete it if it is not 0, whatever the status
        // says.
        return {creds, status};
    }
    unsigned long loginStatus(const char* user, const char* password, bool early = true) {
        auto [creds, status] = login(user, password, early);
        // Decided by the handle and not by the status, because an expired password gives an error
        // together with a credential.
        if (creds != 0) azn_creds_delete(&creds);
        return status;
    }
    unsigned long change(const char* user, const char* old, const char* fresh) {
        unsigned long status = 1;
        ytauthn_change_domain_password("password", user, old, fresh, "Default", &status);
        return status;
    }
};

TEST_F(Password, CredentialCarriesTheLogin) {
    start();
    ASSERT_EQ(kvtest::initTable({}), 0u);
    const unsigned char address[4] = {10, 1, 2, 3};
    ytauthn_passwd_info_t record{const_cast<char*>("alice"), const_cast<char*>("alice-pw-1")};
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    info.qop = "privacy";
    info.browser_info = "TestAgent/1.0";
    // The same address in four forms: the number in network byte order, the family, the text and
    // the raw bytes. The credential's address attributes are checked against them below.
    info.ipaddr = htonl(0x0a010203);
    info.ip_family = AF_INET;
    info.ip_text = "10.1.2.3";
    info.ip_bytes = address;
    azn_creds_h_t creds = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("password", &info, &creds, nullptr, &status, nullptr);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(creds, 0u);
    EXPECT_EQ(attribute(creds, azn_cred_principal_name), "alice");
    EXPECT_EQ(attribute(creds, azn_cred_auth_method), "password");
    EXPECT_EQ(attribute(creds, "AUTHENTICATION_LEVEL"), "1") << "the position of password in the levels";
    EXPECT_EQ(attribute(creds, azn_cred_qop_info), "privacy");
    EXPECT_EQ(attribute(creds, azn_cred_browser_info), "TestAgent/1.0");
    EXPECT_EQ(attribute(creds, azn_cred_network_address_str), "10.1.2.3");
    EXPECT_EQ(attribute(creds, azn_cred_ip_family), azn_cred_ip_family_af_inet);
    // Both attributes describe 10.1.2.3. In memory the bytes are 0a 01 02 03; read as a number on
    // a little-endian machine they give 0x0302010a, while the binary form keeps the network order,
    // 0x0a010203.
    EXPECT_EQ(attribute(creds, azn_cred_ip_address), "0x0302010a");
    EXPECT_EQ(attribute(creds, azn_cred_network_address_bin), "0x0a010203");
    EXPECT_EQ(attribute(creds, azn_reg_password_expire_time), "<none>") << "no expiry, no warning";
    azn_creds_delete(&creds);

    unsigned long major = 1, minor = 1;
    // The info still points to alice's name and password, yet the credential must be the
    // unauthenticated one: this mechanism does not look at them. This older entry point returns
    // two status values, so both start at 1.
    ytauthn_authenticate2("unauthenticated", &info, &creds, &major, &minor);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(attribute(creds, azn_cred_principal_name), "unauthenticated");
    azn_creds_delete(&creds);
}

TEST_F(Password, FailuresLookAlikeWhateverWasWrong) {
    start();
    // No store call for an empty password, and none of these counts toward
    // a lock-out of alice but the wrong password.
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"alice", "wrong"}, {"nobody", "alice-pw-1"}, {"alice", ""}, {"alice", nullptr}, {"", "x"}};
    for (const auto& c : cases) EXPECT_EQ(loginStatus(c.user, c.password), QNFIA0200E) << (c.user) << "/" << (c.password ? c.password : "(null)");
    // Three of the rows name alice, and three counted failures lock an account. Had the empty and
    // the null password counted along with "wrong", this login would be refused.
    EXPECT_EQ(loginStatus("alice", "alice-pw-1"), 0u);
}

TEST_F(Password, AccountStatesRefuseTheRightPasswordOnly) {
    start();
    // An expired password is the one state that still yields a credential. The "-1s" values put
    // the end one second into the past, and the time-of-day window leaves open just the first
    // minute of Sunday in UTC, so a login at another time is refused.
    const struct {
        std::vector<std::string> edit;
        unsigned long status;
        bool credential;
    } cases[] = {
        {{"--disable"}, QNFIA0208E, false},
        {{"--inactivate"}, QNFIA0241E, false},
        {{"--expires", "-1s"}, QNFIA0205E, false},
        {{"--password-expires", "-1s"}, QNFIA0204E, true},
        {{"--tod", "sun:0000-0001:utc"}, QNFIA0206E, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"account", "bob"};
        args.insert(args.end(), c.edit.begin(), c.edit.end());
        ASSERT_EQ(policyctl(args), 0) << c.edit[0];
        reload();
        // A wrong password learns nothing of the state.
        EXPECT_EQ(loginStatus("bob", "wrong"), QNFIA0200E) << c.edit[0];
        // With the right password the state may show, so the status is now the row's own instead
        // of the general QNFIA0200E.
        auto [creds, status] = login("bob", "bob-pw-1");
        EXPECT_EQ(status, c.status) << c.edit[0];
        EXPECT_EQ(creds != 0, c.credential) << c.edit[0];
        if (creds != 0) {
            EXPECT_EQ(attribute(creds, azn_cred_principal_name), "bob");
            azn_creds_delete(&creds);
        }
        // Undoes all the edits at once, whichever the row made, so the next round starts from a
        // usable account. The login after the reload proves that nothing was left over.
        ASSERT_EQ(policyctl({"account", "bob", "--enable", "--activate", "--expires", "never", "--password-expires",
                             "never", "--tod", "any"}),
                  0);
        reload();
        EXPECT_EQ(loginStatus("bob", "bob-pw-1"), 0u) << c.edit[0];
    }
}

TEST_F(Password, WarningPeriodPutsTheExpiryOnTheCredential) {
    // The expiry is the first second of the year 2100 in UTC. A warning period of 36500 days
    // before it began in January 2000, so a present-day clock lies within the period and before
    // the expiry.
    ASSERT_EQ(policyctl({"account", "alice", "--password-expires", "@4102444800", "--password-warning", "36500d"}), 0);
    start();
    auto [creds, status] = login("alice", "alice-pw-1");
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(attribute(creds, azn_reg_password_expire_time), "4102444800");
    azn_creds_delete(&creds);
}

TEST_F(Password, LockOutWithEarlyNotice) {
    start();
    EXPECT_EQ(loginStatus("alice", "wrong"), QNFIA0200E);
    EXPECT_EQ(loginStatus("alice", "wrong"), QNFIA0200E);
    EXPECT_EQ(loginStatus("alice", "wrong"), QNFIA0306E) << "the third failure locks and says so";
    // The right password gets the same answer as the failure that locked the account.
    EXPECT_EQ(loginStatus("alice", "alice-pw-1"), QNFIA0306E);
    EXPECT_EQ(loginStatus("bob", "bob-pw-1"), 0u) << "only alice is locked";
}

// With the late notice the lock-out has two codes: one for the failure that caused it and another
// for attempts that find the account locked. The early notice uses a single code for both.
TEST_F(Password, LockOutWithLateNotice) {
    start();
    EXPECT_EQ(loginStatus("alice", "wrong", false), QNFIA0200E);
    EXPECT_EQ(loginStatus("alice", "wrong", false), QNFIA0200E);
    EXPECT_EQ(loginStatus("alice", "wrong", false), QNFIA0233E) << "this failure locked the account";
    EXPECT_EQ(loginStatus("alice", "alice-pw-1", false), QNFIA0234E) << "locked already";
    // change() has no notice setting to pass.
    EXPECT_EQ(change("alice", "alice-pw-1", "fresh-pw-2"), QNFIA0306E) << "a change reports the lock-out";
}

TEST_F(Password, ChangeChecksTheStoreRulesInTurn) {
    ASSERT_EQ(policyctl({"password-policy", "--min-length", "8", "--min-alpha", "2", "--min-other", "1",
                         "--max-repeated", "2", "--spaces", "no", "--max-age", "30d"}),
              0);
    start();
    // Each password breaks one rule and keeps the others, so the status shows which check spoke.
    // "ab1" has 3 characters of 8; "aaab1234" repeats "a" three times where two are allowed;
    // "1234567a" has one letter of two; "abcdefgh" has nothing but letters; "ab cd 123" has
    // spaces. The last one meets all the rules but is the password already in use.
    const struct {
        const char* fresh;
        unsigned long status;
    } cases[] = {
        {"ab1", QNFIA0301E},        {"aaab1234", QNFIA0303E}, {"1234567a", QNFIA0304E},
        {"abcdefgh", QNFIA0305E},   {"ab cd 123", QNFIA0302E}, {"alice-pw-1", QNFIA0300E},
    };
    for (const auto& c : cases) EXPECT_EQ(change("alice", "alice-pw-1", c.fresh), c.status) << c.fresh;
    // The new password would be accepted, so the refusal comes from the wrong old one.
    EXPECT_EQ(change("alice", "not-the-old-1", "abcdef-12"), QNFIA0200E);
    // The change's second lies between these two readings of the clock
    // (time() reads the coarse clock, a tick behind the precise one at
    // most: the later reading is a precise one).
    const std::time_t changing = std::time(nullptr);
    // The old password is still valid at this point, so the refused attempts above left it alone.
    ASSERT_EQ(change("alice", "alice-pw-1", "abcdef-12"), 0u);
    const std::time_t changed = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_EQ(loginStatus("alice", "alice-pw-1"), QNFIA0200E);
    auto [creds, status] = login("alice", "abcdef-12");
    EXPECT_EQ(status, 0u);
    if (creds != 0) azn_creds_delete(&creds);
    // The new password lives for the rules' maximum age.
    kvreg::Registry registry;
    // Reads the store afresh instead of asking the running service, so the check covers what the
    // change really wrote.
    kvreg::LoadError failure;
    ASSERT_TRUE(registry.load(store_, failure)) << failure.text();
    const std::time_t expires = registry.findUser("alice")->passwordExpires;
    // The store's expiry is the moment of the change plus 30 days, that is 2592000 seconds. That
    // moment is not known exactly, so it is held between the two clock readings.
    EXPECT_GE(expires, changing + 30 * 86400);
    EXPECT_LE(expires, changed + 30 * 86400);

    // An empty old password counts as a wrong one, a null one as a missing argument, and the codes
    // differ accordingly.
    EXPECT_EQ(change("alice", "", "abcdef-13"), QNFIA0200E);
    EXPECT_EQ(change("alice", nullptr, "abcdef-13"), QNFIA0201E);
    unsigned long st = 0;
    ytauthn_change_domain_password("no-such-mechanism", "alice", "a", "b", nullptr, &st);
    EXPECT_EQ(st, QNFIA0118E);
}

TEST_F(Password, AnExpiredPasswordMayStillBeChanged) {
    ASSERT_EQ(policyctl({"account", "bob", "--password-expires", "-1d"}), 0);
    start();
    EXPECT_EQ(loginStatus("bob", "bob-pw-1"), QNFIA0204E);
    // The old password still proves who asks although it no longer logs in, so the user can get
    // out of this state without help.
    EXPECT_EQ(change("bob", "bob-pw-1", "bob-pw-2"), 0u);
    EXPECT_EQ(loginStatus("bob", "bob-pw-2"), 0u) << "no maximum age: the new password does not expire";
}

TEST_F(Password, StrengthModuleRunsAfterTheStoreRules) {
    // The minimum of 4 sorts the passwords below: "abc" fails in the store, while "weak" just
    // passes and gets as far as the module.
    ASSERT_EQ(policyctl({"password-policy", "--min-length", "4"}), 0);
    start();
    ASSERT_EQ(kvtest::initTable({{"password-strength", authntest::modulePath("authntest_module")}}), 0u);
    // Points into the loaded module, so the path must be the one given to initTable(): the same
    // file yields the same instance, and the counter is the one that the framework's calls
    // advance.
    auto* seen = kvtest::moduleSymbol<authntest_change_t>(authntest::modulePath("authntest_module"), "authntest_last_change");
    ASSERT_NE(seen, nullptr);
    // The counter belongs to the module and may carry over from earlier use in this process, so
    // the checks compare with this value and not with 0.
    const int before = seen->calls;
    EXPECT_EQ(change("alice", "alice-pw-1", "abc"), QNFIA0301E);
    EXPECT_EQ(seen->calls, before) << "refused by the store's rules first";
    EXPECT_EQ(change("alice", "alice-pw-1", "weak"), QNFIA0300E);
    EXPECT_EQ(seen->calls, before + 1);
    EXPECT_STREQ(seen->user, "alice");
    EXPECT_STREQ(seen->old_password, "alice-pw-1");
    EXPECT_STREQ(seen->new_password, "weak");
    EXPECT_STREQ(seen->mechanism, "password-strength");
    // The module runs before anything is stored, so its refusal must leave the old password in
    // force.
    EXPECT_EQ(loginStatus("alice", "alice-pw-1"), 0u) << "the refused change changed nothing";
    EXPECT_EQ(change("alice", "alice-pw-1", "strong-enough"), 0u);
}

}  // namespace

namespace {

// The extended-credential tags of the base configuration, read when the
// mechanism table is loaded.
void writeTags(const std::string& text) {
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    ASSERT_NE(path, nullptr);
    // Cuts off the file name at the last slash. The directory has to be made first because opening
    // a stream does not create one.
    const std::string dir = std::string(path).substr(0, std::string(path).rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(path) << text;
}

TEST_F(Password, RegistryTagsComeFromTheAdapterWhenItIsEnabled) {
    // Written before the table is loaded, since a later change would not be seen. The left side
    // names the tag, the right side the user's attribute: "office = roomNumber" becomes
    // tagvalue_office.
    writeTags("[ldap-ext-cred-tags-41]\noffice = roomNumber\nphone = telephoneNumber\n");
    ASSERT_EQ(policyctl({"account", "alice", "--attribute", "roomNumber=12", "--attribute", "roomNumber=14"}), 0);
    start();
    ASSERT_EQ(kvtest::initTable({}), 0u);
    auto [creds, status] = login("alice", "alice-pw-1");
    ASSERT_EQ(status, 0u);
    // Both roomNumber values arrive, joined by "::". Alice has no telephoneNumber, and that tag is
    // still present, with the text NOT_FOUND as its value.
    EXPECT_EQ(attribute(creds, "tagvalue_office"), "12::14");
    EXPECT_EQ(attribute(creds, "tagvalue_phone"), "NOT_FOUND");
    azn_creds_delete(&creds);

    // With the adapter off the modules add the tags; the framework does not.
    ASSERT_EQ(policyctl({"registry", "--adapter", "no"}), 0);
    reload();
    // Assigns to the two names declared above; the first credential has been deleted by then, so
    // no handle is lost.
    std::tie(creds, status) = login("alice", "alice-pw-1");
    ASSERT_EQ(status, 0u);
    // Here the tag is missing altogether, unlike the phone tag above, which was there with a
    // placeholder text.
    EXPECT_EQ(attribute(creds, "tagvalue_office"), "<none>");
    azn_creds_delete(&creds);
}

}  // namespace
