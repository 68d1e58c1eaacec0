// The session commands on a running vortaned: alice logged in by forms in
// separate sessions, her sessions ended all at once or one by its user
// session identifier (as the back end saw it), and her credential refreshed
// after a change of her groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_e2e_support.h"

namespace {

using admin_e2e::Task;
using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCookie = "KV-H-session-id";

class SessionCommands : public admin_e2e::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        if (IsSkipped()) return;
        jct_e2e::Backend& b = addBackend("b1");
        // The back end is told the user's groups and the session's
        // identifier.
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/jct", xml);
        // Sessions are tracked by user and named by identifiers.
        instance_.set("session", "user-session-ids", "yes");
        // Store edits reach the running server within a second.
        instance_.set("aznapi-configuration", "cache-refresh-interval", "1");
        addUser("alice");
        const std::string object = std::string("/Vortane/") + admin_e2e::kServer + "/jct";
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"group", "add", "staff"},
                 {"group", "member", "staff", "alice"},
                 {"acl", "create", "alice-only"},
                 {"acl", "set", "alice-only", "unauthenticated", "T"},
                 {"acl", "set", "alice-only", "any-other", "T"},
                 {"acl", "set", "alice-only", "user", "alice", "Tr"},
                 {"acl", "attach", object, "alice-only"},
                 {"pop", "create", "session-ids", "--attribute",
                  "HTTP-Tag-Value=user_session_id=user-session-id"},
                 {"pop", "attach", object, "session-ids"}}) {
            storeCommands_.push_back(args);
        }
    }

    Response send(const std::string& method, const std::string& target, const std::string& cookie,
                  const std::string& body = "") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            const std::string prefix = std::string(kCookie) + "=";
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
                return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }
    // A new session of alice: its cookie.
    std::string login() {
        const Response prompt = send("GET", "/jct/x", "");
        EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe();
        const Response in = send("POST", "/qzrvlogin.form", cookieOf(prompt),
                                 "username=alice&password=" + passwordOf("alice") + "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << in.describe() << log();
        return cookieOf(in);
    }
    // What the back end saw of the session's request, or nothing when the
    // proxy asked for a login instead.
    bool reaches(const std::string& cookie, Echo* echo = nullptr) {
        const Response r = send("GET", "/jct/x", cookie);
        if (r.status != 200 || r.header("x-backend").empty()) return false;
        if (echo != nullptr) *echo = Echo(r.body);
        return true;
    }
};

TEST_F(SessionCommands, TerminateEndsTheSessionsOfAUserOrOneSession) {
    ASSERT_TRUE(startDaemon()) << log();
    const std::string first = login();
    const std::string second = login();
    ASSERT_NE(first, second);
    Echo one(""), two("");
    ASSERT_TRUE(reaches(first, &one));
    ASSERT_TRUE(reaches(second, &two));
    const std::string id = one.value("user-session-id");
    ASSERT_FALSE(id.empty()) << one.requestLine;
    EXPECT_NE(id, two.value("user-session-id"));

    // An identifier without its server part is refused before the cache is asked.
    Task t = task({"terminate", "session", "_" + id.substr(id.find('_') + 1)});
    EXPECT_EQ(t.answer, "QNFAD0342E   Error reading input user session id.");
    EXPECT_EQ(t.errcode, "0x38983156");
    EXPECT_TRUE(reaches(first));
    // One that does not read is the administrator's mistake: answered, and
    // no error of the server's in its log.
    for (const std::string& malformed : {id.substr(0, id.find('_') + 1) + "not-an-identifier", std::string("x_%%")}) {
        t = task({"terminate", "session", malformed});
        EXPECT_EQ(t.answer, "QNFAD0342E   Error reading input user session id.") << malformed;
        EXPECT_EQ(t.errcode, "0x38983156") << malformed;
    }
    EXPECT_EQ(log().find("QNFAD0342E"), std::string::npos) << log();
    EXPECT_TRUE(reaches(first));

    t = task({"terminate", "session", id});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "");
    EXPECT_FALSE(reaches(first));
    EXPECT_TRUE(reaches(second));
    t = task({"terminate", "session", id});
    EXPECT_EQ(t.answer, "QNFAD0345E   No matching User Session found.");
    EXPECT_EQ(t.errcode, "0x38983159");

    const std::string third = login();
    ASSERT_TRUE(reaches(third));
    // The user is named in any case.
    t = task({"terminate", "all_sessions", "ALICE"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0358I   Number of sessions terminated: 2");
    EXPECT_FALSE(reaches(second));
    EXPECT_FALSE(reaches(third));

    t = task({"terminate", "all_sessions", "bob"});
    EXPECT_EQ(t.answer, "QNFAD0344I   User not logged in.");
    EXPECT_EQ(t.errcode, "0x38983158");
    t = task({"terminate", "all_sessions"});
    EXPECT_EQ(t.errcode, "0x38cfc1ad");
}

TEST_F(SessionCommands, RefreshGivesTheSessionsTheirNewGroups) {
    ASSERT_TRUE(startDaemon()) << log();
    const std::string session = login();
    Echo echo("");
    ASSERT_TRUE(reaches(session, &echo));
    EXPECT_THAT(echo.value("yt-groups"), HasSubstr("staff"));
    EXPECT_THAT(echo.value("yt-groups"), Not(HasSubstr("auditors")));

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"group", "add", "auditors"}, {"group", "member", "auditors", "alice"}}) {
        const daemon_test::RunResult r = instance_.policy(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Until the server has read the store again, a refresh finds the old
    // groups: repeated until it does (bounded).
    Task t;
    const bool refreshed = daemon_test::eventually(
        [&] {
            t = task({"refresh", "all_sessions", "alice"});
            return reaches(session, &echo) && echo.value("yt-groups").find("auditors") != std::string::npos;
        },
        30);
    EXPECT_TRUE(refreshed) << echo.value("yt-groups");
    EXPECT_EQ(t.answer, "QNFWA2043I   The user's credential was updated.");
    EXPECT_EQ(t.errcode, "0x0");

    t = task({"refresh", "all_sessions", "bob"});
    EXPECT_EQ(t.errcode, "0x38cf07fa") << t.describe();
    EXPECT_EQ(t.answer, "QNFWA2042W   The user is not logged in to the web server.");
}

}  // namespace
