// Account and password states, password rules, the registry settings file
// and the registry adapter's calls over a real store directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kv/kv_account.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

namespace {

// Gives each user a fresh directory under /tmp and removes it with its contents when the object
// goes out of scope, so tests cannot see each other's stores.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name into its argument, which is why this is a local array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kvreg-acct-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the caller goes on to load it.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ + "/" + name) << text; }

private:
    std::string path_;
};

// Takes both a bare date and a full UTC timestamp. A text that does not parse is reported with its
// content, but the calling test carries on.
std::time_t at(const char* text) {
    std::time_t when = 0;
    EXPECT_TRUE(kvreg::parseTimestamp(text, when)) << text;
    return when;
}

// Most rows set off more than one condition at once, so the expected state shows which test wins:
// disabled, then inactivated, account expiry, login hours and last password expiry.
TEST(AccountStatus, StatesInTheOrderTheyAreTested) {
    // Wednesday noon UTC lies inside the office window and outside the night one, so picking a
    // window in a row picks whether the hours test passes.
    const std::time_t now = at("2030-06-05T12:00:00Z");  // a Wednesday
    kvreg::TimeOfDay office, night;
    std::string error;
    ASSERT_TRUE(kvreg::parseTimeOfDay("mon-fri:0800-1800:utc", office, error));
    ASSERT_TRUE(kvreg::parseTimeOfDay("any:2200-0600:utc", night, error));
    // The two account expiry rows fix the boundary: an account whose expiry equals now has already
    // expired, while one with a second left is usable. The row for login hours also carries a
    // password that expired in 2000, which shows that the hours are tested first.
    struct Case {
        const char* what;
        bool valid, inactivated;
        const char* accountExpires;
        const char* passwordExpires;
        const kvreg::TimeOfDay* tod;
        kvreg::AccountStatus expected;
    } cases[] = {
        {"nothing set", true, false, nullptr, nullptr, nullptr, kvreg::AccountStatus::usable},
        {"disabled before anything else", false, true, "2000-01-01", "2000-01-01", &night,
         kvreg::AccountStatus::disabled},
        {"inactivated", true, true, "2000-01-01", nullptr, nullptr, kvreg::AccountStatus::inactivated},
        {"account expired at this second", true, false, "2030-06-05T12:00:00Z", nullptr, nullptr,
         kvreg::AccountStatus::accountExpired},
        {"account expires a second later", true, false, "2030-06-05T12:00:01Z", nullptr, &office,
         kvreg::AccountStatus::usable},
        {"outside the login hours", true, false, nullptr, "2000-01-01", &night,
         kvreg::AccountStatus::outsideHours},
        {"password expired", true, false, nullptr, "2030-06-05", &office, kvreg::AccountStatus::passwordExpired},
    };
    // A null in the table leaves the field of a new User at its default, so the first row also
    // proves that the defaults impose no limit.
    for (const auto& c : cases) {
        kvreg::User user;
        user.accountValid = c.valid;
        user.inactivated = c.inactivated;
        if (c.accountExpires != nullptr) user.accountExpires = at(c.accountExpires);
        if (c.passwordExpires != nullptr) user.passwordExpires = at(c.passwordExpires);
        if (c.tod != nullptr) user.tod = *c.tod;
        EXPECT_EQ(kvreg::accountStatus(user, now), c.expected) << c.what;
    }
}

// Seven days before June 10 is June 3 at midnight. The period includes that second and excludes
// the second of expiry itself. The function returns the expiry time while a warning is due and 0
// otherwise.
TEST(AccountStatus, WarningPeriodEndsWhenThePasswordExpires) {
    kvreg::User user;
    user.passwordExpires = at("2030-06-10T00:00:00Z");
    user.passwordWarning = 7 * 86400;
    EXPECT_EQ(kvreg::passwordWarningExpiry(user, at("2030-06-02T23:59:59Z")), 0);
    EXPECT_EQ(kvreg::passwordWarningExpiry(user, at("2030-06-03T00:00:00Z")), user.passwordExpires);
    EXPECT_EQ(kvreg::passwordWarningExpiry(user, at("2030-06-09T23:59:59Z")), user.passwordExpires);
    EXPECT_EQ(kvreg::passwordWarningExpiry(user, at("2030-06-10T00:00:00Z")), 0) << "expired, not warned";
    // With no warning period set, nothing is reported even one day before the expiry.
    user.passwordWarning = 0;
    EXPECT_EQ(kvreg::passwordWarningExpiry(user, at("2030-06-09T00:00:00Z")), 0);
}

// Apart from the rows that pass, each password breaks a single rule and meets the others, so the
// violation reported cannot depend on the order in which the rules are checked.
TEST(PasswordRules, EachRuleRefusesOnItsOwn) {
    kvreg::PasswordRules rules;
    rules.minLength = 8;
    rules.minAlpha = 2;
    rules.minOther = 1;
    // Two equal characters in a row are still allowed: "aabbccdd1" passes, and the three a's of
    // "aaabcde1" do not.
    rules.maxRepeated = 2;
    rules.spaces = false;
    using V = kvreg::PasswordViolation;
    // Length counts characters, not bytes. The two accented letters take two bytes each, so the
    // shorter of those rows is 9 bytes long but only 7 characters, and a byte count would wrongly
    // let it through.
    const struct {
        const char* fresh;
        V expected;
    } cases[] = {
        {"abcdefg1", V::none},
        {"abcdef1", V::tooShort},
        {"\xc3\xa9\xc3\xa9x1234z", V::none},  // 8 characters in 10 bytes
        {"\xc3\xa9\xc3\xa9x123z", V::tooShort},
        {"aaabcde1", V::tooManyRepeated},
        {"aabbccdd1", V::none},
        {"1234567a", V::tooFewAlpha},
        {"abcdefgh", V::tooFewOther},
        {"abc defg1", V::spaces},
        {"old-password1", V::sameAsOld},
    };
    // The old password is the same for all rows; it equals the new one in the last row only, where
    // it meets the other rules and is refused for that reason alone.
    for (const auto& c : cases) EXPECT_EQ(kvreg::checkPassword(rules, "old-password1", c.fresh), c.expected) << c.fresh;
    // Default rules set no limits, so even a single character is accepted as long as it differs
    // from the old password.
    EXPECT_EQ(kvreg::checkPassword(kvreg::PasswordRules{}, "x", "y"), V::none) << "no rules";
}

TEST(RegistryTimes, TextFormsAreStrict) {
    std::time_t when = 0;
    ASSERT_TRUE(kvreg::parseTimestamp("2030-02-28T23:59:59Z", when));
    EXPECT_EQ(kvreg::formatTimestamp(when), "2030-02-28T23:59:59Z");
    // "@" introduces plain seconds since the epoch; 86400 is exactly one day, hence January 2.
    ASSERT_TRUE(kvreg::parseTimestamp("@86400", when));
    EXPECT_EQ(kvreg::formatTimestamp(when), "1970-01-02T00:00:00Z");
    // Near misses of the accepted forms: a day or month that does not exist, a one-digit month,
    // hour 24, a missing Z, a blank in place of the T, and "@" with no number or with trailing
    // text.
    for (const char* bad : {"", "2030-02-30", "2030-13-01", "2030-1-01", "2030-01-01T24:00:00Z", "2030-01-01T10:00:00",
                            "2030-01-01 10:00:00Z", "@", "@12x", "yesterday"})
        EXPECT_FALSE(kvreg::parseTimestamp(bad, when)) << bad;
    long seconds = 0;
    // A number without a unit means seconds. The units multiply it, as in 7d = 7 * 86400 = 604800.
    const std::pair<const char*, long> durations[] = {{"90", 90}, {"90s", 90}, {"30m", 1800}, {"12h", 43200},
                                                      {"7d", 604800}};
    for (const auto& [text, expected] : durations) {
        ASSERT_TRUE(kvreg::parseDuration(text, seconds)) << text;
        EXPECT_EQ(seconds, expected) << text;
    }
    // Signs, fractions, a unit without a number and the unknown unit w are refused, and so is a
    // thirteen-digit number, although a 64-bit long could hold it.
    for (const char* bad : {"", "d", "-5", "5w", "1.5h", "1234567890123"})
        EXPECT_FALSE(kvreg::parseDuration(bad, seconds)) << bad;
}

// Saves one registry and loads the directory into a second, so the values checked afterwards can
// only have come from the files.
TEST(Registry, AccountFieldsAndSettingsSurviveSaveAndLoad) {
    TempDir dir;
    kvreg::Registry registry;
    std::string error;
    kvreg::User dana;
    dana.name = "dana";
    dana.accountValid = false;
    dana.inactivated = true;
    dana.accountExpires = at("2031-01-01");
    dana.passwordExpires = at("2030-12-01T08:30:00Z");
    dana.passwordWarning = 86400;
    kvreg::TimeOfDay tod;
    ASSERT_TRUE(kvreg::parseTimeOfDay("mon,wed:0900-1700:utc", tod, error));
    dana.tod = tod;
    // The name mail appears twice on purpose: an attribute may have several values, and both must
    // come back.
    dana.attributes = {{"mail", "dana@example.com"}, {"mail", "d@example.com"}};
    dana.certSubjects = {"CN=Dana,O=Example"};
    ASSERT_TRUE(registry.addUser(dana, error)) << error;
    registry.settings().type = "Stub";
    registry.settings().adapterEnabled = false;
    registry.settings().rules.minLength = 9;
    registry.settings().rules.spaces = false;
    registry.settings().rules.maxAge = 3600;
    ASSERT_TRUE(registry.save(dir.path(), error)) << error;

    kvreg::Registry loaded;
    kvreg::LoadError failure;
    ASSERT_TRUE(loaded.load(dir.path(), failure)) << failure.text();
    // Later checks compare against this pointer, so they prove that each kind of name leads to the
    // same stored user and not just to an equal one.
    const kvreg::User* d = loaded.findUser("dana");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->accountValid);
    EXPECT_TRUE(d->inactivated);
    EXPECT_EQ(d->accountExpires, dana.accountExpires);
    EXPECT_EQ(d->passwordExpires, dana.passwordExpires);
    EXPECT_EQ(d->passwordWarning, 86400);
    ASSERT_TRUE(d->tod.has_value());
    EXPECT_EQ(d->tod->text, "mon,wed:0900-1700:utc");
    EXPECT_EQ(d->attributes, dana.attributes);
    EXPECT_EQ(loaded.settings().type, "Stub");
    EXPECT_FALSE(loaded.settings().adapterEnabled);
    EXPECT_EQ(loaded.settings().rules.minLength, 9u);
    EXPECT_FALSE(loaded.settings().rules.spaces);
    EXPECT_EQ(loaded.settings().rules.maxAge, 3600);
    // Users are found by name, by distinguished name and by certificate
    // subject, names of the last two without regard to case.
    EXPECT_EQ(loaded.findUserAnyName("dana"), d);
    // No registryId was set for dana, so cn= followed by her name serves as her distinguished
    // name. The next line finds her by the certificate subject instead.
    EXPECT_EQ(loaded.findUserAnyName("CN=DANA"), d);
    EXPECT_EQ(loaded.findUserAnyName("cn=dana,o=example"), d);
    EXPECT_EQ(loaded.findUserAnyName("cn=someone"), nullptr);
    EXPECT_EQ(loaded.findUserAnyName("DANA"), nullptr) << "a plain name is exact";
}

TEST(Registry, BadAccountAndPolicyValuesNameFileAndLine) {
    // Each row puts its fault in one file and leaves the other empty, so there is no doubt which
    // file the error should name. The message is compared as a fragment, which leaves the wording
    // around it free.
    const struct {
        const char* users;
        const char* settings;
        const char* file;
        unsigned line;
        const char* message;
    } cases[] = {
        {"[user a]\nuuid = 1\naccount-expires = soon\n", "", "users.conf", 3, "account-expires"},
        {"[user a]\nuuid = 1\npassword-expires = 2030-02-31\n", "", "users.conf", 3, "password-expires"},
        {"[user a]\nuuid = 1\npassword-warning = a week\n", "", "users.conf", 3, "password-warning"},
        {"[user a]\nuuid = 1\ntod = weekdays\n", "", "users.conf", 3, "time of day"},
        {"[user a]\nuuid = 1\naccount-inactivated = perhaps\n", "", "users.conf", 3, "account-inactivated"},
        {"[user a]\nuuid = 1\nattribute = novalue\n", "", "users.conf", 3, "name:value"},
        {"", "[password-policy]\nmin-length = 8\nmin-alpha = lots\n", "registry.conf", 3, "min-alpha"},
        {"", "[password-policy]\nmax-age = forever\n", "registry.conf", 2, "max-age"},
        {"", "[password-policy]\nspaces = sometimes\n", "registry.conf", 2, "spaces"},
        {"", "[password-policy]\nmin-lenght = 8\n", "registry.conf", 2, "unknown key 'min-lenght'"},
        {"", "[registry]\nadapter-enabled = maybe\n", "registry.conf", 2, "adapter-enabled"},
        {"", "[registry]\ntype = x\nadapter-library = lib/libcertmapper.so\n", "registry.conf", 3, "absolute path"},
        {"", "\n[registries]\n", "registry.conf", 2, "unexpected stanza"},
    };
    for (const auto& c : cases) {
        // A new directory and registry for each row keep the result of one bad file from affecting
        // the next.
        TempDir dir;
        dir.write("users.conf", c.users);
        dir.write("registry.conf", c.settings);
        kvreg::Registry registry;
        kvreg::LoadError error;
        EXPECT_FALSE(registry.load(dir.path(), error)) << c.users << c.settings;
        // The error carries the full path, not just the file name.
        EXPECT_EQ(error.file, dir.path() + "/" + c.file) << error.text();
        EXPECT_EQ(error.line, c.line) << error.text();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
    }
}

// Runs the C calls over a store with two users: erin, who has no login hours, and fred, whose
// hours exclude the present. The adapter is global to the process, so SetUp opens it and TearDown
// closes it for each test. TearDown runs before dir_ is destroyed, so the store still exists while
// the adapter closes.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        kvreg::Registry registry;
        std::string error;
        kvreg::User erin;
        erin.name = "erin";
        erin.registryId = "cn=erin,o=example";
        erin.description = "Erin E.";
        // "mail" and "Mail" are one attribute in two spellings; a look-up without regard to case
        // has to return both values.
        erin.attributes = {{"mail", "erin@example.com"}, {"Mail", "e@example.com"}, {"dept", "web"}};
        erin.certSubjects = {"cn=Erin Example,o=Example CA"};
        ASSERT_TRUE(registry.addUser(erin, error));
        kvreg::User fred;
        fred.name = "fred";
        kvreg::TimeOfDay never;
        // A window that never holds the current minute: one minute long,
        // on a day that is not today.
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&now, &parts);
        static const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        // Three days ahead, so Wednesday (3) gives Saturday (6). The distance also keeps the
        // window shut if midnight passes while the test runs. The window is in UTC to match
        // gmtime_r.
        ASSERT_TRUE(kvreg::parseTimeOfDay(std::string(days[(parts.tm_wday + 3) % 7]) + ":0100-0101:utc", never, error));
        fred.tod = never;
        ASSERT_TRUE(registry.addUser(fred, error));
        ASSERT_TRUE(registry.save(dir_.path(), error)) << error;
        ASSERT_EQ(kvreg_adapter_open(dir_.path().c_str(), nullptr), OLQ_S_OK);
    }
    void TearDown() override { kvreg_adapter_close(); }
    TempDir dir_;
};

TEST_F(Adapter, AnswersFromTheStore) {
    ASSERT_NE(bexa_registry_type(nullptr), nullptr);
    EXPECT_STREQ(bexa_registry_type(nullptr), "local");
    EXPECT_EQ(olq_enabled(), 1);

    char* dn = nullptr;
    ASSERT_EQ(olq_get_dn_utf8("Default", "erin", &dn), OLQ_S_OK);
    EXPECT_STREQ(dn, "cn=erin,o=example");
    // The returned string is allocated for the caller, who releases it with free.
    std::free(dn);
    // dn still holds the freed pointer here, so finding it null afterwards proves that a failed
    // call clears its output.
    EXPECT_EQ(olq_get_dn_utf8(nullptr, "nobody", &dn), OLQ_S_NO_SUCH_USER);
    EXPECT_EQ(dn, nullptr);

    // A null pointer ends the list. "phone" is asked for although erin has none, and "dept" exists
    // but is not asked for; both must be absent from the entry.
    const char* wanted[] = {"mail", "cn", "description", "phone", nullptr};
    olq_entry_t* entry = nullptr;
    // The distinguished name differs in case from the stored one and still has to match.
    ASSERT_EQ(olq_get_user_attrs(nullptr, "CN=Erin,O=Example", wanted, &entry), OLQ_S_OK);
    const char* const* mail = olq_entry_values(entry, "MAIL");
    ASSERT_NE(mail, nullptr);
    EXPECT_STREQ(mail[0], "erin@example.com");
    EXPECT_STREQ(mail[1], "e@example.com");
    EXPECT_EQ(mail[2], nullptr);
    // cn and description are not among erin's attributes: they are filled from the user's name and
    // description.
    EXPECT_STREQ(olq_entry_values(entry, "cn")[0], "erin");
    EXPECT_STREQ(olq_entry_values(entry, "description")[0], "Erin E.");
    EXPECT_EQ(olq_entry_values(entry, "phone"), nullptr);
    EXPECT_EQ(olq_entry_values(entry, "dept"), nullptr) << "not asked for";
    // The entry belongs to the caller and is freed only after the last of its values has been
    // read.
    olq_free_entry(entry);
    EXPECT_EQ(olq_get_user_attrs(nullptr, "cn=nobody", wanted, &entry), OLQ_S_NO_SUCH_USER);

    // Starts at 1 so that the success code seen below must have been written by the call.
    unsigned long status = 1;
    // The result is 1 when login is allowed at this time and 0 when it is not. A user without
    // hours is always allowed.
    EXPECT_EQ(olq_policy_check_tod2("Default", "erin", &status), 1);
    EXPECT_EQ(status, OLQ_S_OK);
    EXPECT_EQ(olq_policy_check_tod("fred", &status), 0);
    EXPECT_EQ(olq_policy_check_tod("cn=fred", &status), 0) << "by distinguished name";
    EXPECT_EQ(olq_policy_check_tod("cn=erin example,o=example ca", &status), 1) << "by certificate subject";
    // A result of 1 therefore does not show that the user exists; that has to be asked separately.
    EXPECT_EQ(olq_policy_check_tod("nobody", &status), 1) << "no hours are kept for an unknown user";
}

// A second Registry object edits the store while the adapter has it open, as another program
// would. The adapter has to pick the change up without being reopened.
TEST_F(Adapter, ReadsChangedSettingsAndRefusesWithoutAStore) {
    kvreg::Registry registry;
    kvreg::LoadError failure;
    // Loading first keeps the existing settings, so that the save changes only the two set below.
    ASSERT_TRUE(registry.load(dir_.path(), failure));
    registry.settings().type = "Stub";
    registry.settings().adapterEnabled = false;
    std::string error;
    ASSERT_TRUE(registry.save(dir_.path(), error));
    // Changes are noticed within about a second; allow far more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls and leaves as soon as the change shows, so the long limit costs time only when the
    // test fails. The steady clock keeps the limit independent of changes to the system time.
    while (olq_enabled() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(olq_enabled(), 0);
    EXPECT_STREQ(bexa_registry_type(nullptr), "Stub");

    // TearDown closes the adapter again later, so closing it twice has to be harmless.
    kvreg_adapter_close();
    EXPECT_EQ(bexa_registry_type(nullptr), nullptr);
    EXPECT_EQ(olq_enabled(), 0);
    char* dn = nullptr;
    EXPECT_EQ(olq_get_dn_utf8(nullptr, "erin", &dn), OLQ_S_NOT_CONFIGURED);
    // Without a store the hours check returns 0 with a reason in status, whereas an unknown user
    // in an open store gets 1. Status starts at 0 so that the reason must come from the call.
    unsigned long status = 0;
    EXPECT_EQ(olq_policy_check_tod("erin", &status), 0);
    EXPECT_EQ(status, OLQ_S_NOT_CONFIGURED);

    TempDir broken;
    broken.write("registry.conf", "[registry]\ntype =\n");
    char* reason = nullptr;
    EXPECT_EQ(kvreg_adapter_open(broken.path().c_str(), &reason), OLQ_S_UNAVAILABLE);
    ASSERT_NE(reason, nullptr);
    // The reason contains file and line in the form file:line and, like the other returned
    // strings, is freed by the caller.
    EXPECT_NE(std::string(reason).find("registry.conf:2"), std::string::npos) << reason;
    std::free(reason);
}

}  // namespace
