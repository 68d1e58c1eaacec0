// The failover cookie's content: stamps as text, a token's layout through
// the wire and back, re-stamping, and the checks a reader makes.
#include <ctime>
#include <string>

#include "azn.h"
#include "cdsso_test_support.h"
#include "webcore/failover/FailoverToken.h"

using namespace cdsso_test;

namespace {

class FailoverToken : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        add_key(CDSSO_FAILOVER_KEY_NAME);
    }
    // A token through the wire: what another server of the cluster reads.
    static cdsso_authtok* roundTrip(const cdsso_authtok* token) {
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(failover::encode(token, 0, &text, &length), CDSSO_OK);
        EXPECT_EQ(std::string(text, 6), "KV-ID=");
        cdsso_authtok* back = nullptr;
        EXPECT_EQ(failover::decode(text, length, 0, &back), CDSSO_OK);
        cdsso_free(text);
        return back;
    }
    static std::string attributes(const cdsso_authtok& token) {
        std::string out;
        for (int32_t i = 0; i < token.attributes->count; ++i) {
            const cdsso_user_attr* a = token.attributes->items[i];
            out += std::string(a->name) + "=";
            for (int32_t v = 0; v < a->count; ++v) out += std::string(v != 0 ? "," : "") + a->values[v];
            out += ";";
        }
        return out;
    }
};

TEST_F(FailoverToken, StampsAreRightAlignedHexadecimalSeconds) {
    EXPECT_EQ(failover::formatStamp(0x5f5e100), " 5f5e100.");
    EXPECT_EQ(failover::formatStamp(0x7fffffff), "7fffffff.");
    EXPECT_EQ(failover::formatStamp(0x100000000), "100000000.");
    const struct {
        const char* text;
        std::optional<std::time_t> value;
    } cases[] = {
        {" 5f5e100.", 0x5f5e100},   {"5F5E100.", 0x5f5e100}, {"ff", 0xff},     {"ff.trailing", 0xff},
        {"7fffffffffffffff.", 0x7fffffffffffffff},            {"12345678901234567.", std::nullopt},
        {"10000000000000000.", std::nullopt},                 {"", std::nullopt}, {" .", std::nullopt},
        {"-1.", std::nullopt},      {"0x10.", std::nullopt}, {"12 .", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(failover::parseStamp(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(failover::parseStamp(nullptr), std::nullopt);
}

TEST_F(FailoverToken, StampsComeFirstThenTheCopiedAttributes) {
    cdsso_attrlist* copied = plox_create_usr_attr_list();
    cdsso_user_attr* groups = plox_create_usr_attr("groups");
    plox_add_value_to_attr("web", groups);
    plox_add_value_to_attr("ops", groups);
    plox_add_attr_to_list(groups, copied);
    failover::Stamps stamps;
    stamps.issued = 0x61000000;
    stamps.activityExpiry = 0x61000258;
    stamps.created = 0;  // not written
    cdsso_authtok* token = failover::makeToken("alice", nullptr, stamps, copied);
    ASSERT_NE(token, nullptr);
    cdsso_authtok* back = roundTrip(token);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->principal, "alice");
    EXPECT_STREQ(back->domain, "Domain");
    EXPECT_EQ(back->timestamp, 0x61000000);
    EXPECT_EQ(attributes(*back), "dvwfo0=61000000.;dvwfo1=61000258.;groups=web,ops;");
    EXPECT_EQ(failover::method(*back), nullptr);

    // A re-issue changes the two stamps in place and keeps the rest.
    ASSERT_TRUE(failover::restamp(back, 0x61000100, 0x61000358));
    cdsso_authtok* again = roundTrip(back);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(attributes(*again), "dvwfo0=61000100.;dvwfo1=61000358.;groups=web,ops;");
    EXPECT_EQ(again->timestamp, 0x61000000) << "the first issue's time stays";
    cdsso_authtok_free(&again);
    cdsso_authtok_free(&back);
    cdsso_authtok_free(&token);

    // Without an activity stamp there is nothing to renew.
    failover::Stamps bare;
    bare.issued = 0x61000000;
    cdsso_authtok* plain = failover::makeToken("alice", "example", bare, nullptr);
    EXPECT_FALSE(failover::restamp(plain, 0x61000100, 0x61000358));
    EXPECT_EQ(attributes(*plain), "dvwfo0=61000000.;");
    cdsso_authtok_free(&plain);
}

TEST_F(FailoverToken, ChecksOfAReader) {
    const std::time_t now = 0x61000000;
    // A token stamped `age` seconds ago with extra attributes as given.
    auto token = [&](long age, std::initializer_list<std::pair<const char*, const char*>> extra) {
        failover::Stamps s;
        s.issued = now - age;
        cdsso_authtok* t = failover::makeToken("alice", "example", s, nullptr);
        for (const auto& [name, value] : extra) {
            cdsso_user_attr* a = plox_create_usr_attr(name);
            plox_add_value_to_attr(value, a);
            plox_add_attr_to_list(a, t->attributes);
        }
        return t;
    };
    const std::string past = failover::formatStamp(now - 1), future = failover::formatStamp(now + 60);
    failover::Rules loose, strict;
    strict.requireActivity = strict.requireLifetime = true;
    const struct {
        const char* what;
        long age;
        std::initializer_list<std::pair<const char*, const char*>> extra;
        failover::Rules rules;
        unsigned findings;
    } cases[] = {
        {"fresh, no stamps", 0, {}, loose, 0},
        {"as old as the lifetime", 3600, {}, loose, 0},
        {"a second older", 3601, {{"dvwfo1", past.c_str()}}, loose, failover::kTooOld},
        {"a second too far ahead", -3601, {}, strict, failover::kTooOld},
        {"stale activity", 0, {{"dvwfo1", past.c_str()}}, loose, failover::kActivityOver},
        {"stale lifetime", 0, {{"dvwfo2", past.c_str()}}, loose, failover::kLifetimeOver},
        {"both stale", 0, {{"dvwfo1", past.c_str()}, {"dvwfo2", past.c_str()}}, loose,
         failover::kActivityOver | failover::kLifetimeOver},
        {"stamps of 0 never expire", 0, {{"dvwfo1", "       0."}, {"dvwfo2", "       0."}}, strict, 0},
        {"both in the future", 0, {{"dvwfo1", future.c_str()}, {"dvwfo2", future.c_str()}}, strict, 0},
        {"required and missing", 0, {}, strict, failover::kActivityMissing | failover::kLifetimeMissing},
        {"unreadable stamps are refused", 0, {{"dvwfo1", "soon"}, {"dvwfo2", ""}}, loose,
         failover::kActivityOver | failover::kLifetimeOver},
    };
    for (const auto& c : cases) {
        cdsso_authtok* t = token(c.age, c.extra);
        EXPECT_EQ(failover::check(*t, c.rules, now).findings, c.findings) << c.what;
        cdsso_authtok_free(&t);
    }
    cdsso_authtok* t = token(0, {{"dvwfo2", future.c_str()}, {"dvwfo3", " 5f5e100."}});
    const failover::Checked checked = failover::check(*t, loose, now);
    EXPECT_EQ(checked.lifetimeExpiry, now + 60);
    EXPECT_EQ(checked.created, 0x5f5e100);
    cdsso_authtok_free(&t);
}

TEST_F(FailoverToken, MethodsMapToTheirFailoverMechanism) {
    const struct {
        const char* method;
        const char* mechanism;
    } cases[] = {
        {nullptr, "failover-password"},
        {"password", "failover-password"},
        {"ssl", "failover-certificate"},
        {"sso-consume", "failover-cdsso"},
        {"failover-sso-consume", "failover-sso-consume"},
        {"kerberosv5", "failover-kerberosv5"},
        {"ext-auth-interface", "failover-ext-auth-interface"},
        {"Password", nullptr},  // compared exactly
        {"forms", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const char* got = failover::mechanismFor(c.method);
        EXPECT_STREQ(got, c.mechanism) << (c.method != nullptr ? c.method : "<none>");
    }
    failover::Stamps s;
    cdsso_attrlist* list = plox_create_usr_attr_list();
    cdsso_user_attr* a = plox_create_usr_attr(azn_cred_auth_method);
    plox_add_value_to_attr("token-card", a);
    plox_add_value_to_attr("password", a);
    plox_add_attr_to_list(a, list);
    cdsso_authtok* t = failover::makeToken("alice", "example", s, list);
    EXPECT_STREQ(failover::method(*t), "token-card") << "the first value counts";
    cdsso_authtok_free(&t);
}

}  // namespace
