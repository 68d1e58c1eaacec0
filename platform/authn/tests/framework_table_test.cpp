// The mechanism table: entries, aliases, module loading and initialisation,
// selection and the levels.
#include "authn_test_support.h"
#include "ias_msgs.h"

namespace {

using kvtest::initTable;
using authntest::modulePath;

// Each test builds a table with initTable and judges it from outside, by status words, captured
// messages, selected mechanisms, translated levels or a counter read out of the loaded module.
// TearDown shuts the framework down after each test, so no test leaves its table in place for the
// next.
class MechanismTable : public ::testing::Test {
protected:
    void SetUp() override { capture_ = &kvtest::MessageCapture::get(); }
    void TearDown() override { ytauthn_shutdown(); }
    kvtest::MessageCapture* capture_ = nullptr;
};

TEST_F(MechanismTable, ModulesInitialiseOnceAndAliasesSelectTheirMechanism) {
    const std::string module = modulePath("authntest_module");
    int* calls = kvtest::moduleSymbol<int>(module, "authntest_init_calls");
    // The library may still be loaded from an earlier test in the same process, so the count is
    // checked as a difference; a symbol that can't be found yet counts as 0.
    const int before = calls != nullptr ? *calls : 0;
    ASSERT_EQ(initTable({{"cert-ssl", module}, {"http-request", module + " & -l 2"}, {"token-cdas", module}}), 0u);
    calls = kvtest::moduleSymbol<int>(module, "authntest_init_calls");
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(*calls, before + 1) << "one library serves three mechanisms: pam_sm_init runs once";

    // Only three names are configured, yet "ssl", "SSL" and "token-card" are found too: aliases
    // work in both directions and case does not matter. "cert-cdas" shows that a similar name is
    // not enough.
    const struct {
        const char* name;
        bool configured;
    } cases[] = {{"ssl", true},     {"cert-ssl", true},  {"SSL", true},       {"http-request", true},
                 {"token-card", true}, {"token-cdas", true}, {"certificate", false}, {"cert-cdas", false},
                 {"password", false}, {"", false}};
    for (const auto& c : cases) {
        ytpam_mech_t* mech = nullptr;
        unsigned long status = 0;
        ytpam_mech_select(c.name, &mech, &status);
        EXPECT_EQ(status, c.configured ? 0u : 0x13212076u) << c.name;
        EXPECT_EQ(mech != nullptr, c.configured) << c.name;
    }
    ytpam_mech_t* a = nullptr;
    ytpam_mech_t* b = nullptr;
    unsigned long status = 0;
    ytpam_mech_select("ssl", &a, &status);
    ytpam_mech_select("cert-ssl", &b, &status);
    // Equal pointers show that both names lead to one entry, not to two entries with the same
    // settings.
    EXPECT_EQ(a, b);
}

TEST_F(MechanismTable, BadTablesFailWithTheModuleAndSymbolNamed) {
    const std::string module = modulePath("authntest_module");
    // Each row gives the expected status, the message to look for and the words it must contain.
    // "cert-ssl" collides with "ssl" because they are one mechanism, " & -l 2" has nothing before
    // the ampersand, and "result 3" is what pam_sm_init returns for "fail-init".
    const struct {
        const char* what;
        kvtest::Entries entries;
        unsigned long status;
        unsigned long message;
        std::vector<std::string> named;
    } cases[] = {
        {"a mechanism twice", {{"ssl", module}, {"cert-ssl", module}}, QNFIA0163E, QNFIA0168E, {"ssl"}},
        {"no library", {{"ssl", " & -l 2"}}, QNFIA0163E, QNFIA0169E, {"ssl"}},
        {"a missing library",
         {{"ssl", "/nonexistent/libnothing.so"}},
         QNFIA0160E,
         QNFIA0165E,
         {"/nonexistent/libnothing.so", "ssl"}},
        {"no pam_sm_authenticate",
         {{"http-request", modulePath("authntest_noauth")}},
         QNFIA0160E,
         QNFIA0166E,
         {modulePath("authntest_noauth"), "pam_sm_authenticate"}},
        {"pam_sm_init fails", {{"ssl", module + " & fail-init"}}, QNFIA0161E, QNFIA0167E, {module, "result 3"}},
    };
    for (const auto& c : cases) {
        // Clearing keeps the messages of earlier rows out of the text searched below.
        capture_->clear();
        EXPECT_EQ(initTable(c.entries), c.status) << c.what;
        const std::string text = capture_->textOf(c.message);
        for (const auto& word : c.named) EXPECT_NE(text.find(word), std::string::npos) << c.what << ": " << text;
    }
}

TEST_F(MechanismTable, ArgumentsFollowTheAmpersand) {
    // A module sees its arguments in every call; pam_sm_init saw "fail-init"
    // only because it stands after the "&".
    EXPECT_EQ(initTable({{"ssl", modulePath("authntest_module") + "&fail-init"}}), QNFIA0161E);
    EXPECT_EQ(initTable({{"ssl", modulePath("authntest_module") + " & -l 2 other"}}), 0u);
}

TEST_F(MechanismTable, LevelsTranslateByTheirMethod) {
    ASSERT_EQ(initTable({}, {{"level", "unauthenticated"},
                             {"level", "password"},
                             {"level", "token-card"},
                             {"level", "ssl"},
                             {"level", "certificate"},
                             {"level", "ext-auth-interface"},
                             {"level", "kerberosv5"}}),
              0u);
    // A level is the position of its entry: "token-card" stands at 2 and gives 3, while "ssl" and
    // "certificate" share 4. The -1 of levels 0 and 6 is also the answer for numbers outside the
    // list, such as 7.
    const int expected[] = {-1, 0, 3, 4, 4, 5, -1};
    for (int level = 0; level < 7; ++level) EXPECT_EQ(ytauthn_translate_level(level), expected[level]) << level;
    EXPECT_EQ(ytauthn_translate_level(7), -1);
    EXPECT_EQ(ytauthn_translate_level(-1), -1);
}

}  // namespace
