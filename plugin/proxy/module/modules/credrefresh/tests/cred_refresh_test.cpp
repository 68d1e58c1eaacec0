// "refresh all_sessions": alice's sessions get a freshly built credential
// (her new group opens a page) unless the rules preserve the attribute; a
// user without sessions, an administrator without permission and rules that
// are neither "preserve" nor "refresh".
#include <string>

#include <gtest/gtest.h>

#include "cred_refresh_world.h"
#include "pic_msgs.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Browser;

class CredRefresh : public credrefreshtest::RefreshWorld {};

// The rules decide whether the group list of the old credential (sales) is
// kept or the new one (sales, staff) taken; rules are matched first to
// last, an attribute no rule names is refreshed.
TEST_F(CredRefresh, TheRulesKeepOrRefreshAttributes) {
    struct Case {
        const char* rules;
        bool refreshed;
    } const cases[] = {
        {"", true},
        {"azn_cred_groups = preserve\n", false},
        {"AZN_CRED_GROUPS = refresh\n", true},
        {"azn_cred_* = refresh\nazn_cred_groups = preserve\n", true},
        {"*group* = preserve\n*= refresh\n", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(c.rules), 0u) << c.rules;
        Browser b(world->handler);
        logIn(b);
        ASSERT_FALSE(served(b.get("/staff/a.html"))) << c.rules;
        joinStaff();
        EXPECT_FALSE(served(b.get("/staff/a.html"))) << "the session's credential is the old one";
        const std::string text = zkntest::adminTask("refresh all_sessions alice -vhost www");
        EXPECT_NE(text.find("DVZIC1118I   Credential refresh operation succeeded for the virtual host: www"),
                  std::string::npos)
            << text;
        EXPECT_EQ(served(b.get("/staff/a.html")), c.refreshed) << c.rules;
        EXPECT_TRUE(served(b.get("/closed/a.html"))) << "still logged in";
        world.reset();
    }
}

TEST_F(CredRefresh, AUserWithoutSessionsAndAnAdministratorWithoutPermission) {
    ASSERT_EQ(start(), 0u);
    EXPECT_NE(zkntest::adminTask("refresh all_sessions alice").find(
                  "DVZIC1129I   User alice was not logged in to the virtual host: www"),
              std::string::npos);
    Browser b(world->handler);
    logIn(b);
    EXPECT_NE(zkntest::adminTask("refresh all_sessions Alice").find("DVZIC1129I"), std::string::npos)
        << "user names are compared in their case";
    EXPECT_NE(zkntest::adminTask("refresh all_sessions alice", "bob").find("DVZIC1116W"), std::string::npos);
    EXPECT_NE(zkntest::adminTask("refresh all_sessions alice -vhost lower").find("DVZIC1003E"), std::string::npos);
}

// Every entry that is neither "preserve" nor "refresh" is named; the start
// fails once all are checked.
TEST_F(CredRefresh, RulesNeitherPreserveNorRefreshFailTheStart) {
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    EXPECT_EQ(start("a* = keep\nb* = preserve\nc* = drop\n"), DVZIC0220E);
    const auto named = capture.textsOf(DVZIC0222E);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_NE(named[0].find("a*"), std::string::npos) << named[0];
    EXPECT_NE(named[1].find("c*"), std::string::npos) << named[1];
}

}  // namespace
