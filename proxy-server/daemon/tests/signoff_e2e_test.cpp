// Sign-off at back ends through a real vortaned: when a session ends (a
// logout, an idle time-out) every [acnt-mgt] single-signoff-uri is asked for
// with GET through its junction as the session's user; answers other than
// 200 are logged and the next address is still tried, an address on no
// junction ends that session's sign-off.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives a running daemon as an HTTP client and then reads what the back end wrote about the
// requests it received. The fixture puts one back end behind /app, and each test sets its
// configuration before start(), because start() writes the instance out and launches the daemon.
// login() returns the session cookie that send() carries, and headsFor() picks the sign-off
// requests out of the back end's log. Sign-offs arrive on their own time after the session ends,
// so the tests poll for them before they count.
constexpr const char* kServer = "signoff-e2e";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";

// One request as the back end logged it: the request line and its headers.
struct Head {
    std::string line;
    std::vector<std::string> headers;
    // Compares the whole "name: value" line without regard to case, so "YT-User: Alice" also
    // matches "yt-user: alice". A header with the same name but another value does not match.
    bool has(const std::string& header) const {
        for (const std::string& h : headers) {
            if (jct_e2e::lower(h) == jct_e2e::lower(header)) return true;
        }
        return false;
    }
};

class SignOffE2e : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so the state has to be asked
        // for here before the instance is used.
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        // The path is fixed before addBackend because the back end gets it as an argument; heads()
        // later reads the same file.
        heads_ = instance_.root() + "/app.heads";
        jct_e2e::Backend& b = addBackend("app", {"--log-heads", heads_});
        std::string xml = jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        // The junction must tell the back end who the user is, since the tests recognise the user
        // by the yt-user header. The text being replaced has to be present in the generated XML:
        // replace() throws out_of_range if find() returned npos.
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/app", xml);
    }

    // The addresses of [acnt-mgt] single-signoff-uri, one entry each.
    void signOffUris(const std::vector<std::string>& uris) {
        std::string value;
        for (const std::string& uri : uris) {
            // Packs several entries into one value by starting a new key line inside it. For
            // {"/a", "/b"} the value is "/a", a line break, then "single-signoff-uri = /b". The
            // order of the vector is the order in the file, which the logout test relies on.
            if (!value.empty()) value += "\nsingle-signoff-uri = ";
            value += uri;
        }
        instance_.set("acnt-mgt", "single-signoff-uri", value);
    }

    // Prepares the instance, creates alice and her access rule, runs the extra policy commands and
    // launches the daemon last, so that it starts with the finished policy. The commands in more
    // run after alice exists and may therefore refer to her. Each command needs at least two
    // words, because the failure message prints args[0] and args[1].
    bool start(const std::vector<std::vector<std::string>>& more = {}) {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        // The protected object is named after the server, here /Vortane/signoff-e2e/app, so it has
        // to follow the server-name set in SetUp.
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"user", "add", "alice", "--password-file", pw},
                                                   {"acl", "create", "alice-only"},
                                                   {"acl", "set", "alice-only", "user", "alice", "Tr"},
                                                   {"acl", "attach", object, "alice-only"}}) {
            const daemon_test::RunResult r = instance_.policy(args);
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // command is recorded and the start goes on.
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        for (const auto& args : more) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground();
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    Response send(const std::string& method, const std::string& target, const std::string& cookie,
                  const std::string& body = "") {
        // Each request gets a client of its own, so nothing but the cookie ties two requests to
        // the same session. An empty cookie leaves the header out, which makes the request
        // anonymous.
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
        const std::string prefix = std::string(kCookie) + "=";
        for (const auto& [name, value] : r.headers) {
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
                return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }

    // A session of alice, after one request through the junction.
    std::string login() {
        // The anonymous request yields a first session cookie, and the form is posted under it.
        // The cookie returned is the one set by the answer to the form, not the first one; it is
        // empty if that answer set none, which the callers check.
        const Response prompt = send("GET", "/app/home", "");
        const std::string first = cookieOf(prompt);
        const Response in = send("POST", "/qzrvlogin.form", first,
                                 std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << in.describe() << log();
        const std::string session = cookieOf(in);
        EXPECT_EQ(send("GET", "/app/home", session).status, 200);
        return session;
    }

    std::vector<Head> heads() const {
        std::vector<Head> out;
        std::istringstream in(daemon_test::read_file(heads_));
        std::string line;
        while (std::getline(in, line)) {
            // A line indented by two spaces is a header of the request above it, and a line at the
            // margin starts a new request. Headers before the first request and empty lines are
            // dropped. The file is read afresh on each call, so a polling caller sees new
            // requests.
            if (line.rfind("  ", 0) == 0) {
                if (!out.empty()) out.back().headers.push_back(line.substr(2));
            } else if (!line.empty()) {
                out.push_back(Head{line, {}});
            }
        }
        return out;
    }
    std::vector<Head> headsFor(const std::string& path) const {
        std::vector<Head> out;
        for (const Head& h : heads()) {
            // The path is the one the back end sees, without /app. The space after it keeps
            // "/logout" from matching "/logout2", and the leading GET makes the method part of the
            // check.
            if (h.line.rfind("GET " + path + " ", 0) == 0) out.push_back(h);
        }
        return out;
    }

    std::string heads_;
};

TEST_F(SignOffE2e, LogoutSignsOffAtEachAddressAsTheUserAndGoesOnPastRefusals) {
    // The order matters: two addresses answer with something other than 200, the third succeeds,
    // the fourth lies on no junction, and the fifth would work if it were reached.
    signOffUris({"/app/_status/302/moved", "/app/_status/404/gone", "/app/logout", "/nowhere/logout",
                 "/app/never"});
    // Without the root junction "/nowhere" is on no junction.
    instance_.set("junction", "disable-local-junctions", "yes");
    ASSERT_TRUE(start()) << log();
    const std::string session = login();
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(send("GET", "/qzrvlogout", session).status, 200) << log();

    ASSERT_TRUE(jct_e2e::eventually([&] { return !headsFor("/logout").empty(); })) << log();
    // The message about the address without a junction is awaited before /never is checked,
    // because its absence would prove nothing while the sign-off was still under way.
    ASSERT_TRUE(logEventually("QNFNS1074E")) << log();
    for (const char* path : {"/_status/302/moved", "/_status/404/gone", "/logout"}) {
        const std::vector<Head> got = headsFor(path);
        ASSERT_EQ(got.size(), 1u) << path;
        EXPECT_TRUE(got[0].has("yt-user: alice")) << path;
    }
    EXPECT_TRUE(headsFor("/never").empty()) << "an address on no junction ends the sign-off";
    // The 302 must stand in the line of its own message, while the 404 is just looked for
    // somewhere in the log.
    EXPECT_THAT(lineWith("QNFNS1076E"), HasSubstr("302"));
    EXPECT_THAT(log(), HasSubstr("404"));
    EXPECT_THAT(lineWith("QNFNS1074E"), HasSubstr("alice"));
}

TEST_F(SignOffE2e, IdleTimeOutSignsOffOnceAndSessionsWithoutUserSendNothing) {
    signOffUris({"/app/logout"});
    // Long enough for the login's own requests on a loaded machine.
    instance_.set("session", "inactive-timeout", "2");
    ASSERT_TRUE(start()) << log();
    // An unauthenticated session ends without a sign-off.
    const Response anonymous = send("GET", "/app/home", "");
    // The cookie proves that an anonymous session really exists. It has no user, and it too passes
    // its idle limit during the sleep below.
    ASSERT_FALSE(cookieOf(anonymous).empty());
    const std::string session = login();
    ASSERT_FALSE(session.empty());
    // 3.5 seconds without a request exceed the limit of 2 seconds. The old cookie then has to
    // bring back the login form instead of the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const Response after = send("GET", "/app/home", session);
    EXPECT_THAT(after.body, HasSubstr("qzrvlogin.form")) << after.describe();
    ASSERT_TRUE(jct_e2e::eventually([&] { return !headsFor("/logout").empty(); })) << log();
    // The pause gives a second, unwanted sign-off time to arrive; without it the count of one
    // could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<Head> got = headsFor("/logout");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].has("yt-user: alice"));
}

TEST_F(SignOffE2e, ADisplacedSessionSignsOffOnce) {
    signOffUris({"/app/logout"});
    // One session per user; a new login displaces the old one.
    instance_.set("session", "enforce-max-sessions-policy", "yes");
    instance_.set("session", "enforce-local-max-sessions-policy", "yes");
    instance_.set("session", "prompt-for-displacement", "no");
    const std::string etc = instance_.root() + "/opt/Quellmark/etc";
    std::filesystem::create_directories(etc);
    // This maps the session limit to the account attribute maxSessions, which the extra policy
    // command below sets to displace for alice. Both names have to agree or the limit would not
    // apply to her.
    daemon_test::write_file(etc + "/kv.conf", "[ldap-ext-cred-tags-41]\nmax_concurrent_web_sessions = maxSessions\n");
    ASSERT_TRUE(start({{"account", "alice", "--attribute", "maxSessions=displace"}})) << log();
    const std::string first = login();
    ASSERT_FALSE(first.empty());
    // Nothing has been displaced after the first login, so a sign-off seen later belongs to the
    // second one.
    EXPECT_TRUE(headsFor("/logout").empty());
    const std::string second = login();
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(jct_e2e::eventually([&] { return !headsFor("/logout").empty(); })) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<Head> got = headsFor("/logout");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].has("yt-user: alice"));
    // The new session still works, so it was the older one that ended.
    EXPECT_EQ(send("GET", "/app/home", second).status, 200);
}

}  // namespace
