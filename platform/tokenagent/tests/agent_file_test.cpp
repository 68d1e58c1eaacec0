// The agent file's form and the agent's decisions on it: which passcodes,
// next codes and new PINs pass, and what each changes in the user's record.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "agent_file.h"
#include "kvace/kvace.h"
#include "kvtest/token_agent.h"
#include "pin_hash.h"
#include "token_decisions.h"

namespace {

using kvace::AgentFile;

TEST(AgentFile, ReadsBackWhatItWrites) {
    AgentFile file;
    file.settings.window = 2;
    file.settings.pinAlphanumeric = true;
    kvace::TokenUser u;
    u.name = "client one";
    u.secretHex = "00ff";
    u.pinHash = kvace::hashPin("1234");
    u.nextCodeRequired = true;
    u.usedCounters = {123456789012ULL, 7};
    file.users.push_back(u);
    AgentFile again;
    std::string error;
    unsigned line = 0;
    ASSERT_TRUE(kvace::parseAgentFile(kvace::formatAgentFile(file), again, error, line)) << error;
    EXPECT_EQ(again.settings.window, 2u);
    EXPECT_TRUE(again.settings.pinAlphanumeric);
    ASSERT_EQ(again.users.size(), 1u);
    EXPECT_EQ(again.users[0].name, "client one");
    EXPECT_EQ(again.users[0].pinHash, u.pinHash);
    EXPECT_TRUE(again.users[0].nextCodeRequired);
    EXPECT_FALSE(again.users[0].newPinRequired);
    EXPECT_EQ(again.users[0].usedCounters, (std::vector<uint64_t>{123456789012ULL, 7}));
    EXPECT_TRUE(kvace::pinMatches(again.users[0].pinHash, "1234"));
    EXPECT_FALSE(kvace::pinMatches(again.users[0].pinHash, "1235"));
}

TEST(AgentFile, RefusesWhatItCannotUse) {
    const std::string user = "[user alice]\nsecret = 00ff\n";
    const struct {
        std::string text;
        unsigned line;
    } cases[] = {
        {"[agent]\ndigits = 5\n", 2},             // codes of 6 to 8 digits
        {"[agent]\nwindow = -1\n", 2},
        {"[agent]\nwindow = 21\n", 2},
        {"[agent]\nno-such = 1\n", 2},
        {"[agent]\n[agent]\n", 2},
        {"digits = 6\n", 1},                      // outside a section
        {"[agent\n", 1},
        {"[people alice]\n", 1},
        {"[user ]\n", 1},
        {"[user a]b]\n", 1},
        {user + "secret = 0f0\n", 3},             // odd hexadecimal
        {user + "secret = zz\n", 3},
        {user + "next-code-required = maybe\n", 3},
        {user + "used-counters = 1x\n", 3},
        {user + "used-counters = 1,\n", 3},
        {user + "pin\n", 3},
        {user + user, 3},                          // a user twice
        {"[user bob]\npin = none\n", 0},          // no secret: found at the end
        {"[agent]\npin-min-length = 9\n", 0},     // above the maximum of 8
        {std::string(5000, 'x') + "\n", 1},
    };
    for (const auto& c : cases) {
        AgentFile file;
        std::string error;
        unsigned line = 99;
        EXPECT_FALSE(kvace::parseAgentFile(c.text, file, error, line)) << c.text;
        EXPECT_EQ(line, c.line) << c.text << ": " << error;
        EXPECT_FALSE(error.empty());
    }
}

// Codes from oathtool for the user's secret, as a token shows them.
class Decisions : public ::testing::Test {
protected:
    void SetUp() override {
        if (agent_.toolsMissing()) GTEST_SKIP() << agent_.error();
        ASSERT_TRUE(agent_.ok()) << agent_.error();
        ASSERT_TRUE(agent_.addUser("alice", "1234")) << agent_.error();
        reset();
    }
    // alice with the PIN 1234, no state, no code used.
    void reset() {
        file_ = AgentFile();
        kvace::TokenUser u;
        u.name = "alice";
        u.secretHex = agent_.secret("alice");
        u.pinHash = kvace::hashPin("1234");
        file_.settings.window = 6;
        file_.settings.maxWrongCodes = 2;
        file_.users.push_back(u);
        now_ = std::time(nullptr);
    }
    kvace::TokenUser& alice() { return *file_.find("alice"); }
    int passcode(const std::string& text) { return kvace::decidePasscode(file_, "alice", text, now_, &counter_); }
    uint64_t counter_ = 0;

    kvtest::TokenAgent agent_{KVACECTL_PATH};
    AgentFile file_;
    time_t now_ = 0;
};

TEST_F(Decisions, PasscodesOneTable) {
    const struct {
        const char* what;
        bool nextRequired;
        bool newPin;
        bool noPin;
        std::string passcode;  // "PIN" + code of a step
        int status;
        bool nextAfter;  // "next code required" afterwards
    } cases[] = {
        {"good", false, false, false, "1234@1", KVACE_ACM_OK, false},
        {"wrong PIN", false, false, false, "9999@1", KVACE_ACM_ACCESS_DENIED, false},
        {"wrong code", false, false, false, "1234000000", KVACE_ACM_ACCESS_DENIED, false},
        {"code alone", false, false, false, "@1", KVACE_ACM_ACCESS_DENIED, false},
        {"too short", false, false, false, "12", KVACE_ACM_ACCESS_DENIED, false},
        {"next code state", true, false, false, "1234@1", KVACE_ACM_NEXT_CODE_REQUIRED, true},
        {"new PIN state", false, true, false, "1234@1", KVACE_ACM_NEW_PIN_REQUIRED, false},
        {"no PIN yet", false, false, true, "@1", KVACE_ACM_NEW_PIN_REQUIRED, false},
        {"no PIN yet, a PIN given", false, false, true, "1234@1", KVACE_ACM_ACCESS_DENIED, false},
        {"a code of a step outside the window", false, false, false, "1234@9", KVACE_ACM_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        alice().nextCodeRequired = c.nextRequired;
        alice().newPinRequired = c.newPin;
        if (c.noPin) alice().pinHash.clear();
        std::string text = c.passcode;
        if (const size_t at = text.find('@'); at != std::string::npos)
            text = text.substr(0, at) + agent_.code("alice", std::stoi(text.substr(at + 1)));
        EXPECT_EQ(passcode(text), c.status);
        EXPECT_EQ(alice().nextCodeRequired, c.nextAfter);
    }
}

TEST_F(Decisions, ACodeIsGoodOnce) {
    file_.settings.maxWrongCodes = 5;
    const std::string second = "1234" + agent_.code("alice", 2);
    EXPECT_EQ(passcode(second), KVACE_ACM_OK);
    EXPECT_EQ(passcode(second), KVACE_ACM_ACCESS_DENIED);  // replayed
    // An unused code of an earlier step inside the window is still good:
    // two logins at once may reach the agent in either order.
    EXPECT_EQ(passcode("1234" + agent_.code("alice", 1)), KVACE_ACM_OK);
    EXPECT_EQ(passcode("1234" + agent_.code("alice", 1)), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(alice().usedCounters.size(), 2u);
}

TEST_F(Decisions, WrongPasscodesInARowRequireANextCode) {
    EXPECT_EQ(passcode("1234000000"), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(alice().wrongCodes, 1u);
    // A good passcode in between starts the count again.
    EXPECT_EQ(passcode("1234" + agent_.code("alice", 1)), KVACE_ACM_OK);
    EXPECT_EQ(alice().wrongCodes, 0u);
    EXPECT_EQ(passcode("0000" + agent_.code("alice", 2)), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(passcode("1234000000"), KVACE_ACM_ACCESS_DENIED);
    EXPECT_TRUE(alice().nextCodeRequired);
    EXPECT_EQ(passcode("1234" + agent_.code("alice", 3)), KVACE_ACM_NEXT_CODE_REQUIRED);
    // The next code is one the token shows later.
    EXPECT_EQ(kvace::decideNextCode(file_, "alice", agent_.code("alice", 3), now_, counter_), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(kvace::decideNextCode(file_, "alice", agent_.code("alice", 2), now_, counter_), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(kvace::decideNextCode(file_, "alice", agent_.code("alice", 4), now_, counter_), KVACE_ACM_OK);
    EXPECT_FALSE(alice().nextCodeRequired);
}

TEST_F(Decisions, NewPinRulesAndTheLoginAfterIt) {
    kvace::AgentSettings rules;  // 4 to 8 digits
    for (const char* bad : {"123", "123456789", "12a4", "12 4", ""})
        EXPECT_EQ(kvace::checkPinRules(rules, bad), KVACE_ERR_INVALID_PIN) << bad;
    EXPECT_EQ(kvace::checkPinRules(rules, "0000"), KVACE_SUCCESS);
    rules.pinAlphanumeric = true;
    EXPECT_EQ(kvace::checkPinRules(rules, "ab12"), KVACE_SUCCESS);

    alice().newPinRequired = true;
    EXPECT_EQ(kvace::decideNewPin(file_, "alice", "1234"), KVACE_ACM_NEW_PIN_REJECTED);  // the old one
    EXPECT_EQ(kvace::decideNewPin(file_, "alice", "7777"), KVACE_ACM_NEW_PIN_ACCEPTED);
    EXPECT_FALSE(alice().newPinRequired);
    EXPECT_EQ(passcode("1234" + agent_.code("alice", 1)), KVACE_ACM_ACCESS_DENIED);
    EXPECT_EQ(passcode("7777" + agent_.code("alice", 2)), KVACE_ACM_NEXT_CODE_REQUIRED);
    EXPECT_EQ(kvace::decideNextCode(file_, "alice", agent_.code("alice", 3), now_, counter_), KVACE_ACM_OK);
    EXPECT_EQ(passcode("7777" + agent_.code("alice", 4)), KVACE_ACM_OK);
    EXPECT_EQ(kvace::decideNewPin(file_, "nobody", "7777"), KVACE_ACM_NEW_PIN_REJECTED);
    EXPECT_EQ(kvace::decidePasscode(file_, "nobody", "1234" + agent_.code("alice", 5), now_, &counter_),
              KVACE_ACM_ACCESS_DENIED);
}

}  // namespace
