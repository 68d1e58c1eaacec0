// What an attacker tries against vortaned's logins on the shipped
// configuration, end to end with a real policy store: the lock-out answer
// never tells a real user's name from an unknown one; the session cookie
// carries HttpOnly and SameSite=Lax; a login posted from another site (its
// Origin, or a body that is no form) logs nobody in; generated pages
// forbid framing unless the administrator's own headers say otherwise; and
// a login sent by GET leaves no password in the request, referer or audit
// logs.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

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
            raw += "content-type: " + type + "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n";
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
// a client that sends no Origin, logs in.
TEST_F(LoginHardening, LoginFromAnotherSiteLogsNobodyIn) {
    instance_.set("acnt-mgt", "allowed-referers", "*.trusted.example");
    ASSERT_TRUE(start()) << log();
    struct Case {
        const char* name;
        std::string headers;
        std::string type;
        bool logsIn;
    } const cases[] = {
        {"no Origin", "", "application/x-www-form-urlencoded", true},
        {"this server's origin", "origin: " + origin() + "\r\n", "application/x-www-form-urlencoded", true},
        {"its origin in upper case", "origin: HTTP://127.0.0.1:" + std::to_string(port()) + "\r\n",
         "application/x-www-form-urlencoded; charset=UTF-8", true},
        {"an allowed referer's host", "origin: https://app.trusted.example\r\n",
         "application/x-www-form-urlencoded", true},
        {"another site", "origin: http://evil.example\r\nreferer: http://evil.example/x\r\n",
         "application/x-www-form-urlencoded", false},
        {"this host on another port", "origin: http://127.0.0.1:1\r\n", "application/x-www-form-urlencoded", false},
        {"a look-alike host", "origin: http://127.0.0.1.evil.example:" + std::to_string(port()) + "\r\n",
         "application/x-www-form-urlencoded", false},
        {"an opaque origin", "origin: null\r\n", "application/x-www-form-urlencoded", false},
        {"a text/plain body", "", "text/plain", false},
        {"a text/plain body from another site", "origin: http://evil.example\r\n", "text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = prompted();
        const Response r = send("POST", "/qzrvlogin.form", session, loginBody("bob", kPassword), c.headers, c.type);
        std::string now = cookieOf(r);
        if (now.empty()) now = session;
        if (c.logsIn) {
            EXPECT_EQ(r.status, 302) << r.describe();
            EXPECT_TRUE(loggedIn(now));
        } else {
            EXPECT_EQ(r.status, 200) << r.describe();
            EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
            EXPECT_TRUE(jct_e2e::pageShows(r, "QNFAD1060E", 0x38983424)) << r.describe();
            EXPECT_FALSE(loggedIn(now));
        }
    }
    // Refused logins count no failure against the account: bob still logs
    // in after more refusals than the lock-out allows.
    for (int i = 0; i < 6; ++i) {
        send("POST", "/qzrvlogin.form", prompted(), loginBody("bob", "not-it"), "origin: http://evil.example\r\n");
    }
    const std::string session = prompted();
    const Response r = send("POST", "/qzrvlogin.form", session, loginBody("bob", kPassword));
    EXPECT_EQ(r.status, 302) << r.describe();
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
