// What an administrator does with an instance of the shipped configuration,
// as the README says to: a user's session identifier read from the request
// log (its format given %{tagvalue_user_session_id}C), the session ended
// with "terminate session", every session of the user with "terminate
// all_sessions", through the real "policyctl server task"; the logins'
// audit records; and the Cache-Control of answers for logged-in users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_e2e_support.h"

namespace {

using admin_e2e::Page;
using admin_e2e::Task;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCookie = "KV-H-session-id";

class ShippedOperations : public admin_e2e::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        if (IsSkipped()) return;
        jct_e2e::Backend& b = addBackend("b1");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())}));
        junction("/open", jct_e2e::junctionXml("/open", "tcp", {jct_e2e::server(1, b.port())}));
        // Nothing of the shipped [session] is changed: the request log only
        // gets the identifier the README tells the administrator to add.
        instance_.set("logging", "request-log-format", "%u %s %U %{tagvalue_user_session_id}C");
        addUser("alice");
        const std::string server = std::string("/Vortane/") + admin_e2e::kServer;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "alice-only"},
                 {"acl", "set", "alice-only", "unauthenticated", "T"},
                 {"acl", "set", "alice-only", "any-other", "T"},
                 {"acl", "set", "alice-only", "user", "alice", "Tr"},
                 {"acl", "attach", server + "/jct", "alice-only"},
                 {"acl", "create", "open"},
                 {"acl", "set", "open", "unauthenticated", "Tr"},
                 {"acl", "set", "open", "any-other", "Tr"},
                 {"acl", "attach", server + "/open", "open"}}) {
            storeCommands_.push_back(args);
        }
    }

    Page asAlice(const std::string& path, const std::string& password, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"-u", "alice:" + password});
        return curl(path, extra);
    }
    Page withCookie(const std::string& path, const std::string& cookie) {
        return curl(path, {"-H", std::string("cookie: ") + kCookie + "=" + cookie});
    }
    // The back end answered the session's request (not the proxy's login page).
    bool reaches(const std::string& path, const std::string& cookie) {
        const Page p = withCookie(path, cookie);
        return p.status == 200 && !p.header("x-backend").empty();
    }
    static std::string cookieOf(const Page& p) {
        for (const auto& [name, value] : p.headers) {
            const std::string prefix = std::string(kCookie) + "=";
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
                return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }
    // The session identifier the request log gave alice's request for the
    // path (its last word), as an administrator reads it.
    std::string sessionIdFromTheRequestLog(const std::string& path) {
        std::string id;
        daemon_test::eventually(
            [&] {
                std::istringstream in(daemon_test::read_file(instance_.home() + "/log/request.log"));
                for (std::string line; std::getline(in, line);) {
                    if (line.rfind("alice 200 " + path + " ", 0) == 0) id = line.substr(line.rfind(' ') + 1);
                }
                return !id.empty() && id != "-";
            },
            30);
        return id;
    }
    std::string audit(const char* sink) const {
        return daemon_test::read_file(instance_.root() + "/var/kvweb/log/audit/" + sink + ".log");
    }
};

TEST_F(ShippedOperations, SessionsEndByCommandAndLoginsAreAudited) {
    ASSERT_TRUE(startDaemon()) << log();
    const Page first = asAlice("/jct/one", passwordOf("alice"));
    ASSERT_EQ(first.status, 200) << first.raw << log();
    ASSERT_FALSE(first.header("x-backend").empty()) << first.raw;
    const std::string cookie = cookieOf(first);
    ASSERT_FALSE(cookie.empty()) << first.raw;
    EXPECT_TRUE(reaches("/jct/again", cookie));

    const std::string id = sessionIdFromTheRequestLog("/jct/one");
    ASSERT_FALSE(id.empty());
    ASSERT_NE(id, "-");
    Task t = task({"terminate", "session", id});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.exit, 0);
    EXPECT_FALSE(reaches("/jct/again", cookie));
    // The session is gone: its identifier names nothing any more.
    t = task({"terminate", "session", id});
    EXPECT_EQ(t.answer, "QNFAD0345E   No matching User Session found.");
    EXPECT_EQ(t.exit, 1);

    // Two new sessions, both ended by the user's name.
    const std::string a = cookieOf(asAlice("/jct/a", passwordOf("alice")));
    const std::string b = cookieOf(asAlice("/jct/b", passwordOf("alice")));
    ASSERT_TRUE(reaches("/jct/x", a));
    ASSERT_TRUE(reaches("/jct/x", b));
    t = task({"terminate", "all_sessions", "alice"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_FALSE(reaches("/jct/x", a));
    EXPECT_FALSE(reaches("/jct/x", b));

    // A refused login too: both are recorded, each with the user it was for.
    EXPECT_TRUE(asAlice("/jct/no", "not-her-password").header("x-backend").empty());
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return audit("authn.unsuccessful").find("\"dvtrc principal\":\"alice\"") != std::string::npos; }, 30))
        << audit("authn.unsuccessful");
    EXPECT_THAT(audit("authn.unsuccessful"), HasSubstr("\"event\":101"));
    EXPECT_THAT(audit("authn.unsuccessful"), HasSubstr("\"dvtrc authntype\":\"basicAuthRFC2617\""));
    const std::string successes = audit("authn.successful");
    EXPECT_THAT(successes, HasSubstr("\"event\":101"));
    EXPECT_THAT(successes, HasSubstr("\"principal\":\"alice\""));
    // The ends by command as well.
    EXPECT_THAT(successes, HasSubstr("sessionTerminatedByAdmin"));
}

// The sessions open when the server stops end with it, and the
// administrator's record says so: nobody terminated them.
TEST_F(ShippedOperations, TheSessionsOpenAtAStopAreAuditedAsEndedByTheStop) {
    ASSERT_TRUE(startDaemon()) << log();
    const std::string cookie = cookieOf(asAlice("/jct/one", passwordOf("alice")));
    ASSERT_FALSE(cookie.empty()) << log();
    ASSERT_TRUE(reaches("/jct/two", cookie));
    EXPECT_THAT(audit("authn.successful"), Not(HasSubstr("dvtrc termreason")));
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
    daemon_ = 0;
    const std::string successes = audit("authn.successful");
    EXPECT_THAT(successes, HasSubstr("\"dvtrc termreason\":\"serverShutdown\"")) << successes;
    EXPECT_THAT(successes, Not(HasSubstr("sessionTerminatedByAdmin"))) << successes;
}

// The browser never stores an answer for a logged-in user unless its back
// end marked it public: whatever else the back end said of caching, the
// answer says "no-store". The proxy's own pages are never stored; what
// anyone may read is left as the back end sent it.
TEST_F(ShippedOperations, AnswersForLoggedInUsersAreNotStored) {
    ASSERT_TRUE(startDaemon()) << log();
    const struct {
        const char* backEnd;  // the back end's Cache-Control, "" for none
        const char* sent;     // what the browser gets
    } cases[] = {
        {"", "no-store"},
        {"max-age=60", "no-store"},
        {"private, max-age=60", "no-store"},
        {"no-cache", "no-store"},
        {"public, max-age=60", "public, max-age=60"},
        {"no-store, private", "no-store, private"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> extra;
        if (*c.backEnd != '\0') extra = {"-H", std::string("x-echo-header: cache-control: ") + c.backEnd};
        const Page mine = asAlice("/jct/page", passwordOf("alice"), extra);
        ASSERT_EQ(mine.status, 200) << mine.raw;
        EXPECT_FALSE(mine.header("x-backend").empty()) << mine.raw;
        EXPECT_EQ(mine.header("cache-control"), c.sent) << "the back end said \"" << c.backEnd << "\"";
    }
    // The unauthenticated user gets the login page instead.
    const Page prompt = curl("/jct/page");
    EXPECT_TRUE(prompt.header("x-backend").empty()) << prompt.raw;
    EXPECT_EQ(prompt.header("cache-control"), "no-cache, no-store");
    const Page open = curl("/open/page");
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.header("cache-control"), "");
}

// Forms logins leave their records as well.
TEST_F(ShippedOperations, FormsLoginsAreAudited) {
    instance_.set("forms", "forms-auth", "both");
    ASSERT_TRUE(startDaemon()) << log();
    const std::string good = "username=alice&password=" + passwordOf("alice") + "&login-form-type=pwd";
    const Page in = curl("/qzrvlogin.form", {"--data", good});
    EXPECT_FALSE(cookieOf(in).empty()) << in.raw;
    const Page out = curl("/qzrvlogin.form", {"--data", "username=alice&password=wrong&login-form-type=pwd"});
    EXPECT_EQ(out.header("cache-control"), "no-cache, no-store") << out.raw;
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return audit("authn.unsuccessful").find("formsPassword") != std::string::npos; }, 30))
        << audit("authn.unsuccessful");
    EXPECT_THAT(audit("authn.unsuccessful"), HasSubstr("\"dvtrc principal\":\"alice\""));
    EXPECT_THAT(audit("authn.successful"), HasSubstr("\"dvtrc authntype\":\"formsPassword\""));
    EXPECT_THAT(audit("authn.successful"), HasSubstr("\"principal\":\"alice\""));
}

}  // namespace
