// Credential refresh: the rules that decide per attribute, and the engine
// rebuilding real credentials of a policy store.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "store_test_support.h"
#include "webcore/credrefresh/KVWCREngine.h"
#include "webcore/kvwcr.h"
#include "wwa_msgs.h"

namespace {

// Each case fills a fresh configuration with its rules in order and asks for one attribute; 1
// stands for refresh and 2 for preserve. For "TAGVALUE_Team" the pattern "tagvalue_*" matches
// first and gives 2, although the "*" behind it would have given 1. When no rule matches, or there
// are none, the default disposition answers.
TEST(CredRefreshRules, DecideByTheFirstMatchingRuleIgnoringCase) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rules;  // pattern, disposition text
        int defaultDisposition;
        const char* attribute;
        int expected;
        // Compared only for cases that have rules, because without an add call nothing writes the
        // status.
        unsigned long status;  // of the last rule added
    };
    // The last two cases pair a refused word with default 1. "Preserve" with a capital is not a
    // disposition word, so the add reports QNFWA2037E and the answer stays 1; had the rule been
    // taken, it would be 2. Patterns ignore case, disposition words do not.
    const Case cases[] = {
        {"PrefixPreservedBeforeRefreshAll", {{"tagvalue_*", "preserve"}, {"*", "refresh"}}, 1, "TAGVALUE_Team", 2, 0},
        {"OtherNamesRefreshed", {{"tagvalue_*", "preserve"}, {"*", "refresh"}}, 1, "AZN_CRED_GROUPS", 1, 0},
        {"UpperCasePatternStillMatches", {{"AUTH*", "preserve"}}, 1, "authentication_level", 2, 0},
        {"LaterRuleNeverConsulted", {{"*", "refresh"}, {"tagvalue_*", "preserve"}}, 2, "tagvalue_x", 1, 0},
        {"DefaultPreserveWithoutRules", {}, 2, "anything", 2, 0},
        {"DefaultRefreshWithoutRules", {}, 1, "anything", 1, 0},
        {"BadWordAddsNothing", {{"*", "keep"}}, 1, "anything", 1, QNFWA2037E},
        {"WordsCompareExactly", {{"*", "Preserve"}}, 1, "anything", 1, QNFWA2037E},
    };
    for (const Case& c : cases) {
        KVWCRConfig* config = kvwcr_config_new(c.defaultDisposition);
        // 99 is no expected result, so an add call that fails to write its status shows up.
        unsigned long status = 99;
        for (const auto& [pattern, word] : c.rules) kvwcr_config_add_rule_string(config, pattern, word, &status);
        if (!c.rules.empty()) {
            EXPECT_EQ(status, c.status) << c.name;
        }
        EXPECT_EQ(kvwcr_config_evaluate_attr(config, c.attribute), c.expected) << c.name;
        // The check must report success for every case, also for a configuration whose only rule
        // was refused and for one without rules.
        kvwcr_config_check_rules(config, &status);
        EXPECT_EQ(status, 0u) << c.name;
        // The delete takes the address of the pointer and sets it to null.
        kvwcr_config_delete(&config);
        EXPECT_EQ(config, nullptr);
    }
    // A rule made on its own keeps its pattern as given.
    KVWCRRule* rule = kvwcr_rule_new("Tagvalue_*", 2);
    EXPECT_STREQ(kvwcr_rule_get_pat(rule), "Tagvalue_*");
    EXPECT_EQ(kvwcr_rule_get_disp(rule), 2);
    kvwcr_rule_delete(&rule);
    EXPECT_EQ(rule, nullptr);
}

// Gives the engine tests a policy store with one user, dana, who is a member of "staff". A test
// logs her in through danaSession, changes the store or the rules, and compares the refreshed
// credential with the old one.
class CredRefreshEngine : public store_test::StoreTest {
protected:
    // The base class sets up first, then the user and group are added before start(). A failed
    // ASSERT here keeps the test body from running, so no test works on a half-filled store.
    void SetUp() override {
        StoreTest::SetUp();
        addUser("dana", "dana-pw-1");
        ASSERT_EQ(policyctl({"group", "add", "staff"}), 0);
        ASSERT_EQ(policyctl({"group", "member", "staff", "dana"}), 0);
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
    }
    // dana's login with a browser and a few attributes of the session.
    azn_creds_h_t danaSession(bool withBrowser = true) {
        // The handle returned at the end is the caller's to release with azn_creds_delete.
        azn_creds_h_t creds = passwordLogin("dana", "dana-pw-1");
        EXPECT_NE(creds, 0u);
        // Two entries under one name make a single attribute with two values, read back as
        // "blue,green".
        std::vector<std::pair<std::string, std::string>> extra{{"tagvalue_team", "blue"},
                                                               {"tagvalue_team", "green"},
                                                               {"session_note", "old"}};
        if (withBrowser) extra.emplace_back(azn_cred_browser_info, "Mozilla/5.0");
        return withAttributes(creds, extra);
    }
};

// Uses a group added after the login to tell a rebuilt credential from a copied one: only a new
// look at the store can bring "late" into it.
TEST_F(CredRefreshEngine, RebuildsTheCredentialKeepingWhatTheRulesPreserve) {
    KVWCRConfig rules;
    unsigned long status = 1;
    // The order matters: with "*" added first, tagvalue_team would match it, be refreshed, and
    // lose its values, since a new login does not supply them.
    rules.addRuleString("tagvalue_*", KVWCRConfig::PRESERVE, &status);
    rules.addRuleString("*", KVWCRConfig::REFRESH, &status);
    KVWCREngine engine;
    engine.initFromConfig(rules);

    // The second pass has no browser information, so the refresh must not invent any.
    for (const bool withBrowser : {true, false}) {
        azn_creds_h_t old = danaSession(withBrowser);
        // A group given after the login shows in the refreshed credential.
        ASSERT_EQ(policyctl({"group", "add", "late"}), 0);
        ASSERT_EQ(policyctl({"group", "member", "late", "dana"}), 0);
        reload();
        // The old credential keeps the groups of its login; a later change in the store does not
        // reach it.
        EXPECT_EQ(values(old, azn_cred_groups).find("late"), std::string::npos);
        azn_creds_h_t fresh = 0;
        engine.refreshCredential(old, &fresh, &status);
        ASSERT_EQ(status, 0u) << withBrowser;
        ASSERT_NE(fresh, 0u);
        EXPECT_EQ(kvtest::attribute(fresh, azn_cred_principal_name), "dana");
        // A preserved attribute carries over all its values, in their order.
        EXPECT_EQ(values(fresh, "tagvalue_team"), "blue,green");
        EXPECT_EQ(values(fresh, "session_note"), "<none>");  // refreshed: the fresh login has none
        EXPECT_NE(values(fresh, azn_cred_groups).find("late"), std::string::npos) << values(fresh, azn_cred_groups);
        // Browser information is identity data of the rebuilt login.
        EXPECT_EQ(values(fresh, azn_cred_browser_info), withBrowser ? "Mozilla/5.0" : "<none>");
        azn_creds_delete(&fresh);
        azn_creds_delete(&old);
        // Without this removal the next pass would log dana in with "late" already among her
        // groups, and the check on the old credential would fail.
        ASSERT_EQ(policyctl({"group", "remove", "late"}), 0);
        reload();
    }
}

// Every refusal gives the same status, QNFWA2038E, so each call is arranged to have just one
// reason to fail.
TEST_F(CredRefreshEngine, RefusesAnUninitialisedEngineAndAnOccupiedSlot) {
    azn_creds_h_t old = danaSession();
    KVWCREngine* engine = kvwcr_engine_new();
    azn_creds_h_t fresh = 0;
    // Starts as success, so the refusal has to write the status itself.
    unsigned long status = 0;
    kvwcr_engine_refresh_cred(engine, old, &fresh, &status);
    EXPECT_EQ(status, QNFWA2038E);
    EXPECT_EQ(fresh, 0u);
    EXPECT_TRUE(logged(QNFWA2038E));

    KVWCRConfig* rules = kvwcr_config_new(1);
    kvwcr_engine_init(engine, rules);
    // A second credential fills the output slot. Refusing a slot that is not 0 keeps the caller's
    // handle from being overwritten and lost.
    azn_creds_h_t occupied = 0;
    ASSERT_EQ(azn_creds_copy(old, &occupied), 0u);
    const azn_creds_h_t before = occupied;
    kvwcr_engine_refresh_cred(engine, old, &occupied, &status);
    EXPECT_EQ(status, QNFWA2038E);
    EXPECT_EQ(occupied, before);  // left alone
    // The engine is initialised and fresh is still 0 here, so the missing old credential is what
    // gets refused.
    kvwcr_engine_refresh_cred(engine, 0, &fresh, &status);
    EXPECT_EQ(status, QNFWA2038E);

    cdsso_attrlist* cookie = plox_create_usr_attr_list();
    // A new engine is needed because the first one has been initialised by now.
    KVWCREngine* idle = kvwcr_engine_new();
    kvwcr_engine_refresh_failover_cred(idle, old, cookie, &fresh, &status);
    EXPECT_EQ(status, QNFWA2038E);
    EXPECT_EQ(fresh, 0u);
    plox_destroy_usr_attr_list(cookie);
    kvwcr_engine_delete(&idle);
    kvwcr_engine_delete(&engine);
    EXPECT_EQ(engine, nullptr);
    kvwcr_config_delete(&rules);
    azn_creds_delete(&occupied);
    azn_creds_delete(&old);
}

// The failover refresh starts from an authenticated credential and lays the cookie's preserved
// attributes over it. Three cookie values replace the two of the session: the result is
// "red,amber,white", with no "blue" or "green" left.
TEST_F(CredRefreshEngine, APreservedCookieAttributeReplacesEveryValue) {
    KVWCRConfig rules;
    // session_note matches no rule, so the default of a configuration built without arguments
    // decides, and that is refresh.
    rules.addRule("tagvalue_*", KVWCR_PRESERVE);
    KVWCREngine engine;
    engine.initFromConfig(rules);
    azn_creds_h_t authenticated = danaSession();  // tagvalue_team = blue, green

    cdsso_attrlist* cookie = plox_create_usr_attr_list();
    const std::vector<std::pair<const char*, std::vector<const char*>>> attributes{
        {"tagvalue_team", {"red", "amber", "white"}}, {"session_note", {"from the cookie"}}};
    for (const auto& [name, vals] : attributes) {
        cdsso_user_attr* a = plox_create_usr_attr(name);
        for (const char* v : vals) plox_add_value_to_attr(v, a);
        // The attribute gets its values first and then joins the list; at the end only the list is
        // destroyed.
        plox_add_attr_to_list(a, cookie);
    }
    azn_creds_h_t fresh = 0;
    unsigned long status = 1;
    engine.refreshFailoverCredential(authenticated, cookie, &fresh, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(values(fresh, "tagvalue_team"), "red,amber,white");
    EXPECT_EQ(values(fresh, "session_note"), "old");  // refreshed: the authenticated value stays
    EXPECT_EQ(kvtest::attribute(fresh, azn_cred_principal_name), "dana");
    plox_destroy_usr_attr_list(cookie);
    azn_creds_delete(&fresh);
    azn_creds_delete(&authenticated);
}

// The client's address survives a refresh as the login wrote it, in the
// forms the client identity reads: the 32-bit value as it lies in memory
// (the last octet first) and the octets in order, each as "0x" and eight
// hexadecimal digits.
TEST_F(CredRefreshEngine, TheClientsAddressIsKeptAsWritten) {
    // No rules are added, so the address attributes must survive without being named in one.
    KVWCRConfig rules;
    KVWCREngine engine;
    engine.initFromConfig(rules);
    const struct {
        const char* address;
        const char* inMemory;
        const char* octets;
    } cases[] = {{"10.1.2.3", "0x0302010a", "0x0a010203"},
                 {"127.0.0.1", "0x0100007f", "0x7f000001"},
                 {"192.168.200.9", "0x09c8a8c0", "0xc0a8c809"}};
    for (const auto& c : cases) {
        const char* address = c.address;
        unsigned char bytes[4] = {};
        ASSERT_EQ(inet_pton(AF_INET, address, bytes), 1);
        // The record takes non-const pointers, hence the casts. The record and bytes are locals
        // that info points to, so they must live until the login call returns.
        ytauthn_passwd_info_t record{const_cast<char*>("dana"), const_cast<char*>("dana-pw-1")};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.domain = "Default";
        // Copied byte for byte without swapping, so that the number lies in memory in network
        // order.
        std::memcpy(&info.ipaddr, bytes, 4);
        info.ip_family = AF_INET;
        info.ip_text = address;
        info.ip_bytes = bytes;
        azn_creds_h_t old = 0;
        unsigned long status = 1;
        ytauthn_authenticate3("password", &info, &old, nullptr, &status, nullptr);
        ASSERT_EQ(status, 0u) << address;
        azn_creds_h_t fresh = 0;
        engine.refreshCredential(old, &fresh, &status);
        ASSERT_EQ(status, 0u) << address;
        EXPECT_EQ(values(old, azn_cred_ip_address), c.inMemory) << address;
        EXPECT_EQ(values(old, azn_cred_network_address_bin), c.octets) << address;
        for (const char* name : {azn_cred_ip_address, azn_cred_network_address_bin, azn_cred_network_address_str,
                                 azn_cred_ip_family}) {
            EXPECT_NE(values(old, name), "<none>") << address << " " << name;
            EXPECT_EQ(values(fresh, name), values(old, name)) << address << " " << name;
        }
        azn_creds_delete(&fresh);
        azn_creds_delete(&old);
    }
}

}  // namespace
