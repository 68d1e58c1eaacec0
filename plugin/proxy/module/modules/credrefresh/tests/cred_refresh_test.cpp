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

// The exported credential is kept with the credential between requests: the
// next request after a refresh carries the new one in "yt-creds" and its
// groups in "yt-groups".
TEST_F(CredRefresh, TheNextRequestCarriesTheRefreshedIdentity) {
    ASSERT_EQ(start("", true), 0u);
    Browser b(world->handler);
    logIn(b);
    const zkntest::Answer before = b.get("/closed/a.html");
    ASSERT_TRUE(served(before)) << before.body;
    EXPECT_EQ(before.requestHeader("yt-groups"), "\"sales\"");
    const std::string oldCreds = before.requestHeader("yt-creds");
    ASSERT_EQ(oldCreds.rfind("Version=1, ", 0), 0u) << oldCreds;
    EXPECT_EQ(b.get("/closed/a.html").requestHeader("yt-creds"), oldCreds) << "the same credential, the same text";
    joinStaff();
    const std::string text = zkntest::adminTask("refresh all_sessions alice -vhost www");
    ASSERT_NE(text.find("DVZIC1118I"), std::string::npos) << text;

    const zkntest::Answer after = b.get("/closed/a.html");
    const std::string groups = after.requestHeader("yt-groups");  // in the registry's order
    EXPECT_TRUE(groups == "\"sales\",\"staff\"" || groups == "\"staff\",\"sales\"") << groups;
    const std::string newCreds = after.requestHeader("yt-creds");
    ASSERT_NE(newCreds, oldCreds);
    const std::string certificate = newCreds.substr(11);
    azn_buffer_desc buffer{certificate.size(), const_cast<char*>(certificate.data())};
    azn_creds_h_t read = 0;
    ASSERT_EQ(azn_pac_get_creds(&buffer, nullptr, &read), 0u);
    azn_attrlist_h_t attrs = 0;
    ASSERT_EQ(azn_creds_get_attrlist_for_subject(read, 0, &attrs), 0u);
    unsigned count = 0;
    EXPECT_EQ(azn_attrlist_name_get_num(attrs, azn_cred_groups, &count), 0u);
    EXPECT_EQ(count, 2u) << "the exported credential is the refreshed one";
    azn_attrlist_delete(&attrs);
    azn_creds_delete(&read);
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
