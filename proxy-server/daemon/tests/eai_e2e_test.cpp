// The external authentication interface through vortaned: the echo back end
// plays the EAI application (a request header "x-echo-header-N: name: value"
// makes it answer with that header), behind the junction "/eai" whose
// "login" URLs are trigger URLs.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks that a back-end application can log a user in by putting headers into its answer, and
// that the proxy acts on them only for trigger URLs, takes them out of the answer and refuses bad
// data. A test passes the wanted answer headers to ask(), takes the cookie with sessionOf() and
// sends it with a further request, whose echoed "yt-user" tells whom the proxy holds the client
// for. Extra settings and storeCommands_ entries come before startDaemon(), while the calls to
// ask() come after it. The last tests read the application's log to see which back-end connection
// carried which request.
constexpr const char* kSession = "KV-H-session-id";

// Serves one back end under two junctions: /eai is where it plays the login application, /jct is
// an ordinary page that echoes the identity the proxy passes on.
class EaiE2e : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        jct_e2e::Backend& b = addBackend("eai-app");
        app_ = &b;
        for (const char* point : {"/eai", "/jct"}) {
            std::string xml = jct_e2e::junctionXml(point, "tcp", {jct_e2e::server(1, b.port())});
            const std::string none = "<CLIENTID>do not insert</CLIENTID>";
            // Makes both junctions pass on the client's identity, from which the tests read
            // "yt-user"; if the text to replace were missing, replace() would throw and the setup
            // would fail.
            xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
            junction(point, xml);
        }
        // The tests write this name into object paths such as "/Vortane/eai-e2e/jct", so the two
        // must change together.
        instance_.set("server", "server-name", "eai-e2e");
        instance_.set("eai", "eai-auth", "both");
        // The proxy looks for the names set here, and the tests write the same names as literals.
        // All of them begin with "am-eai-", which hasEaiHeader() relies on.
        const struct {
            const char* key;
            const char* header;
        } headers[] = {{"eai-pac-header", "am-eai-pac"},           {"eai-pac-svc-header", "am-eai-pac-svc"},
                       {"eai-user-id-header", "am-eai-user-id"},   {"eai-session-id-header", "am-eai-session-id"},
                       {"eai-auth-level-header", "am-eai-auth-level"}, {"eai-xattrs-header", "am-eai-xattrs"},
                       {"eai-redir-url-header", "am-eai-redir-url"}, {"eai-flags-header", "am-eai-flags"}};
        for (const auto& h : headers) instance_.set("eai", h.key, h.header);
        // The star covers /eai/login itself as well as /eai/login-page and /eai/login-large, but
        // not /eai/other or /eai/next.
        instance_.setStanza("eai-trigger-urls", {"trigger = /eai/login*"});
        instance_.setStanza("authentication-mechanisms",
                            {"ext-auth-interface = " +
                             daemon_test::Instance::binary("web-runtime/authn/modules/xeaimod/libxeaimod.so")});
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, "Al1ce-Pass-77\n");
        // Tests add their own commands behind this one with push_back(); assigning a new list
        // would drop alice.
        storeCommands_.push_back({"user", "add", "alice", "--password-file", pw});
    }

    // A request whose answer carries the given EAI headers.
    // A body makes it a POST (the echo of the application answers with it).
    Response ask(const std::string& target, const std::vector<std::string>& answerHeaders,
                 const std::string& session = "", const std::string& body = "") {
        jct_e2e::Client client(port());
        std::string raw = (body.empty() ? "GET " : "POST ") + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
        // Numbers the headers from 1, so that several can be asked for at once: a user and a
        // redirect become "x-echo-header-1: am-eai-user-id: alice" and "x-echo-header-2:
        // am-eai-redir-url: /jct/after".
        int n = 1;
        for (const std::string& h : answerHeaders) raw += "x-echo-header-" + std::to_string(n++) + ": " + h + "\r\n";
        if (!session.empty()) raw += "cookie: " + std::string(kSession) + "=" + session + "\r\n";
        if (!body.empty()) raw += "content-length: " + std::to_string(body.size()) + "\r\n";
        return client.exchange(raw + "\r\n" + body);
    }

    // Returns the value of the first session cookie set, or "" if there is none; ask() takes "" as
    // no cookie at all. In "KV-H-session-id=abc; Secure" the semicolon is at 19 and the value
    // starts at 16, which leaves "abc".
    static std::string sessionOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name == "set-cookie" && value.rfind(std::string(kSession) + "=", 0) == 0)
                return value.substr(std::strlen(kSession) + 1, value.find(';') - std::strlen(kSession) - 1);
        }
        return "";
    }
    // The back-end connection each request of the given target arrived on,
    // in order (the application's log: "<connection id> <request line>").
    std::vector<std::string> connectionsOf(const std::string& target) const {
        // For the line "7 GET /next HTTP/1.1" and the target "/next" this collects "7". The blanks
        // around the target keep "/next" from matching "/next-page". Targets are given without the
        // junction, as the back end sees them: /eai/next arrives as /next. Repeated requests give
        // repeated entries.
        std::vector<std::string> ids;
        for (const std::string& line : app_->requests()) {
            const size_t space = line.find(' ');
            if (space != std::string::npos && line.find(" " + target + " ", space) != std::string::npos)
                ids.push_back(line.substr(0, space));
        }
        return ids;
    }

    // Refers to the back end that addBackend() returned, so it is not to be deleted here; it stays
    // null when SetUp is skipped.
    jct_e2e::Backend* app_ = nullptr;

    // Looks at the prefix "am-eai-" alone. Attribute headers such as "tagvalue_dept" have names of
    // their own, so the tests that use them check for them separately.
    static bool hasEaiHeader(const Response& r) {
        for (const auto& [name, value] : r.headers)
            if (name.rfind("am-eai-", 0) == 0) return true;
        return false;
    }
};

TEST_F(EaiE2e, TheApplicationsAnswerOnATriggerUrlLogsTheUserIn) {
    ASSERT_TRUE(startDaemon()) << log();
    const Response login = ask("/eai/login", {"am-eai-user-id: alice", "am-eai-redir-url: /jct/after"});
    EXPECT_EQ(login.status, 302) << login.describe() << log();
    EXPECT_THAT(login.header("location"), HasSubstr("/jct/after"));
    // The headers are a message to the proxy and must not reach the browser along with the
    // redirect.
    EXPECT_FALSE(hasEaiHeader(login)) << login.describe();
    const std::string session = sessionOf(login);
    ASSERT_FALSE(session.empty()) << login.describe();

    // Follows the redirect with the new cookie: the back end must now see alice, which shows that
    // the login made a usable session and not just a 302.
    const Response after = ask("/jct/after", {}, session);
    EXPECT_EQ(after.status, 200) << after.describe();
    EXPECT_EQ(jct_e2e::Echo(after.body).value("yt-user"), "alice") << after.body;
}

TEST_F(EaiE2e, OnlyTriggerUrlsAreReadAndBadDataLogsNobodyIn) {
    ASSERT_TRUE(startDaemon()) << log();
    // Not a trigger URL: the answer goes to the browser as it is.
    const Response other = ask("/eai/other", {"am-eai-user-id: alice"});
    EXPECT_EQ(other.status, 200) << other.describe();
    EXPECT_EQ(other.header("am-eai-user-id"), "alice");
    // If the answer set no cookie, sessionOf() gives "" and the request goes out without one; in
    // either case alice must not appear.
    EXPECT_NE(jct_e2e::Echo(ask("/jct/x", {}, sessionOf(other)).body).value("yt-user"), "alice");

    // Each case names a user who exists, so the second header alone is the reason for the refusal,
    // and each has its own message to tell the reasons apart.
    const struct {
        const char* what;
        std::vector<std::string> headers;
        const char* identifier;
        unsigned long code;
    } cases[] = {
        {"an unknown flag", {"am-eai-user-id: alice", "am-eai-flags: fast"}, "QNFWA2077E", 0x38cf081d},
        {"a level beyond the configured levels", {"am-eai-user-id: alice", "am-eai-auth-level: 9"}, "QNFWA1071E",
         0x38cf042f},
        {"a named attribute missing", {"am-eai-user-id: alice", "am-eai-xattrs: x-dept"}, "QNFWA2078E", 0x38cf081e},
    };
    for (const auto& c : cases) {
        const Response r = ask("/eai/login", c.headers);
        EXPECT_NE(r.status, 302) << c.what << ": " << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, c.identifier, c.code)) << c.what << ": " << r.statusLine << "\n" << r.body.substr(0, 600);
        EXPECT_FALSE(hasEaiHeader(r)) << c.what;
        const std::string session = sessionOf(r);
        // A refusal may still set a session cookie, which is no failure in itself; the session
        // behind it just must not be alice's.
        if (!session.empty()) {
            EXPECT_NE(jct_e2e::Echo(ask("/jct/x", {}, session).body).value("yt-user"), "alice") << c.what;
        }
    }
}

// Encodes whatever is not a letter or digit, so a PAC can travel as a header value without
// characters that have a meaning there. The loop variable is unsigned because isalnum() is not
// defined for negative values and the shift below must stay within 0 to 15.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The upper four bits give the first digit and the lower four the second: '+' is 0x2B
            // and becomes "%2B".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST_F(EaiE2e, APacMadeByPolicyctlLogsItsUserInAndATamperedOneIsRefused) {
    ASSERT_TRUE(startDaemon()) << log();
    const daemon_test::RunResult exported = instance_.policy({"cred", "export", "alice"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The line end that the command prints is cut off below; left in, it would be encoded as "%0A"
    // and sent as part of the PAC.
    std::string pac = exported.out;
    while (!pac.empty() && (pac.back() == '\n' || pac.back() == '\r')) pac.pop_back();
    ASSERT_FALSE(pac.empty());

    const Response login = ask("/eai/login", {"am-eai-pac: " + percentEncoded(pac), "am-eai-redir-url: /jct/after"});
    EXPECT_EQ(login.status, 302) << login.describe() << log();
    EXPECT_FALSE(hasEaiHeader(login));
    EXPECT_EQ(jct_e2e::Echo(ask("/jct/after", {}, sessionOf(login)).body).value("yt-user"), "alice");

    std::string tampered = pac;
    // Changes one character in the middle and keeps the length. Choosing between 'A' and 'B' makes
    // sure that the new character differs from the old one.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    const Response refused = ask("/eai/login", {"am-eai-pac: " + percentEncoded(tampered)});
    EXPECT_NE(refused.status, 302) << refused.describe();
    EXPECT_TRUE(jct_e2e::pageShows(refused, "QNFWA2076E", 0x38cf081c)) << refused.statusLine << refused.body.substr(0, 400);
    EXPECT_THAT(log(), Not(HasSubstr(pac.substr(0, 40))));
}

TEST_F(EaiE2e, VerifyingTheIdentityRefusesAnotherUserForTheSession) {
    instance_.set("eai", "eai-verify-user-identity", "yes");
    const std::string pw = instance_.root() + "/bob.pw";
    daemon_test::write_file(pw, "B0b-Pass-1234\n");
    // Bob has to be a real user, so that the refusal below can come only from the session
    // belonging to someone else.
    storeCommands_.push_back({"user", "add", "bob", "--password-file", pw});
    ASSERT_TRUE(startDaemon()) << log();
    const std::string session = sessionOf(ask("/eai/login", {"am-eai-user-id: alice", "am-eai-redir-url: /jct/a"}));
    ASSERT_FALSE(session.empty());
    // The existing session goes along with the request; it is what the new identity is compared
    // with.
    const Response other = ask("/eai/login", {"am-eai-user-id: bob", "am-eai-redir-url: /jct/b"}, session);
    EXPECT_NE(other.status, 302) << other.describe();
    EXPECT_TRUE(jct_e2e::pageShows(other, "QNFAD0449E", 0x389831c1)) << other.statusLine << other.body.substr(0, 400);
    // The same user again is fine.
    EXPECT_EQ(ask("/eai/login", {"am-eai-user-id: alice", "am-eai-redir-url: /jct/c"}, session).status, 302);
    // After bob's refusal and alice's second login, the same cookie must still stand for alice.
    EXPECT_EQ(jct_e2e::Echo(ask("/jct/x", {}, session).body).value("yt-user"), "alice");
}

TEST_F(EaiE2e, AServerTaskEndsTheSessionItNamesAndOtherTasksOnlySuppressTheLogin) {
    // This setting and the POP below work together: the session gets an identifier, and the tag
    // value hands it to the back end as the header "user-session-id", where the test can read it.
    instance_.set("session", "user-session-ids", "yes");
    storeCommands_.push_back(
        {"pop", "create", "session-ids", "--attribute", "HTTP-Tag-Value=user_session_id=user-session-id"});
    storeCommands_.push_back({"pop", "attach", "/Vortane/eai-e2e/jct", "session-ids"});
    ASSERT_TRUE(startDaemon()) << log();
    const std::string session = sessionOf(ask("/eai/login", {"am-eai-user-id: alice", "am-eai-redir-url: /jct/a"}));
    ASSERT_FALSE(session.empty());
    const jct_e2e::Echo seen(ask("/jct/x", {}, session).body);
    ASSERT_EQ(seen.value("yt-user"), "alice");
    const std::string id = seen.value("user-session-id");
    ASSERT_FALSE(id.empty()) << "the back end learns the session's identifier";

    // Other words delete nothing, and the login in the same answer is not made.
    const Response other = ask("/eai/login", {"dv-eai-server-task: terminate user " + id, "am-eai-user-id: alice"});
    // Either no session was set or the one that was set is not alice's: an answer with a server
    // task must not log anyone in, even when the task is not understood.
    EXPECT_TRUE(sessionOf(other).empty() ||
                jct_e2e::Echo(ask("/jct/x", {}, sessionOf(other)).body).value("yt-user") != "alice");
    // The unknown task named this session's identifier, yet the session must live on.
    EXPECT_EQ(jct_e2e::Echo(ask("/jct/y", {}, session).body).value("yt-user"), "alice");

    // The words are accepted in capitals, and the extra word after the identifier does no harm.
    // The answer itself is not looked at; the next request shows the effect.
    ask("/eai/login", {"dv-eai-server-task: TERMINATE SESSION " + id + " now"});
    const Response after = ask("/jct/z", {}, session);
    EXPECT_NE(jct_e2e::Echo(after.body).value("yt-user"), "alice") << after.describe();
}

TEST_F(EaiE2e, ATriggerPatternThatDoesNotSplitStopsTheStart) {
    // The first pattern is good and the second has a host but no path after it, so a single bad
    // entry must be enough to stop the start.
    instance_.setStanza("eai-trigger-urls", {"trigger = /eai/login*", "trigger = http://host.example"});
    instance_.prepare();
    // Started directly and waited for, because this daemon is meant to end with status 1 and never
    // becomes ready.
    const pid_t pid = instance_.startForeground();
    EXPECT_EQ(daemon_test::Instance::wait_child(pid), 1);
    EXPECT_THAT(instance_.foregroundErr(),
                HasSubstr("Bad EAI trigger URL pattern 'http://host.example' in configuration file."));
}

TEST_F(EaiE2e, ExtendedAttributesBecomeCredentialAttributes) {
    // Sends the credential attribute "dept" to the back end as a header "dept", which makes the
    // attribute visible to the test.
    storeCommands_.push_back({"pop", "create", "eai-tags", "--attribute", "HTTP-Tag-Value=dept=dept"});
    storeCommands_.push_back({"pop", "attach", "/Vortane/eai-e2e/jct", "eai-tags"});
    ASSERT_TRUE(startDaemon()) << log();
    // "am-eai-xattrs" names the header that holds the attribute, and that header carries the value
    // percent-encoded: %6C is the letter l, so "sa%6Ces" must arrive as "sales".
    const Response login = ask("/eai/login", {"am-eai-user-id: alice", "am-eai-auth-level: 1",
                                              "am-eai-xattrs: tagvalue_dept", "tagvalue_dept: sa%6Ces",
                                              "am-eai-redir-url: /jct/a"});
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    EXPECT_TRUE(login.header("tagvalue_dept").empty()) << "the attribute header is taken out of the answer";
    const jct_e2e::Echo seen(ask("/jct/x", {}, sessionOf(login)).body);
    EXPECT_EQ(seen.value("yt-user"), "alice");
    EXPECT_EQ(seen.value("dept"), "sales") << "decoded, as a credential attribute";
}

// "dv_eai_xattr_session_lifetime" sets the session's lifetime in seconds; a
// value that is no number is logged and leaves the configured lifetime.
TEST_F(EaiE2e, TheApplicationSetsTheSessionLifetime) {
    ASSERT_TRUE(startDaemon()) << log();
    // Logs alice in with the given lifetime text, checks that the attribute header was removed,
    // and returns the cookie of the new session.
    const auto login = [&](const std::string& lifetime) {
        const Response r = ask("/eai/login", {"am-eai-user-id: alice", "am-eai-xattrs: dv_eai_xattr_session_lifetime",
                                              "dv_eai_xattr_session_lifetime: " + lifetime, "am-eai-redir-url: /jct/a"});
        EXPECT_EQ(r.status, 302) << r.describe() << log();
        EXPECT_TRUE(r.header("dv_eai_xattr_session_lifetime").empty());
        return sessionOf(r);
    };
    const auto user = [&](const std::string& session) {
        return jct_e2e::Echo(ask("/jct/x", {}, session).body).value("yt-user");
    };
    const std::string brief = login("8");
    ASSERT_FALSE(brief.empty());
    EXPECT_EQ(user(brief), "alice") << "the session lives until its lifetime is over";
    // The login must succeed in spite of the unreadable value; only the lifetime is ignored, and
    // the log quotes the text that was sent.
    const std::string unreadable = login("soon");
    ASSERT_FALSE(unreadable.empty());
    EXPECT_TRUE(logEventually("QNFWA2092E")) << log();
    EXPECT_THAT(lineWith("QNFWA2092E"), HasSubstr("('soon')"));
    // Each poll uses the session, and it must end all the same: a lifetime runs from the login and
    // is not extended by requests.
    EXPECT_TRUE(daemon_test::eventually([&] { return user(brief) != "alice"; }, 90)) << "the eight-second session ended";
    // Asked only after the short session has ended, so this one has demonstrably outlived the
    // eight seconds.
    EXPECT_EQ(user(unreadable), "alice") << "the configured lifetime holds";
}

TEST_F(EaiE2e, AStreamedAnswerReachesTheBrowserWithTheLogin) {
    ASSERT_TRUE(startDaemon()) << log();
    // The path matches the trigger pattern, but the "stream" flag asks for the application's own
    // page in place of a redirect, so the answer is a 200 that also sets the session cookie.
    const Response r = ask("/eai/login-page", {"am-eai-user-id: alice", "am-eai-flags: stream"});
    EXPECT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(jct_e2e::Echo(r.body).requestLine, HasSubstr("GET /login-page"));
    EXPECT_FALSE(hasEaiHeader(r)) << r.describe();
    const std::string session = sessionOf(r);
    ASSERT_FALSE(session.empty()) << r.describe();
    EXPECT_EQ(jct_e2e::Echo(ask("/jct/x", {}, session).body).value("yt-user"), "alice");
}

// The application's answer to a login is discarded; with
// persist-eai-connection its connection carries the next request of the
// junction, without it the connection is closed.
class EaiConnectionE2e : public EaiE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(EaiConnectionE2e, PersistEaiConnectionDecidesWhetherTheApplicationsConnectionIsKept) {
    // Each body of this test runs once with the setting on and once with it off, and the
    // expectation about the connection turns around with it.
    const bool persist = GetParam();
    instance_.set("server", "persist-eai-connection", persist ? "yes" : "no");
    ASSERT_TRUE(startDaemon()) << log();
    // An answer far longer than what one read of the connection takes: the
    // connection is reusable only once it is read to its end.
    const Response login = ask("/eai/login-large", {"am-eai-user-id: alice", "am-eai-redir-url: /jct/after"}, "",
                               std::string(100000, 'p'));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    const Response next = ask("/eai/next", {}, sessionOf(login));
    ASSERT_EQ(next.status, 200) << next.describe() << log();
    EXPECT_EQ(jct_e2e::Echo(next.body).value("yt-user"), "alice");
    const std::vector<std::string> first = connectionsOf("/login-large");
    const std::vector<std::string> second = connectionsOf("/next");
    // Exactly one line for each target is needed before the first entries are compared; a repeated
    // request would leave open which connection is meant.
    ASSERT_EQ(first.size(), 1u) << daemon_test::read_file(app_->logFile());
    ASSERT_EQ(second.size(), 1u);
    if (persist) {
        EXPECT_EQ(second[0], first[0]) << "the login's connection carries the next request";
    } else {
        // The login's connection was closed, so the next request must have come in on another one.
        EXPECT_NE(second[0], first[0]);
    }
    // Whatever came before, the answers read from the pool are whole, and
    // the connection of the last one carries a later request. It goes back
    // to the pool only after its answer reached the browser, so a request
    // sent right then may open another connection: the look is repeated.
    bool whole = true;
    EXPECT_TRUE(daemon_test::eventually(
        [&] {
            const Response again = ask("/eai/again", {}, sessionOf(login));
            if (again.status != 200 || jct_e2e::Echo(again.body).value("yt-user") != "alice") {
                ADD_FAILURE() << again.describe() << log();
                whole = false;
                return true;
            }
            const std::vector<std::string> third = connectionsOf("/again");
            // Compares the latest "/again" with the connection that carried "/next", whether that
            // was the login's own or a new one, so the check holds for both settings.
            return !third.empty() && third.back() == second[0];
        },
        30))
        << daemon_test::read_file(app_->logFile());
    EXPECT_TRUE(whole);
}

// Runs the test for false and true and names the two runs "Closed" and "Kept", so that a failure
// shows which setting it belongs to.
INSTANTIATE_TEST_SUITE_P(PersistEaiConnection, EaiConnectionE2e, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Kept" : "Closed"; });

}  // namespace
