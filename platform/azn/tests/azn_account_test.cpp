// Account states, password rules and the registry settings edited with
// policyctl, and what the authorization runtime answers for them.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "azn_test_support.h"
#include "kv/kv_registry.h"

namespace {

using azntest::CtlRun;
using azntest::policyctl;
using azntest::TempDir;

// Runs policyctl against a store made anew for each test and checks the result three ways: by the
// command's exit code and text, by loading the registry from disk, and by asking the authorization
// runtime. SetUp leaves a store with the users admin and erin, so a test can begin with erin's
// account. Commands go through ctl, or through must where a failure should be reported at once.
// erin() reads the files again on each call, so it shows what was really written. Only a test that
// calls start() has a runtime, and that runtime works on the same store as the commands.
class PolicyctlAccount : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the first must(), because ctl() puts this path into every command
        // line.
        store_ = dir_.file("policy");
        dir_.write("pw", "Secret-1\n");
        must({"create", "--admin", "admin", "--password-file", dir_.file("pw")});
        must({"user", "add", "erin", "--password-file", dir_.file("pw")});
    }
    // Also runs after tests that never called start(). The status is dropped because a shutdown
    // with no runtime up only reports an error.
    void TearDown() override { azn_shutdown(); }
    CtlRun ctl(std::vector<std::string> args) {
        // The store option goes in front of the command, so {"account", "erin"} becomes --store
        // PATH account erin. The list is a copy of the caller's, which stays as it was.
        args.insert(args.begin(), {"--store", store_});
        return policyctl(args, dir_.path());
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next line. The list must not be empty, since args[0] names the command in the message.
    void must(const std::vector<std::string>& args) {
        CtlRun run = ctl(args);
        ASSERT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    }
    kvreg::User erin() {
        kvreg::Registry registry;
        kvreg::LoadError error;
        EXPECT_TRUE(registry.load(store_, error)) << error.text();
        const kvreg::User* user = registry.findUser("erin");
        // The user is returned by value because the pointer leads into the local registry, which
        // ends with this call. A missing erin gives a default User, so the caller's expectations
        // fail without a null pointer being followed.
        return user != nullptr ? *user : kvreg::User{};
    }
    void start() {
        // db-file is the very directory policyctl edits, so a password changed through the runtime
        // can be read back with erin().
        dir_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + store_ + "\n");
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, dir_.file("azn.conf").c_str());
        ASSERT_EQ(azn_initialize(init, nullptr), 0u);
        azn_attrlist_delete(&init);
    }
    TempDir dir_;
    std::string store_;
};

TEST_F(PolicyctlAccount, EditsAndShowsTheAccount) {
    must({"account", "erin", "--disable", "--inactivate", "--expires", "2031-01-02", "--password-expires",
          "2030-12-01T10:00:00Z", "--password-warning", "7d", "--tod", "mon-fri:0800-1800:utc", "--attribute",
          "mail=erin@example.com", "--cert-subject", "cn=Erin,o=CA"});
    kvreg::User user = erin();
    EXPECT_FALSE(user.accountValid);
    EXPECT_TRUE(user.inactivated);
    // A date without a time means midnight UTC at the start of that day.
    EXPECT_EQ(kvreg::formatTimestamp(user.accountExpires), "2031-01-02T00:00:00Z");
    EXPECT_EQ(kvreg::formatTimestamp(user.passwordExpires), "2030-12-01T10:00:00Z");
    // Durations are kept in seconds: 7d becomes 7 * 86400 = 604800.
    EXPECT_EQ(user.passwordWarning, 7 * 86400);
    ASSERT_TRUE(user.tod.has_value());
    EXPECT_EQ(user.tod->text, "mon-fri:0800-1800:utc");
    CtlRun show = ctl({"account", "erin"});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_NE(show.out.find("state = disabled"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("attribute mail = erin@example.com"), std::string::npos) << show.out;

    // Undoes the settings above in one command: "never" is stored as the time 0, and "any" leaves
    // the optional time-of-day rule without a value. The user has to be read again afterwards,
    // since the earlier one is a copy from before the edit.
    must({"account", "erin", "--enable", "--activate", "--expires", "never", "--tod", "any", "--clear-attributes"});
    user = erin();
    EXPECT_TRUE(user.accountValid);
    EXPECT_FALSE(user.inactivated);
    EXPECT_EQ(user.accountExpires, 0);
    EXPECT_FALSE(user.tod.has_value());
    EXPECT_TRUE(user.attributes.empty());

    must({"password-policy", "--min-length", "9", "--spaces", "no", "--max-age", "90d"});
    must({"registry", "--type", "Stub", "--adapter", "no"});
    // Without options the command prints the settings, with durations in seconds: 90d is 90 *
    // 86400 = 7776000.
    EXPECT_NE(ctl({"password-policy"}).out.find("max-age = 7776000"), std::string::npos);
    EXPECT_NE(ctl({"registry"}).out.find("type = Stub"), std::string::npos);
    // The adapter library the framework loads, and its own file; kept over
    // later changes of other settings, cleared by an empty value.
    must({"registry", "--adapter", "yes", "--adapter-library", "/opt/lib/libcertmapper.so", "--adapter-config",
          "/opt/etc/activedir_ldap.conf"});
    must({"registry", "--type", "active_directory_ldap"});
    std::string shown = ctl({"registry"}).out;
    EXPECT_NE(shown.find("adapter-library = /opt/lib/libcertmapper.so"), std::string::npos) << shown;
    EXPECT_NE(shown.find("adapter-config = /opt/etc/activedir_ldap.conf"), std::string::npos) << shown;
    must({"registry", "--adapter-library", ""});
    shown = ctl({"registry"}).out;
    // Looks for the setting's name and not its path, so a line left behind with an empty value
    // would fail too.
    EXPECT_EQ(shown.find("adapter-library"), std::string::npos) << shown;
}

TEST_F(PolicyctlAccount, RefusesWhatItCannotRead) {
    // Each message is only a piece of the expected error text, which may say more around it.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"account", "erin", "--expires", "soon"}, "--expires takes"},
        {{"account", "erin", "--password-warning", "a week"}, "--password-warning takes"},
        {{"account", "erin", "--tod", "weekdays"}, "--tod:"},
        {{"account", "erin", "--attribute", "novalue"}, "NAME=VALUE"},
        {{"account", "erin", "--colour", "red"}, "unknown option"},
        {{"account", "erin", "--expires"}, "needs a value"},
        {{"account", "nobody", "--disable"}, "unknown user 'nobody'"},
        {{"account"}, "needs 1 argument"},
        {{"password-policy", "--min-length", "many"}, "--min-length takes"},
        {{"password-policy", "--spaces", "maybe"}, "--spaces takes yes or no"},
        {{"registry", "--type", "two words"}, "--type takes"},
        {{"registry", "--adapter-library", "libcertmapper.so"}, "--adapter-library takes an absolute path"},
    };
    // The cases share one store, so a command that was wrongly accepted could change what the
    // later ones find.
    for (const auto& c : cases) {
        CtlRun run = ctl(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A value in the store policyctl cannot read is refused with its file and line.
    dir_.write("policy/registry.conf", "[password-policy]\nmin-length = 8\nmax-age = forever\n");
    // The command itself is valid, so the refusal can only come from the file just written. Its
    // third line holds max-age = forever, hence the ":3" expected below.
    CtlRun run = ctl({"account", "erin", "--disable"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("registry.conf:3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("max-age"), std::string::npos) << run.err;
}

TEST_F(PolicyctlAccount, RuntimeAppliesRulesAndExpiryOnChange) {
    // Written before the runtime starts. The limits are chosen against the passwords below:
    // "short-1" has 7 characters, "long-enough-1" has 13.
    must({"password-policy", "--min-length", "10", "--max-age", "1d"});
    start();
    // "Secret-1" has 8 characters and so is also below the minimum of 10, yet the expected answer
    // is reuse: comparing with the old password comes before the length rule.
    const std::pair<const char*, unsigned> cases[] = {{"short-1", AZN_MINOR_PASSWORD_TOO_SHORT},
                                                       {"Secret-1", AZN_MINOR_PASSWORD_REUSED}};
    for (const auto& [fresh, minor] : cases)
        EXPECT_EQ(azn_error_minor(azn_util_password_policy_check("erin", "Secret-1", fresh)), minor) << fresh;
    EXPECT_EQ(azn_util_password_policy_check("erin", "Secret-1", "long-enough-1"), 0u);
    // Without the old password only the rules on the new one apply.
    EXPECT_EQ(azn_error_minor(azn_util_password_change("erin", "short-1")), AZN_MINOR_PASSWORD_TOO_SHORT);
    // The change's second lies between these two readings of the clock
    // (time() reads the coarse clock, a tick behind the precise one at
    // most: the later reading is a precise one).
    const std::time_t changing = std::time(nullptr);
    ASSERT_EQ(azn_util_password_change("erin", "long-enough-1"), 0u);
    const std::time_t changed = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Read from disk, so this also shows that the runtime wrote the change and its new expiry into
    // the store.
    const std::time_t expires = erin().passwordExpires;
    // The maximum age of 1d adds 86400 seconds to the second of the change. With readings of 1000
    // and 1001 around it, the expiry must be 87400 or 87401.
    EXPECT_GE(expires, changing + 86400);
    EXPECT_LE(expires, changed + 86400);
}

}  // namespace
