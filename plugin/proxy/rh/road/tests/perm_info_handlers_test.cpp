// The host's own permission-information handlers over lists made here, as
// the runtime would return them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn_log_capture.h"

namespace {

// number picks which member counts: true adds ulong as a numeric entry, false adds text as a
// string entry, and the other member is ignored.
struct Value {
    bool number;
    std::string text;
    unsigned long ulong;
};

/* A decision whose permission information holds name with the values. */
void give(ZKNProxyDecision& d, const char* name, const std::vector<Value>& values) {
    // An ASSERT that fails here returns from give alone, so the calling test runs on with a
    // decision that has no list.
    azn_attrlist_h_t list = 0;
    ASSERT_EQ(azn_attrlist_create(&list), 0u);
    for (const Value& v : values) {
        if (v.number)
            ASSERT_EQ(azn_attrlist_add_entry_ulong(list, name, v.ulong), 0u);
        else
            ASSERT_EQ(azn_attrlist_add_entry(list, name, v.text.c_str()), 0u);
    }
    // The decision takes its own copy, so the list made here is still this function's to delete.
    d.setOutputAttributes(list);
    azn_attrlist_delete(&list);
}

Value text(const char* t) { return Value{false, t, 0}; }
Value number(unsigned long n) { return Value{true, "", n}; }

// Presence of the attribute is what counts: even an empty string sets the flag. Each value beyond
// the first costs one warning, so a, b and c give 2.
TEST(PermInfoHandlers, ReauthenticationWhateverTheValue) {
    struct Case {
        std::vector<Value> values;
        int warnings;
    } const cases[] = {
        {{text("yes")}, 0},
        {{text("")}, 0},
        {{text("a"), text("b"), text("c")}, 2},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        ZKNProxyDecision d(nullptr);
        give(d, "REAUTH", c.values);
        EXPECT_EQ(ZKNProtectedHostRoad::permInfoReauthHandler(nullptr, nullptr, nullptr, &d,
                                                        static_cast<unsigned>(c.values.size())),
                  0u);
        EXPECT_TRUE(d.getReauthByPolicy());
        int warnings = 0;
        for (unsigned long code : log.codes()) warnings += code == DVZIC0270W;
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(PermInfoHandlers, MultiFactorOnlyForTrue) {
    struct Case {
        const char* value;
        bool flag;
    } const cases[] = {{"true", true}, {"TRUE", true}, {"yes", false}, {"", false}};
    for (const Case& c : cases) {
        ZKNProxyDecision d(nullptr);
        // Set beforehand, so that the "yes" and "" cases show the handler clearing the flag and
        // not merely leaving it unset.
        d.setMultiFactor(true);
        give(d, "MULTI-FACTOR-AUTH", {text(c.value)});
        EXPECT_EQ(ZKNProtectedHostRoad::permInfoMultiFactorAuthHandler(nullptr, nullptr, nullptr, &d, 1), 0u);
        EXPECT_EQ(d.getMultiFactor(), c.flag) << c.value;
    }
}

TEST(PermInfoHandlers, StepUpLevelAndItsFailure) {
    ZKNProxyDecision d(nullptr);
    give(d, azn_perminfo_stepup_level, {number(3)});
    EXPECT_EQ(ZKNProtectedHostRoad::permInfoStepupHandler(nullptr, nullptr, nullptr, &d, 1), 0u);
    EXPECT_EQ(d.getRequiredAuthnLevel(), 3u);

    auto& log = zkntest::LogCapture::get();
    ZKNProxyDecision unreadable(nullptr);
    // The entry is added as a string where the handler wants a number, so no level can be read
    // from it. Either of the two error messages is accepted.
    give(unreadable, azn_perminfo_stepup_level, {text("three")});
    EXPECT_NE(ZKNProtectedHostRoad::permInfoStepupHandler(nullptr, nullptr, nullptr, &unreadable, 1), 0u)
        << "a requirement that cannot be read fails the decision";
    EXPECT_TRUE(log.has(DVZIC0268E) || log.has(DVZIC0269E));
}

TEST(PermInfoHandlers, WarningModePermitsWhateverThePolicySaid) {
    ZKNProxyDecision d(nullptr);
    // Starts from a refusal with a reason of its own, so the checks below show the handler
    // replacing both the decision and its reason.
    d.setDecision(1, ZKN_AZN_RULE_UNAUTHORIZED, true);
    give(d, azn_perminfo_warningmode_ulong, {number(1)});
    EXPECT_EQ(ZKNProtectedHostRoad::permInfoWarningModeHandler(nullptr, nullptr, nullptr, &d, 1), 0u);
    EXPECT_TRUE(d.permitted());
    EXPECT_TRUE(d.warning());
    EXPECT_EQ(d.getDecisionReason(), ZKN_AZN_WARNING_MODE);
}

}  // namespace
