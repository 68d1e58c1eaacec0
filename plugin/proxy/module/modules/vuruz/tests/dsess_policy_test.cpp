// The concurrent-session policy and the displacement form through the road:
// the registry's per-user policy limits alice's sessions on the server; with
// "displace" and a displacement form the second login is held back until
// the user answers; values of the policy that are no number are refused.
#include <string>

#include <gtest/gtest.h>

#include "dsess_world.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace {

using dsesstest::kCookie;
using zkntest::Answer;
using zkntest::Browser;

std::vector<std::vector<std::string>> policy(const std::string& value) {
    // "--": a value such as "-3" is a value, not an option of the tool.
    return {{"user", "policy", "alice", "max-concurrent-web-sessions", "--", value}};
}

const std::string kDisplacement =
    "vuruz-displacement-form = displace.html\nvuruz-displacement-uri = /dsess/displace\n";

class DSessPolicy : public dsesstest::DSessWorld {
protected:
    /* The held login's form, as a second login gets it. */
    Answer secondLogin(Browser& b) { return logIn(b); }
    int aliceSessions() {
        int n = 0;
        for (const auto& [id, info] : server->sessions("www"))
            if (server->session(id, "www").count("com.bexolin.dv.qx.user-name\tqlv") != 0) ++n;
        return n;
    }
};

// With a limit of 1 (the registry's policy) a second login is refused with
// DVZIC1057W and not cached; the first session stays.
TEST_F(DSessPolicy, ALimitOfOneRefusesTheSecondLogin) {
    ASSERT_EQ(start("", "", "", policy("1")), 0u);
    Browser first(world->handler);
    logIn(first);
    ASSERT_TRUE(served(first.get("/closed/a.html")));
    Browser second(world->handler);
    const Answer refused = logIn(second);
    EXPECT_NE(refused.body.find("Error code: 0x35F02421"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("The concurrent session limit for the user has been reached."), std::string::npos);
    EXPECT_TRUE(second.cookie(kCookie).empty());
    EXPECT_TRUE(served(first.get("/closed/a.html")));
    EXPECT_EQ(aliceSessions(), 1);
}

// "displace" with a displacement form: the second login gets the form and
// is held (the server sees an unauthenticated session); "yes" in any letter
// case restores the login and ends the first session; "no" ends the new
// one and keeps the first.
class DSessDisplacement : public DSessPolicy, public testing::WithParamInterface<const char*> {};

TEST_P(DSessDisplacement, TheFormHoldsTheLoginUntilTheAnswer) {
    const std::string answer = GetParam();
    ASSERT_EQ(start(kDisplacement, "", "", policy("displace")), 0u);
    Browser first(world->handler);
    logIn(first);
    ASSERT_TRUE(served(first.get("/closed/a.html")));
    Browser second(world->handler);
    const Answer form = logIn(second);
    ASSERT_NE(form.body.find("name=\"answer\""), std::string::npos) << form.body;
    EXPECT_FALSE(second.cookie(kCookie).empty()) << "the held session has its cookie";
    EXPECT_FALSE(served(second.get("/closed/a.html"))) << "not served while held";
    EXPECT_TRUE(served(first.get("/closed/a.html")));
    EXPECT_EQ(aliceSessions(), 1) << "the held login does not count";

    const Answer done = second.post("/dsess/displace", "answer=" + answer);
    if (answer[0] == 'y' || answer[0] == 'Y') {
        EXPECT_TRUE(served(second.get("/closed/a.html"))) << done.body;
        EXPECT_TRUE(dsesstest::eventually([&] { return !served(first.get("/closed/a.html")); }))
            << "the other session is displaced";
    } else {
        EXPECT_FALSE(served(second.get("/closed/a.html")));
        EXPECT_TRUE(served(first.get("/closed/a.html")));
    }
    EXPECT_EQ(aliceSessions(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, DSessDisplacement, testing::Values("yEs", "No"));

// An answer that is neither the yes nor the no text (a prefix, a blank
// after it) is refused with DVZIC0402E and the login stays held; a parallel
// request of the held session that logs in again gets the form again.
TEST_F(DSessPolicy, AnAnswerOtherThanYesOrNoKeepsTheLoginHeld) {
    ASSERT_EQ(start(kDisplacement, "", "", policy("displace")), 0u);
    Browser first(world->handler);
    logIn(first);
    ASSERT_TRUE(served(first.get("/closed/a.html")));
    Browser second(world->handler);
    ASSERT_NE(logIn(second).body.find("name=\"answer\""), std::string::npos);
    for (const char* bad : {"Ye", "Yes+", "maybe"}) {
        zkntest::LogCapture& capture = zkntest::LogCapture::get();
        second.post("/dsess/displace", std::string("answer=") + bad);
        EXPECT_TRUE(capture.has(DVZIC0402E)) << bad;
    }
    EXPECT_TRUE(served(first.get("/closed/a.html")));
    // Logging in again in the held session: the form again, not a session.
    const Answer again = logIn(second);
    EXPECT_NE(again.body.find("name=\"answer\""), std::string::npos) << again.body;
    EXPECT_TRUE(served(first.get("/closed/a.html")));
    const Answer done = second.post("/dsess/displace", "answer=Yes");
    EXPECT_TRUE(served(second.get("/closed/a.html"))) << done.body;
}

// "displace" without a displacement form: the policy goes to the server as
// the session limit and the first session is ended there at once.
TEST_F(DSessPolicy, DisplaceWithoutAFormEndsTheOtherSessionAtOnce) {
    ASSERT_EQ(start("", "", "", policy("displace")), 0u);
    Browser first(world->handler);
    logIn(first);
    ASSERT_TRUE(served(first.get("/closed/a.html")));
    Browser second(world->handler);
    logIn(second);
    EXPECT_TRUE(served(second.get("/closed/a.html")));
    EXPECT_TRUE(dsesstest::eventually([&] { return !served(first.get("/closed/a.html")); }));
    EXPECT_EQ(aliceSessions(), 1);
}

// Policy values that are no positive number are logged with the user's
// name and the login is not stored.
TEST_F(DSessPolicy, PolicyValuesThatAreNoNumberAreRefused) {
    for (const char* value : {"0", "-3", "5x", ""}) {
        ASSERT_EQ(start("", "", "", policy(value)), 0u);
        zkntest::LogCapture& capture = zkntest::LogCapture::get();
        Browser b(world->handler);
        logIn(b);
        EXPECT_TRUE(capture.has(DVZIC1065E)) << "'" << value << "'";
        EXPECT_NE(capture.textOf(DVZIC1065E).find("user alice"), std::string::npos) << capture.textOf(DVZIC1065E);
        EXPECT_TRUE(b.cookie(kCookie).empty()) << value;
        world.reset();
    }
}

// The marker of an account attribute the user lacks is no limit: both
// logins are served.
TEST_F(DSessPolicy, AMissingAccountAttributeIsNoLimit) {
    ASSERT_EQ(start("", "", "", policy("NOT_FOUND")), 0u);
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    Browser first(world->handler), second(world->handler);
    logIn(first);
    logIn(second);
    EXPECT_FALSE(capture.has(DVZIC1065E)) << capture.textOf(DVZIC1065E);
    EXPECT_FALSE(first.cookie(kCookie).empty());
    EXPECT_FALSE(second.cookie(kCookie).empty());
    EXPECT_EQ(aliceSessions(), 2);
}

// A failed login is reported to the server with the user's name; a
// successful one is not.
TEST_F(DSessPolicy, FailedLoginsAreReportedToTheServer) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    logIn(b, "alice", "wrong-password");
    EXPECT_EQ(server->count("registerAuthFailure"), 1);
    logIn(b);
    EXPECT_EQ(server->count("registerAuthFailure"), 1);
}

}  // namespace
