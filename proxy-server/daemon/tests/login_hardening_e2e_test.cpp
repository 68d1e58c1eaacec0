// What an attacker tries against vortaned's logins on the shipped
// configuration, end to end with a real policy store: the lock-out answer
// never tells a real user's name from an unknown one; the session cookie
// carries HttpOnly and SameSite=Lax; a login posted from another site (its
// Origin, or a body that is no form) logs nobody in; generated pages
// forbid framing unless the administrator's own headers say otherwise; and
// a login sent by GET leaves no password in the request, referer or audit
// logs.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/login_origin_cases.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "login-hardening";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "B0b-Pass-2468";
constexpr const char* kLoginForm = "qzrvlogin.form";

class LoginHardening : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        jct_e2e::Backend& b = addBackend("a");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())}));
    }

    // Store: bob may read below /jct; nobody else may.
    bool start() {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/bob.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"user", "add", "bob", "--password-file", pw},
                                                   {"acl", "create", "bob-only"},
                                                   {"acl", "set", "bob-only", "unauthenticated", "T"},
                                                   {"acl", "set", "bob-only", "any-other", "T"},
                                                   {"acl", "set", "bob-only", "user", "bob", "Tr"},
                                                   {"acl", "attach", object, "bob-only"}}) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        for (const std::vector<std::string>& args : storeCommands_) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground();
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

    Response send(const std::string& method, const std::string& target, const std::string& cookie,
                  const std::string& body = "", const std::string& extra = "",
                  const std::string& type = "application/x-www-form-urlencoded") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        raw += extra;
        if (method == "POST") {
            if (!type.empty()) raw += "content-type: " + type + "\r\n";
            raw += "content-length: " + std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    static std::string setCookie(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name == "set-cookie" && value.rfind(std::string(kCookie) + "=", 0) == 0) return value;
        }
        return "";
    }
    static std::string cookieOf(const Response& r) {
        const std::string header = setCookie(r);
        const size_t start = std::strlen(kCookie) + 1;
        return header.empty() ? "" : header.substr(start, header.find(';') - start);
    }
    static std::string loginBody(const std::string& user, const std::string& password) {
        return "username=" + user + "&password=" + password + "&login-form-type=pwd";
    }

    // A session that the login prompt of a protected object started.
    std::string prompted() {
        const Response prompt = send("GET", "/jct/x", "");
        EXPECT_THAT(prompt.body, HasSubstr(kLoginForm)) << prompt.describe();
        return cookieOf(prompt);
    }
    // A junction at "/" that anybody may read: what the proxy does not
    // serve itself reaches its back end.
    jct_e2e::Backend& openRootJunction() {
        jct_e2e::Backend& root = addBackend("root");
        junction("/", jct_e2e::junctionXml("/", "tcp", {jct_e2e::server(1, root.port())}));
        const std::string top = std::string("/Vortane/") + kServer;
        storeCommands_ = {{"acl", "create", "open"},
                          {"acl", "set", "open", "unauthenticated", "Tr"},
                          {"acl", "set", "open", "any-other", "Tr"},
                          {"acl", "attach", top, "open"}};
        return root;
    }
    // Whether the session may now read bob's object.
    bool loggedIn(const std::string& session) {
        const Response r = send("GET", "/jct/x", session);
        return r.status == 200 && r.body.find(kLoginForm) == std::string::npos;
    }
};

// Wrong passwords for a real user and for a name nobody has get the same
// answer, before and after the real account locks (shipped:
// late-lockout-notification = yes).
TEST_F(LoginHardening, LockOutAnswerDoesNotTellRealNamesFromUnknownOnes) {
    ASSERT_TRUE(start()) << log();
    for (int attempt = 1; attempt <= 7; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const Response real = send("POST", "/qzrvlogin.form", prompted(), loginBody("bob", "not-it"));
        const Response unknown = send("POST", "/qzrvlogin.form", prompted(), loginBody("nobody", "not-it"));
        for (const Response* r : {&real, &unknown}) {
            EXPECT_EQ(r->status, 200) << r->describe();
            EXPECT_THAT(r->body, HasSubstr(kLoginForm)) << r->describe();
            EXPECT_TRUE(jct_e2e::pageShows(*r, "QNFIA0200E", 0x132120c8)) << r->describe();
            EXPECT_FALSE(jct_e2e::pageShows(*r, "QNFIA0306E", 0x13212132)) << r->describe();
        }
        EXPECT_EQ(real.status, unknown.status);
    }
}

// The session cookie a login sets: HttpOnly (shipped
// use-http-only-cookies = yes) and SameSite=Lax; on plain HTTP not Secure.
TEST_F(LoginHardening, SessionCookieIsHttpOnlyAndSameSiteLax) {
    ASSERT_TRUE(start()) << log();
    const Response prompt = send("GET", "/jct/x", "");
    const std::string first = jct_e2e::lower(setCookie(prompt));
    ASSERT_FALSE(first.empty()) << prompt.describe();
    const Response login = send("POST", "/qzrvlogin.form", cookieOf(prompt), loginBody("bob", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    std::string renewed = jct_e2e::lower(setCookie(login));
    if (renewed.empty()) renewed = first;
    for (const std::string& header : {first, renewed}) {
        EXPECT_THAT(header, HasSubstr("; httponly")) << header;
        EXPECT_THAT(header, HasSubstr("; samesite=lax")) << header;
        EXPECT_THAT(header, Not(HasSubstr("; secure"))) << header;
    }
}

// A forms login from another site's page logs nobody in and gets the login
// page again with the failure; one from this server's own pages, or from
// a client that sends no Origin, logs in: the table the plug-in runs too.
TEST_F(LoginHardening, LoginFromAnotherSiteLogsNobodyIn) {
    instance_.set("acnt-mgt", "allowed-referers", kvtest::kAllowedLoginHosts);
    instance_.set("aznapi-configuration", "pre-600-authentication-auditing", "no");
    instance_.set("logging", "flush-time", "1");
    daemon_test::write_file(instance_.home() + "/etc/kvaudit.conf", "[events]\n");
    ASSERT_TRUE(start()) << log();
    size_t refused = 0;
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        SCOPED_TRACE(c.name);
        const std::string session = prompted();
        const std::string headers = *c.origin != '\0' ? "origin: " + c.originFor(port()) + "\r\n" : "";
        const Response r = send("POST", "/qzrvlogin.form", session, loginBody("bob", kPassword), headers,
                                c.contentType);
        std::string now = cookieOf(r);
        if (now.empty()) now = session;
        if (c.logsIn) {
            EXPECT_EQ(r.status, 302) << r.describe();
            EXPECT_TRUE(loggedIn(now));
        } else {
            ++refused;
            EXPECT_EQ(r.status, 200) << r.describe();
            EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
            EXPECT_TRUE(jct_e2e::pageShows(r, "QNFAD1060E", 0x38983424)) << r.describe();
            EXPECT_FALSE(loggedIn(now));
        }
    }
    // Each refusal is one failed login in the audit trail.
    const std::string failures = instance_.root() + "/var/kvweb/log/audit/authn.unsuccessful.log";
    const auto records = [&] {
        const std::string text = daemon_test::read_file(failures);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(daemon_test::eventually([&] { return records() >= refused; }, 30)) << records() << " of " << refused;
    EXPECT_EQ(records(), refused) << daemon_test::read_file(failures);
    // Refused logins count no failure against the account: bob still logs
    // in after more refusals than the lock-out allows.
    for (int i = 0; i < 6; ++i) {
        send("POST", "/qzrvlogin.form", prompted(), loginBody("bob", "not-it"), "origin: http://evil.example\r\n");
    }
    const std::string session = prompted();
    const Response r = send("POST", "/qzrvlogin.form", session, loginBody("bob", kPassword));
    EXPECT_EQ(r.status, 302) << r.describe();
}

// The proxy's own login and management URLs are never a back end's, even
// with a junction at "/" that anybody may read, however they are spelled
// (escaped letters, dot segments, ";" parameters a back end drops: what
// the object authorized would be named after): neither a GET nor a POST
// (the fields of the login page's every section in it) reaches the back
// end, with or without a session; the client is asked to log in. The
// login form posted for a method this server does not offer (token card,
// certificate) answers the login page with the failure and logs nobody in.
TEST_F(LoginHardening, TheProxysOwnUrlsNeverReachABackEnd) {
    jct_e2e::Backend& root = openRootJunction();
    ASSERT_TRUE(start()) << log();
    ASSERT_EQ(send("GET", "/open.html", "").status, 200) << "the root junction serves anybody";
    // What the back end got but for the junction's health checks ("HEAD /").
    const auto served = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : root.requests())
            if (line.find(" HEAD / ") == std::string::npos) lines.push_back(line);
        return lines;
    };
    ASSERT_EQ(served().size(), 1u) << ::testing::PrintToString(root.requests());

    const char* const own[] = {"/qzrvlogin.form", "/qzrvlogin.form?login-form-type=eai", "/qzrvpasswd",
                               "/qzrvpasswd.form", "/qzrvcdsso", "/qzrvsu.form", "/switchuser.html",
                               "/qzrvcertpromptstage1", "/qzrvcertpromptstage2", "/qzrvcertpromptstagen",
                               "/qzrvdisplace", "/qzrvskip", "/qzrvtempsession", "/QZRVLOGIN.FORM",
                               "/qzrvanything-else",
                               // Other spellings of the same.
                               "/%71zrvlogin.form", "/%71%7A%72%76login.form", "/qzrv%70asswd", "/x/../qzrvsu.form",
                               "/x/%2e%2e/qzrvcdsso", "/x;a/..;/qzrvlogin.form", "/.;/qzrvtempsession",
                               "/;x/qzrvdisplace", "/qzrvskip;jsessionid=1"};
    const std::string fields = "username=bob&password=" + std::string(kPassword) +
                               "&tokenuser=bob&passcode=123456&login-form-type=token";
    for (const char* target : own) {
        for (const char* method : {"GET", "POST"}) {
            for (const bool withSession : {false, true}) {
                SCOPED_TRACE(std::string(method) + " " + target + (withSession ? " in a session" : ""));
                const std::string session = withSession ? prompted() : "";
                const Response r = send(method, target, session, std::strcmp(method, "POST") == 0 ? fields : "");
                // Nobody is logged in: the proxy asks for a login.
                EXPECT_EQ(r.status, 200) << r.describe();
                EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
                EXPECT_THAT(r.body, Not(HasSubstr(std::string(method) + " " + target))) << r.describe();
                if (withSession) {
                    EXPECT_FALSE(loggedIn(session));
                }
            }
        }
    }
    EXPECT_EQ(served().size(), 1u) << ::testing::PrintToString(served());

    for (const char* section : {"token", "cert"}) {
        SCOPED_TRACE(section);
        const std::string session = prompted();
        const Response r = send("POST", "/qzrvlogin.form", session,
                                "username=bob&password=" + std::string(kPassword) + "&login-form-type=" + section);
        EXPECT_EQ(r.status, 200) << r.describe();
        EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0200E", 0x132120c8)) << r.describe();
        std::string now = cookieOf(r);
        EXPECT_FALSE(loggedIn(now.empty() ? session : now));
    }
    EXPECT_EQ(served().size(), 1u) << ::testing::PrintToString(served());
}

// A spelling of the login or the logout URL does what the URL does: the
// login form posted to it logs the user in, the logout ends the session,
// and the back end behind "/" sees neither (nor the password). An escaped
// ";" is data, not a parameter: such a path is the back end's, as its
// object's name says.
TEST_F(LoginHardening, EverySpellingOfTheLoginAndLogoutUrlsIsServedByTheProxy) {
    jct_e2e::Backend& root = openRootJunction();
    ASSERT_TRUE(start()) << log();
    for (const char* target : {"/%71zrvlogin.form", "/QZRV%6Cogin.form", "/x/%2e%2e/qzrvlogin.form",
                               "/x;a/..;/qzrvlogin.form", "/.;/qzrvlogin.form"}) {
        SCOPED_TRACE(target);
        const std::string session = prompted();
        const Response r = send("POST", target, session, loginBody("bob", kPassword));
        EXPECT_EQ(r.status, 302) << r.describe();
        const std::string now = cookieOf(r);
        EXPECT_TRUE(loggedIn(now.empty() ? session : now));
    }
    for (const char* target : {"/%71zrvlogout", "/qzrv%6cogout", "/a/b/../../qzrvlogout", "/x;a/..;/qzrvlogout"}) {
        SCOPED_TRACE(target);
        const std::string session = prompted();
        const Response in = send("POST", "/qzrvlogin.form", session, loginBody("bob", kPassword));
        std::string now = cookieOf(in);
        if (now.empty()) now = session;
        ASSERT_TRUE(loggedIn(now)) << in.describe();
        const Response out = send("GET", target, now);
        EXPECT_EQ(out.status, 200) << out.describe();
        EXPECT_FALSE(loggedIn(now));
    }
    for (const std::string& line : root.requests()) {
        EXPECT_NE(line.find(" HEAD / "), std::string::npos) << "reached the back end: " << line;
    }
    EXPECT_EQ(send("GET", "/x%3b/..%3b/qzrvlogout", "").status, 200);
    EXPECT_TRUE(daemon_test::eventually([&] {
        for (const std::string& line : root.requests())
            if (line.find("GET /x%3b/..%3b/qzrvlogout ") != std::string::npos) return true;
        return false;
    })) << ::testing::PrintToString(root.requests());
}

// The login page, an error page and the logout page forbid framing.
TEST_F(LoginHardening, GeneratedPagesForbidFraming) {
    ASSERT_TRUE(start()) << log();
    const std::string session = prompted();
    jct_e2e::Client refused(port());
    const Response pages[] = {
        send("GET", "/jct/x", ""),  // the login page
        refused.exchange("GET /jct/x HTTP/1.2\r\nhost: h\r\n\r\n"),  // an error page
        send("GET", "/qzrvlogout", session),  // logout
    };
    for (const Response& r : pages) {
        SCOPED_TRACE(r.statusLine);
        EXPECT_EQ(r.header("x-frame-options"), "DENY") << r.describe();
        EXPECT_EQ(r.header("content-security-policy"), "frame-ancestors 'none'") << r.describe();
    }
    EXPECT_EQ(pages[1].status, 400);
    // A back end's own answer is its own business.
    const std::string again = prompted();
    const Response login = send("POST", "/qzrvlogin.form", again, loginBody("bob", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe();
    const Response served = send("GET", "/jct/x", cookieOf(login).empty() ? again : cookieOf(login));
    EXPECT_EQ(served.status, 200) << served.describe();
    EXPECT_FALSE(served.has("x-frame-options"));
}

// The administrator's own header for the pages wins: neither header is
// added then.
TEST_F(LoginHardening, AdministratorsFrameHeaderIsKept) {
    instance_.set("acnt-mgt", "http-rsp-header", "x-frame-options:TEXT{SAMEORIGIN}");
    ASSERT_TRUE(start()) << log();
    const Response r = send("GET", "/jct/x", "");
    EXPECT_THAT(r.body, HasSubstr(kLoginForm));
    EXPECT_EQ(r.header("x-frame-options"), "SAMEORIGIN") << r.describe();
    EXPECT_FALSE(r.has("content-security-policy")) << r.describe();
}

// A login sent by GET, with the password in its URL and in a Referer:
// neither the request log, the referer log nor the HTTP audit events show
// it; they show "****".
TEST_F(LoginHardening, LogsShowNoPasswordOfALoginByGet) {
    instance_.set("logging", "flush-time", "1");
    instance_.set("logging", "referers", "yes");
    instance_.set("logging", "request-log-format", "%h %u \"%r\" %s %q %Q %U %{referer}i");
    daemon_test::write_file(instance_.home() + "/etc/kvaudit.conf",
                            "[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n");
    ASSERT_TRUE(start()) << log();

    const std::string secret = "Pw-Seen-Nowhere-42";
    const std::string session = prompted();
    send("GET", "/qzrvlogin.form?username=bob&password=" + secret + "&login-form-type=pwd", session, "",
         "referer: http://127.0.0.1/qzrvlogin.form?username=bob&password=" + secret + "\r\n");
    const std::string requestLog = instance_.home() + "/log/request.log";
    const std::string refererLog = instance_.home() + "/log/referer.log";
    ASSERT_TRUE(daemon_test::eventually([&] {
        return daemon_test::read_file(requestLog).find("qzrvlogin.form") != std::string::npos &&
               daemon_test::read_file(refererLog).find("qzrvlogin.form") != std::string::npos;
    }, 30)) << log();
    std::string audit;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(instance_.root() + "/var/kvweb/log")) {
        if (entry.is_regular_file()) audit += daemon_test::read_file(entry.path().string());
    }
    for (const std::string* text : {&requestLog, &refererLog}) {
        const std::string content = daemon_test::read_file(*text);
        EXPECT_THAT(content, Not(HasSubstr(secret))) << *text << ":\n" << content;
        EXPECT_THAT(content, HasSubstr("password=****")) << *text << ":\n" << content;
    }
    EXPECT_THAT(audit, HasSubstr("qzrvlogin.form"));
    EXPECT_THAT(audit, Not(HasSubstr(secret))) << audit;
    EXPECT_THAT(daemon_test::read_file(instance_.serverLog()) + log(), Not(HasSubstr(secret)));
}

}  // namespace
