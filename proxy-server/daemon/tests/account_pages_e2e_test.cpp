// The account-management pages through a real vortaned and a policy store
// with alice (a switch-user administrator), bob and carol (whom nobody may
// switch to): switch user and back with its audit events, the form's
// refusals, and the temporary session cookie that hands a session to
// another browser.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/login_origin_cases.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Used both as the configured server name and in the object names of the policy store. The two
// must agree, or the ACL and POP would be attached to objects the server does not ask about.
constexpr const char* kServer = "pages-e2e";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kTempCookie = "KV-TEMP-session-id";

// Gives "alice-Pass-77" for alice. The characters need no escaping in a form body, so the tests
// paste passwords in as they are.
std::string passwordOf(const std::string& user) { return user + "-Pass-77"; }

// SetUp only writes configuration. A test adds its own settings and then calls start(), which
// fills the policy store and launches the daemon, so a setting made after start() comes too late.
class AccountPagesE2e : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked for here
        // before the fixture's members are used.
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        instance_.set("aznapi-configuration", "pre-600-authentication-auditing", "no");
        // The temporary cookie test expects this number again as Max-Age=120.
        instance_.set("session", "temp-session-max-lifetime", "120");
        // eventSeen reads the audit files while the daemon is still running, so lines must not
        // wait long in a buffer.
        instance_.set("logging", "flush-time", "1");
        jct_e2e::Backend& b = addBackend("app");
        std::string xml = jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        // The back end has to be told who the user is, since the tests read the name from the
        // echoed yt-user header. If the default text were absent, find would give npos and replace
        // would throw, so a changed template cannot go unnoticed.
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/app", xml);
        const std::string module =
            daemon_test::Instance::binary("web-runtime/authn/modules/switchauthn/libswitchauthn.so");
        instance_.setStanza("authentication-mechanisms", {"su-password = " + module});
        daemon_test::write_file(instance_.home() + "/etc/kvaudit.conf", "[events]\n");
    }

    // The extra commands run after the standard ones and may therefore refer to the users, groups
    // and objects made there. A failing command is recorded without stopping the start; the return
    // value says only whether the daemon became ready.
    bool start(const std::vector<std::vector<std::string>>& more = {},
               std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        // Written only for a test that has set routing_ before calling start().
        if (!routing_.empty()) daemon_test::write_file(instance_.home() + "/etc/routing", routing_);
        const std::string object = std::string("/Vortane/") + kServer + "/app";
        std::vector<std::vector<std::string>> commands;
        for (const char* user : {"alice", "bob", "carol"}) {
            const std::string pw = instance_.home() + "/etc/" + user + ".pw";
            daemon_test::write_file(pw, passwordOf(user) + "\n");
            commands.push_back({"user", "add", user, "--password-file", pw});
        }
        // The order matters: an ACL or POP is created before it is attached. The two
        // HTTP-Tag-Value attributes tie credential attributes to request headers, su-admin to
        // X-Su-Admin and dept to X-Dept, which the tests look up in the echoed request.
        const std::vector<std::vector<std::string>> rest = {
            {"group", "member", "su-admins", "alice"},
            {"group", "member", "su-excluded", "carol"},
            {"acl", "create", "users"},
            {"acl", "set", "users", "any-other", "Tr"},
            {"acl", "attach", object, "users"},
            {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=su-admin=X-Su-Admin", "--attribute",
             "HTTP-Tag-Value=dept=X-Dept"},
            {"pop", "attach", object, "tagged"},
        };
        commands.insert(commands.end(), rest.begin(), rest.end());
        commands.insert(commands.end(), more.begin(), more.end());
        for (const auto& args : commands) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground(std::move(environment));
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    // Opens a new client for each request and keeps no cookies: the caller passes them each time,
    // and so decides which browser the request comes from. An empty type leaves the content-type
    // header out altogether.
    Response send(const std::string& method, const std::string& target, const std::string& cookies,
                  const std::string& body = "", const std::string& extra = "",
                  const std::string& type = "application/x-www-form-urlencoded") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookies.empty()) raw += "cookie: " + cookies + "\r\n";
        // Inserted as it stands among the headers, so whatever is passed must consist of whole
        // lines, each ending in CR LF.
        raw += extra;
        if (method == "POST") {
            if (!type.empty()) raw += "content-type: " + type + "\r\n";
            raw += "content-length: " + std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
    static std::string session(const std::string& value) { return std::string(kCookie) + "=" + value; }

    // Returns the value of the first matching header with all its attributes, or an empty string.
    // Including the equals sign in the prefix keeps a longer cookie name with the same beginning
    // from matching.
    static std::string setCookie(const Response& r, const std::string& name) {
        for (const auto& [n, value] : r.headers) {
            if (n == "set-cookie" && value.rfind(name + "=", 0) == 0) return value;
        }
        return "";
    }
    static std::string cookieValue(const Response& r, const std::string& name) {
        const std::string line = setCookie(r, name);
        if (line.empty()) return "";
        // For "KV-H-session-id=abc; Path=/" the name has 15 characters, the value starts at 16 and
        // the semicolon is at 19, so 19 - 15 - 1 = 3 characters are taken. Without a semicolon the
        // count is huge and substr takes the rest.
        return line.substr(name.size() + 1, line.find(';') - name.size() - 1);
    }

    // The anonymous request comes first because the form is posted under the session cookie of the
    // prompt. The cookie returned is the one set by the answer to the login, or an empty string if
    // that answer set none.
    std::string login(const std::string& user) {
        const Response prompt = send("GET", "/app/home", "");
        const std::string first = cookieValue(prompt, kCookie);
        const Response in = send("POST", "/qzrvlogin.form", session(first),
                                 "username=" + user + "&password=" + passwordOf(user) + "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << in.describe() << log();
        return cookieValue(in, kCookie);
    }

    std::string referer(const std::string& path) const {
        return "referer: http://127.0.0.1:" + std::to_string(port()) + path + "\r\n";
    }

    // Reads both files afresh on each call, so that polling sees new lines. All successful events
    // come before the unsuccessful ones, so the order of the result is not the order in time.
    std::vector<std::string> authnEvents() const {
        std::vector<std::string> out;
        for (const char* sink : {"authn.successful", "authn.unsuccessful"}) {
            std::istringstream in(daemon_test::read_file(instance_.root() + "/var/kvweb/log/audit/" + sink + ".log"));
            for (std::string line; std::getline(in, line);) out.push_back(line);
        }
        return out;
    }
    // Number and text must be on the same line, in either of the two files. It has to poll because
    // the daemon may write the audit line after it has answered the request.
    bool eventSeen(int number, const std::string& text) const {
        return daemon_test::eventually([&] {
            for (const std::string& line : authnEvents()) {
                if (line.find("\"event\":" + std::to_string(number)) != std::string::npos &&
                    line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        }, 30);
    }
};

// Follows one session cookie through three states: alice, alice acting as bob, and alice again
// after the logout.
TEST_F(AccountPagesE2e, AdministratorSwitchesToBobAndLogsOutBackToHerOwnSession) {
    ASSERT_TRUE(start()) << log();
    const std::string alice = login("alice");
    ASSERT_FALSE(alice.empty());

    // The referer is the page the administrator comes from. It is remembered across the switch,
    // and the logout below has to lead back to it.
    const Response page = send("GET", "/switchuser.html", session(alice), "", referer("/app/started-here"));
    ASSERT_EQ(page.status, 200) << page.describe() << log();
    EXPECT_THAT(page.body, HasSubstr("/qzrvsu.form"));

    const Response switched = send("POST", "/qzrvsu.form", session(alice),
                                   "username=bob&dest_url=%2Fapp%2Fas-bob&auth_method=su-forms");
    ASSERT_EQ(switched.status, 302) << switched.describe() << log();
    EXPECT_THAT(switched.header("location"), HasSubstr("/app/as-bob"));
    // The switch may keep the session cookie or set a new one; without a new one the old cookie
    // remains in use.
    const std::string cookie = cookieValue(switched, kCookie).empty() ? alice : cookieValue(switched, kCookie);

    const Response asBob = send("GET", "/app/as-bob", session(cookie));
    ASSERT_EQ(asBob.status, 200) << asBob.describe() << log();
    const Echo seen(asBob.body);
    EXPECT_EQ(seen.value("yt-user"), "bob") << asBob.body;
    // The back end sees bob as the user, but the administrator's name still reaches it in the
    // header that the POP ties to su-admin.
    EXPECT_EQ(seen.value("x-su-admin"), "alice") << asBob.body;
    EXPECT_TRUE(eventSeen(126, "bob")) << log();

    const Response out = send("GET", "/qzrvlogout", session(cookie));
    ASSERT_EQ(out.status, 302) << out.describe() << log();
    EXPECT_THAT(out.header("location"), HasSubstr("/app/started-here"));
    // Sent with the same cookie as the logout: that ended only bob's session, and alice goes on
    // without a new login.
    const Response back = send("GET", "/app/again", session(cookie));
    ASSERT_EQ(back.status, 200) << back.describe();
    EXPECT_EQ(Echo(back.body).value("yt-user"), "alice") << back.body;
    EXPECT_TRUE(eventSeen(127, "userLoggedOut")) << log();
}

TEST_F(AccountPagesE2e, SwitchUserFormRefusalsAndTheDestinationCutAtALineFeed) {
    ASSERT_TRUE(start()) << log();
    struct Case {
        const char* name;
        std::string body;
        int status;          // of the answer
        const char* shows;   // the message the page names ("" for a redirect)
        unsigned long code;
    };
    // A refusal is a page with status 200 that names a message, not a redirect. The low twelve
    // bits of each code are the message number: 0x7eb is 2027 and 0x0d8 is 216. The first row
    // carries x=1 so that it has three arguments like the others.
    const std::vector<Case> cases = {
        {"no user name", "dest_url=%2Fapp%2Fx&auth_method=su-forms&x=1", 200, "QNFWA2027E", 0x38cf07eb},
        {"empty destination", "username=bob&dest_url=&auth_method=su-forms", 200, "QNFWA2027E", 0x38cf07eb},
        {"unknown method", "username=bob&dest_url=%2Fapp%2Fx&auth_method=su-magic", 200, "QNFWA2027E", 0x38cf07eb},
        {"another host", "username=bob&dest_url=http%3A%2F%2Fevil.example%2F&auth_method=su-forms", 200,
         "QNFWA2027E", 0x38cf07eb},
        {"protocol-relative", "username=bob&dest_url=%2F%2Fevil.example%2F&auth_method=su-forms", 200,
         "QNFWA2027E", 0x38cf07eb},
        {"method not configured", "username=bob&dest_url=%2Fapp%2Fx&auth_method=su-certificate", 200,
         "QNFWA2021E", 0x38cf07e5},
        {"an excluded user", "username=carol&dest_url=%2Fapp%2Fx&auth_method=su-forms", 200, "QNFIA0216E",
         0x132120d8},
        {"another administrator", "username=alice&dest_url=%2Fapp%2Fx&auth_method=su-ba", 200, "QNFIA0216E",
         0x132120d8},
    };
    const std::string alice = login("alice");
    // All rows share one session. The request after each refusal shows that it is still alice's,
    // which is also what the next row needs to start from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = send("POST", "/qzrvsu.form", session(alice), c.body);
        EXPECT_EQ(r.status, c.status) << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, c.shows, c.code)) << r.describe();
        // Still alice.
        EXPECT_EQ(Echo(send("GET", "/app/who", session(alice)).body).value("yt-user"), "alice");
    }
    EXPECT_TRUE(eventSeen(126, "carol")) << "refusals are audited";

    // A line feed ends the destination.
    const Response cut = send("POST", "/qzrvsu.form", session(alice),
                              "username=bob&dest_url=%2Fapp%2Fshort%0Aset-cookie%3A%20x%3D1&auth_method=su-ba");
    // This request is accepted and does switch alice to bob, so it has to come after the loop that
    // relies on her own session.
    ASSERT_EQ(cut.status, 302) << cut.describe() << log();
    EXPECT_THAT(cut.header("location"), HasSubstr("/app/short"));
    // Let through, the decoded %0A would end the location line, and the rest of the value would
    // stand in the answer as a header of its own.
    EXPECT_THAT(cut.header("location"), Not(HasSubstr("set-cookie")));

    // A user who is no administrator finds no such pages.
    const std::string bob = login("bob");
    const Response form = send("GET", "/switchuser.html", session(bob));
    EXPECT_EQ(form.status, 404) << form.describe();
    // The POST is tried separately because a browser can send the form without having fetched the
    // page.
    const Response post = send("POST", "/qzrvsu.form", session(bob),
                               "username=carol&dest_url=%2Fapp%2Fx&auth_method=su-forms");
    EXPECT_EQ(post.status, 404) << post.describe();
}

TEST_F(AccountPagesE2e, TemporarySessionCookieHandsTheSessionToASecondBrowser) {
    // Must be set before start(); the HttpOnly check below depends on it.
    instance_.set("server", "use-http-only-cookies", "yes");
    ASSERT_TRUE(start()) << log();
    const std::string alice = login("alice");

    const Response temp = send("GET", "/qzrvtempsession", session(alice));
    ASSERT_EQ(temp.status, 200) << temp.describe() << log();
    const std::string line = setCookie(temp, kTempCookie);
    ASSERT_FALSE(line.empty()) << temp.describe();
    EXPECT_THAT(line, HasSubstr("Path=/"));
    EXPECT_THAT(line, HasSubstr("HttpOnly"));
    EXPECT_THAT(line, HasSubstr("Max-Age=120"));
    EXPECT_THAT(line, HasSubstr("SameSite=Lax"));
    EXPECT_THAT(line, Not(HasSubstr("Secure"))) << "an HTTP session cookie";
    const std::string key = cookieValue(temp, kTempCookie);
    // The value of alice's session cookie must not appear in the temporary one, which would
    // otherwise give away the session itself.
    EXPECT_THAT(line, Not(HasSubstr(alice)));

    // Another browser with only the temporary cookie is alice.
    const Response other = send("GET", "/app/elsewhere", std::string(kTempCookie) + "=" + key);
    ASSERT_EQ(other.status, 200) << other.describe() << log();
    EXPECT_EQ(Echo(other.body).value("yt-user"), "alice") << other.body;

    // "url=" sends the browser on, to a page of this server only.
    const Response onward = send("GET", "/qzrvtempsession?url=/app/next", session(alice));
    EXPECT_EQ(onward.status, 302) << onward.describe();
    EXPECT_THAT(onward.header("location"), HasSubstr("/app/next"));
    EXPECT_FALSE(setCookie(onward, kTempCookie).empty());
    // A target on another host gets the plain page with status 200, as if no target had been
    // given, and not a redirect.
    const Response away = send("GET", "/qzrvtempsession?url=http://evil.example/", session(alice));
    EXPECT_EQ(away.status, 200) << away.describe();
    EXPECT_THAT(away.header("location"), Not(HasSubstr("evil")));
}

// The value passes through three settings: the store holds department=sales for alice, the
// credential policy stanza turns department into the attribute tagvalue_dept, and the POP from
// start() sends that attribute on as X-Dept.
TEST_F(AccountPagesE2e, RegistryPoliciesReachTheBackEndAsCredentialAttributes) {
    const std::string service =
        daemon_test::Instance::binary("web-runtime/authn/modules/credpolsvc/libdvwcredpolsvc.so");
    instance_.setStanza("aznapi-entitlement-services", {"ZEL_REG_ENT_SVC = builtin", "dvwcredpolsvc = " + service});
    instance_.setStanza("credential-policy-attributes", {"department = tagvalue_dept"});
    ASSERT_TRUE(start({{"user", "policy", "alice", "department", "sales"}})) << log();
    const std::string alice = login("alice");
    const Response r = send("GET", "/app/policies", session(alice));
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).value("x-dept"), "sales") << r.body;
    // Bob has no such policy: the header says so.
    const Response bob = send("GET", "/app/policies", session(login("bob")));
    // The header is sent even without a value, so the back end can tell a missing attribute from a
    // header that was not configured.
    EXPECT_EQ(Echo(bob.body).value("x-dept"), "NOT_FOUND") << bob.body;
}

TEST_F(AccountPagesE2e, DecisionInformationProviderRedirectKeepsTheRequestUntilTheWayBack) {
    instance_.setStanza("aznapi-authzn-services", {std::string("reqauthz = ") + KX_REQAUTHZ_TEST_PLUGIN});
    const std::string object = std::string("/Vortane/") + kServer + "/app/svc";
    // The POP with the service is attached below /app only, so /app/elsewhere stays outside it and
    // can be fetched while the POST is waiting.
    ASSERT_TRUE(start({{"pop", "create", "svc", "--authzn-service", "reqauthz"}, {"pop", "attach", object, "svc"}}))
        << log();
    const std::string alice = login("alice");
    // The body matters here: order=7 has to turn up at the back end later, although the browser
    // does not send it again.
    const Response sent = send("POST", "/app/svc/provideronce", session(alice), "order=7");
    ASSERT_EQ(sent.status, 302) << sent.describe() << log();
    EXPECT_THAT(sent.header("location"), HasSubstr("/adi-provider/ask"));
    // Another page first: the kept request waits for its own path.
    EXPECT_THAT(Echo(send("GET", "/app/elsewhere", session(alice)).body).requestLine, HasSubstr("GET /elsewhere"));
    // The provider sends the browser back: the kept POST runs, once.
    const Response back = send("GET", "/app/svc/provideronce", session(alice));
    ASSERT_EQ(back.status, 200) << back.describe() << log();
    // The browser sent a GET, but the back end must see the kept POST. The echoed path lacks /app
    // because the junction point is removed on the way.
    EXPECT_THAT(Echo(back.body).requestLine, HasSubstr("POST /svc/provideronce"));
    EXPECT_THAT(back.body, HasSubstr("order=7"));
    // The kept request was used up by the previous visit, so the same address now reaches the back
    // end as the GET it is. A second POST here would mean that the order ran twice.
    const Response again = send("GET", "/app/svc/provideronce", session(alice));
    EXPECT_THAT(Echo(again.body).requestLine, HasSubstr("GET /svc/provideronce"));
}

// The refused attempts come first and must leave the password alone: the successful change
// afterwards gives the same old password.
TEST_F(AccountPagesE2e, PasswordChangeReturnsToTheRememberedPageAndTheNewPasswordLogsIn) {
    ASSERT_TRUE(start()) << log();
    const std::string bob = login("bob");
    struct Case {
        const char* name;
        std::string body;
        const char* shows;
        unsigned long code;
    };
    const std::string old = "old=" + passwordOf("bob");
    const std::vector<Case> refused = {
        {"different new passwords", old + "&new1=N3w-Pass-991&new2=N3w-Pass-992", "QNFWA2028E", 0x38cf07ec},
        {"two arguments only", old + "&new1=N3w-Pass-991", "QNFWA2027E", 0x38cf07eb},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Response r = send("POST", "/qzrvpasswd.form", session(bob), c.body);
        EXPECT_TRUE(jct_e2e::pageShows(r, c.shows, c.code)) << r.status << " " << r.describe();
    }
    // The form page remembers where the user was going.
    const Response form = send("GET", "/qzrvpasswd", session(bob));
    ASSERT_EQ(form.status, 200) << form.describe();
    const Response done = send("POST", "/qzrvpasswd.form", session(bob), old + "&new1=N3w-Pass-991&new2=N3w-Pass-991");
    // Both outcomes count as success: the page with the confirmation message, or a redirect to the
    // page the user was going to.
    EXPECT_TRUE(done.status == 200 || done.status == 302) << done.describe() << log();
    EXPECT_TRUE(jct_e2e::pageShows(done, "QNFWA1510I", 0x38cf05e6) || done.status == 302) << done.describe();

    // Unlike login(), this returns the answer without expecting a redirect, because the second
    // call below has to fail.
    const auto tryLogin = [&](const std::string& password) {
        const Response prompt = send("GET", "/app/home", "");
        return send("POST", "/qzrvlogin.form", session(cookieValue(prompt, kCookie)),
                    "username=bob&password=" + password + "&login-form-type=pwd");
    };
    EXPECT_EQ(tryLogin("N3w-Pass-991").status, 302);
    EXPECT_NE(tryLogin(passwordOf("bob")).status, 302);
}

// The switch-user form and the password change take a POST from this
// server's pages only, by the rule of the login form (the refusing rows of
// the table the plug-in runs too): refused untried, the administrator is
// still herself and bob's password is unchanged; the switch refusals are
// audited.
TEST_F(AccountPagesE2e, FormsFromAnotherSitesPageChangeNothing) {
    ASSERT_TRUE(start()) << log();
    const std::string alice = login("alice");
    const std::string bob = login("bob");
    const std::string change = "old=" + passwordOf("bob") + "&new1=N3w-Pass-991&new2=N3w-Pass-991";
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        // Only the rows that must be refused are wanted; those that log in are left to the tests
        // of the login form.
        if (c.logsIn) continue;
        SCOPED_TRACE(c.name);
        // An empty origin in the table means that the header is left out, not that it is sent with
        // an empty value.
        const std::string headers = *c.origin != '\0' ? "origin: " + c.originFor(port()) + "\r\n" : "";
        const Response su = send("POST", "/qzrvsu.form", session(alice),
                                 "username=bob&dest_url=%2Fapp%2Fas-bob&auth_method=su-forms", headers, c.contentType);
        EXPECT_EQ(su.status, 200) << su.describe();
        EXPECT_TRUE(jct_e2e::pageShows(su, "QNFAD1060E", 0x38983424)) << su.describe();
        EXPECT_EQ(Echo(send("GET", "/app/who", session(alice)).body).value("yt-user"), "alice");
        // The fields themselves are correct, so nothing but the origin or the content type can
        // cause the refusal. The same body succeeds after the loop, which also proves that the old
        // password was still valid.
        const Response passwd = send("POST", "/qzrvpasswd.form", session(bob), change, headers, c.contentType);
        EXPECT_TRUE(jct_e2e::pageShows(passwd, "QNFAD1060E", 0x38983424)) << passwd.describe();
    }
    // Has to be asked before the accepted switch below, which concerns bob too and would leave an
    // event of its own.
    EXPECT_TRUE(eventSeen(126, "bob")) << "the refused switches are audited";
    // From this server's own page both go through.
    const std::string own = "origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n";
    const Response done = send("POST", "/qzrvpasswd.form", session(bob), change, own);
    EXPECT_TRUE(jct_e2e::pageShows(done, "QNFWA1510I", 0x38cf05e6) || done.status == 302) << done.describe();
    const Response switched = send("POST", "/qzrvsu.form", session(alice),
                                   "username=bob&dest_url=%2Fapp%2Fas-bob&auth_method=su-forms", own);
    EXPECT_EQ(switched.status, 302) << switched.describe();
}

// The pages above once more at the highest trace level: no old or new
// password reaches a trace, a log or an audit file.
TEST_F(AccountPagesE2e, NoPasswordReachesTracesLogsOrAuditAtTheHighestLevel) {
    const std::string traceFile = instance_.home() + "/log/trace.log";
    // start() writes the routing file, so this must be set first.
    routing_ = trace_scan::fullDebugRouting();
    ASSERT_TRUE(start({}, {{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << log();
    const std::string fresh = "Fr3sh-Secret-6610";
    const std::string alice = login("alice");
    send("POST", "/qzrvsu.form", session(alice), "username=bob&dest_url=%2Fapp%2Fx&auth_method=su-forms");
    send("GET", "/qzrvlogout", session(alice));
    const std::string bob = login("bob");
    send("POST", "/qzrvpasswd.form", session(bob), "old=" + passwordOf("bob") + "&new1=" + fresh + "&new2=" + fresh);
    // Takes the failing path: the old password is by now the fresh one, and the two new ones
    // differ in their last letter. The x and y variants are therefore secrets to search for as
    // well.
    send("POST", "/qzrvpasswd.form", session(bob), "old=" + fresh + "&new1=" + fresh + "x&new2=" + fresh + "y");
    // The files are read only after the daemon has ended, so that nothing is left in its buffers.
    // Setting daemon_ to 0 keeps the fixture from holding the number of a process that has already
    // been waited for.
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    const std::string trace = daemon_test::read_file(traceFile);
    // Without this an empty trace would pass the search below, having nothing in it that could
    // show a secret.
    ASSERT_FALSE(trace.empty()) << "nothing was traced";
    std::vector<std::string> texts{log()};
    for (const auto& file : std::filesystem::recursive_directory_iterator(instance_.root()))
        if (file.is_regular_file() && file.path() != traceFile && file.path().string().find("/log") != std::string::npos)
            texts.push_back(daemon_test::read_file(file.path()));
    const std::vector<std::string> secrets{passwordOf("alice"), passwordOf("bob"), fresh, fresh + "x", fresh + "y"};
    EXPECT_THAT(trace_scan::secretsShown(trace, texts, secrets), ::testing::IsEmpty());
}

// A multiplexing agent ("vortane-mpa-servers") keeps its own cookie session
// and forwards its users' sessions in the header "x-user-session"; the
// header names a session only for an agent's requests.
class AgentE2e : public AccountPagesE2e {
  protected:
    void SetUp() override {
        AccountPagesE2e::SetUp();
        if (IsSkipped()) return;
        instance_.set("session", "require-mpa", "yes");
        instance_.setStanza("session-http-headers", {"x-user-session = http"});
        // The agent logs in by basic authentication: its users may use
        // neither its session kind nor its mechanism.
        instance_.set("ba", "ba-auth", "http");
    }
    // The agent's own cookie session, made by a basic-authentication login
    // (with mpa on, already the agent's first forwarded request).
    std::string agentLogin(const std::string& extra = "") {
        // The only request here that carries the agent's password; later requests identify the
        // agent by the cookie this returns.
        const std::string basic = "authorization: Basic " + base64("agent:" + passwordOf("agent")) + "\r\n";
        const Response r = send("GET", "/app/agent", "", "", basic + extra);
        EXPECT_EQ(r.status, 200) << r.describe() << log();
        return cookieValue(r, kCookie);
    }
    static std::string base64(const std::string& in) {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        // Takes three bytes at a time and gives four characters. The condition adds to i instead
        // of subtracting from the size, which would wrap around for a very short input.
        // "agent:agent-Pass-77" has 19 bytes: six rounds and one byte left over.
        for (; i + 2 < in.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                               static_cast<unsigned char>(in[i + 2]);
            for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
        }
        if (i + 1 == in.size()) {
            // One byte left over gives two characters and two padding signs, so the 19 bytes above
            // become 28 characters.
            const unsigned v = static_cast<unsigned char>(in[i]) << 16;
            out += table[(v >> 18) & 63];
            out += table[(v >> 12) & 63];
            out += "==";
        } else if (i + 2 == in.size()) {
            // Two bytes left over give three characters and one padding sign.
            const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
            out += table[(v >> 18) & 63];
            out += table[(v >> 12) & 63];
            out += table[(v >> 6) & 63];
            out += '=';
        }
        return out;
    }
    bool startAgents(bool mpa) {
        // The mpa setting is the only difference between the two tests' servers; the agent and its
        // group are set up the same way for both.
        instance_.set("mpa", "mpa", mpa ? "yes" : "no");
        const std::string pw = instance_.home() + "/etc/agent.pw";
        daemon_test::write_file(pw, passwordOf("agent") + "\n");
        // The group is added before the agent joins it, and these commands run after those that
        // start() issues itself.
        return start({{"user", "add", "agent", "--password-file", pw},
                      {"group", "add", "vortane-mpa-servers"},
                      {"group", "member", "vortane-mpa-servers", "agent"}});
    }
    static std::string forwarding(const std::string& userSession) {
        return "x-user-session: " + userSession + "\r\n";
    }
    // The agent logs one of its users in under the user's header session.
    void logInFor(const std::string& agent, const std::string& user, const std::string& userSession) {
        // Plays the part of the anonymous request in login(): the user's forwarded session has to
        // exist before the form is posted in it. The cookie still names the agent, and the header
        // names the user.
        send("GET", "/app/home", session(agent), "", forwarding(userSession));
        const Response in = send("POST", "/qzrvlogin.form", session(agent),
                                 "username=" + user + "&password=" + passwordOf(user) + "&login-form-type=pwd",
                                 forwarding(userSession));
        EXPECT_EQ(in.status, 302) << in.describe() << log();
        EXPECT_TRUE(cookieValue(in, kCookie).empty()) << "the agent's session stays the agent's";
    }
};

TEST_F(AgentE2e, WithMpaOnTheBackEndSeesTheUserWhoseSessionTheAgentForwards) {
    ASSERT_TRUE(startAgents(true)) << log();
    // The basic authentication request forwards a user session too, because with mpa on it already
    // counts as a request on behalf of a user.
    const std::string agent = agentLogin(forwarding("user-one"));
    ASSERT_FALSE(agent.empty());
    logInFor(agent, "alice", "user-one");
    logInFor(agent, "bob", "user-two");
    // The third row goes back to the first user after a request for the second, to show that the
    // two sessions exist side by side and that the header alone chooses between them.
    for (const auto& [forwarded, user] : std::vector<std::pair<std::string, std::string>>{
             {"user-one", "alice"}, {"user-two", "bob"}, {"user-one", "alice"}}) {
        const Response r = send("GET", "/app/as-user", session(agent), "", forwarding(forwarded));
        ASSERT_EQ(r.status, 200) << r.describe() << log();
        EXPECT_EQ(Echo(r.body).value("yt-user"), user) << r.body;
        // A session cookie set here would replace the agent's own session in its cookie store.
        EXPECT_TRUE(cookieValue(r, kCookie).empty()) << r.describe();
    }
}

TEST_F(AgentE2e, WithMpaOffTheSameRequestsRunAsTheAgent) {
    ASSERT_TRUE(startAgents(false)) << log();
    const std::string agent = agentLogin();
    ASSERT_FALSE(agent.empty());
    EXPECT_EQ(Echo(send("GET", "/app/agent", session(agent)).body).value("yt-user"), "agent");
    // The agent is in the same group and sends the same header as in the test above, but with mpa
    // off the header selects no session and the request runs as the agent itself.
    const Response r = send("GET", "/app/as-user", session(agent), "", forwarding("user-one"));
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).value("yt-user"), "agent") << r.body;
}

}  // namespace
