// The per-request audit records: failure names and the first-failure rule.
#include <gtest/gtest.h>

#include <string>

#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"

namespace {

// Gives a null result a text of its own, because a std::string must not be built from a null
// pointer.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

// Code 0 means no failure and has no name, while 0x12345678 is not in the table and gets the
// general one. Two pairs of codes share a name in the table, and a code from each is checked.
TEST(RoadAuditRecords, AuthenticationFailureNames) {
    struct Case {
        unsigned long code;
        const char* name;
    };
    const Case cases[] = {
        {0, "(null)"},
        {0x132120ca, "invalidUserName"},
        {0x132120d0, "accountDisabled"},
        {0x13212135, "accountDisabled"},
        {0x38cf0834, "usernameMismatch"},
        {0x38b9a41f, "policyViolationMaxLoginsReached"},
        {0x12345678, "authenticationFailure"},
    };
    for (const Case& c : cases) {
        KXAuditAuthn a;
        a.setFailReason(c.code);
        EXPECT_EQ(text(a.getFailReasonString()), c.name) << std::hex << c.code;
    }
}

TEST(RoadAuditRecords, GivenReasonTextWinsAndEmptyUserIsNone) {
    KXAuditAuthn a;
    a.setFailReason(0x132120ca);
    a.setFailReasonString("locked by the registry");
    EXPECT_EQ(text(a.getFailReasonString()), "locked by the registry");
    // An empty text counts as none given, so the name comes from the code again.
    a.setFailReasonString("");
    EXPECT_EQ(text(a.getFailReasonString()), "invalidUserName");
    EXPECT_EQ(a.getUserID(), nullptr);
    a.setUserID("alice");
    EXPECT_EQ(text(a.getUserID()), "alice");
    // An empty user is read back as null, the same as one that was not set.
    a.setUserID("");
    EXPECT_EQ(a.getUserID(), nullptr);
}

TEST(RoadAuditRecords, FirstRequestFailureIsKeptWithItsAuthorizationFlag) {
    KXAuditHttpReqData d;
    EXPECT_EQ(d.getReqFailReasonString(), nullptr);
    d.setReqFailReason(0x38cf0427, 1);
    // The second call is ignored as a whole: neither its code nor its flag of 0 replaces what the
    // first one stored.
    d.setReqFailReason(0x38cf0434, 0);
    EXPECT_EQ(d.getReqFailReason(), 0x38cf0427u);
    EXPECT_TRUE(d.isAznFailure());
    EXPECT_EQ(text(d.getReqFailReasonString()), "unauthorized");

    struct Case {
        unsigned long code;
        const char* name;
    };
    // Each case needs a new object, since one object would keep the first code. The code
    // 0x38cf0428 has no name of its own and gets the general text.
    for (const Case& c : {Case{0x1005b427, "authnLevelUnauthorized"}, Case{0x38cf0434, "qopUnauthorized"},
                          Case{0x38cf044f, "reauthnUnauthorized"}, Case{0x38cf08cc, "timeOfDayUnauthorized"},
                          Case{0x38cf0428, "application specific"}}) {
        KXAuditHttpReqData e;
        e.setReqFailReason(c.code, 0);
        EXPECT_EQ(text(e.getReqFailReasonString()), c.name);
        EXPECT_FALSE(e.isAznFailure());
    }
}

}  // namespace
