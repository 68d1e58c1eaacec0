// vortaned logging users in against a real policy store: a forms login that
// comes back to the URL first asked for and runs the request kept across
// it, the answers to refused logins, basic authentication and the logout.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/directory_policy_store.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "login-e2e";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";

// A junction that tells the back end who the client is.
std::string identityJunction(int port) {
    std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, port)});
    const std::string none = "<CLIENTID>do not insert</CLIENTID>";
    xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
    return xml;
}

class LoginE2e : public JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        jct_e2e::Backend& b = addBackend("a");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())}));
    }

    void policy(const std::vector<std::vector<std::string>>& commands) {
        for (const auto& args : commands) {
            const daemon_test::RunResult r = directory_ != nullptr ? onDirectory(args) : instance_.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
    }
    daemon_test::RunResult onDirectory(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), "--store",
                                      directory_->location()};
        argv.insert(argv.end(), args.begin(), args.end());
        return daemon_test::run_program(argv, {}, directory_->home());
    }

    // The policy store the instance uses when it is a directory's (null:
    // its stanza files).
    std::unique_ptr<kvtest::DirectoryPolicyStore> directory_;

    // Store: alice (group staff) may read below /jct; nobody else may.
    bool start(std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        if (!routing_.empty()) daemon_test::write_file(instance_.home() + "/etc/routing", routing_);
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        policy({{"user", "add", "alice", "--password-file", pw},
                {"group", "add", "staff"},
                {"group", "member", "staff", "alice"},
                {"acl", "create", "alice-only"},
                {"acl", "set", "alice-only", "unauthenticated", "T"},
                {"acl", "set", "alice-only", "any-other", "T"},
                {"acl", "set", "alice-only", "user", "alice", "Tr"},
                {"acl", "attach", object, "alice-only"}});
        policy(storeCommands_);
        daemon_ = instance_.startForeground(std::move(environment));
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    // One request from the client address given (a loopback address).
    Response send(const std::string& method, const std::string& target, const std::string& cookie,
                  const std::string& body = "", const std::string& extra = "",
                  const std::string& from = "127.0.0.1") {
        jct_e2e::Client client(port(), from);
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: " + client.authority() + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        raw += extra;
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    // The session cookie value a response sets, "" when none.
    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name != "set-cookie") continue;
            const std::string prefix = std::string(kCookie) + "=";
            if (value.rfind(prefix, 0) != 0) continue;
            return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }

    std::string routing_;  // the message routing, when the test sets one

    static std::string loginBody(const std::string& user, const std::string& password) {
        return "username=" + user + "&password=" + password + "&login-form-type=pwd";
    }
};

TEST_F(LoginE2e, FormsLoginComesBackToTheFirstUrlAndRunsTheKeptPostOnce) {
    ASSERT_TRUE(start()) << log();
    const Response prompt = send("POST", "/jct/orders", "", "item=42");
    ASSERT_EQ(prompt.status, 200) << prompt.describe();
    EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form"));
    const std::string first = cookieOf(prompt);
    ASSERT_FALSE(first.empty()) << prompt.describe();

    const Response login = send("POST", "/qzrvlogin.form", first, loginBody("alice", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    EXPECT_THAT(login.header("location"), HasSubstr("/jct/orders"));
    const std::string renewed = cookieOf(login);
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);

    const Response replayed = send("GET", "/jct/orders", renewed);
    ASSERT_EQ(replayed.status, 200) << replayed.describe();
    const Echo kept(replayed.body);
    EXPECT_THAT(kept.requestLine, HasSubstr("POST /orders"));
    EXPECT_THAT(replayed.body, HasSubstr("item=42"));

    const Response again = send("GET", "/jct/orders", renewed);
    ASSERT_EQ(again.status, 200) << again.describe();
    EXPECT_THAT(Echo(again.body).requestLine, HasSubstr("GET /orders"));

    // The identifier from before the login names no session any more.
    const Response old = send("GET", "/jct/orders", first);
    EXPECT_THAT(old.body, HasSubstr("qzrvlogin.form"));
}

// A browser shown the login page for a protected page asks on its own for
// the page's icon and images, with the page as Referer; those need a login
// too and get the login page, but the login still leads back to the page
// the user asked for, and runs the request kept for it.
TEST_F(LoginE2e, WhatTheBrowserFetchesBesideTheLoginPageDoesNotTakeThePlaceOfThePage) {
    storeCommands_ = {{"acl", "attach", std::string("/Vortane/") + kServer + "/favicon.ico", "alice-only"}};
    ASSERT_TRUE(start()) << log();
    const std::string page = "/jct/orders?id=7";
    const std::string referer = "referer: http://127.0.0.1:" + std::to_string(port()) + page + "\r\n";
    const std::string image = "accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n";
    struct Case {
        const char* label;
        std::string path;
        std::string headers;
    };
    const Case cases[] = {
        {"icon, with fetch metadata", "/favicon.ico",
         "sec-fetch-dest: image\r\nsec-fetch-mode: no-cors\r\n" + image + referer},
        {"icon of a browser without fetch metadata", "/favicon.ico", "accept: */*\r\n" + referer},
        {"image under the junction", "/jct/logo.png", image + referer},
        {"script's fetch under the junction", "/jct/api/items",
         "sec-fetch-dest: empty\r\nsec-fetch-mode: cors\r\naccept: application/json\r\n" + referer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Response prompt =
            send("GET", page, "", "",
                 "sec-fetch-dest: document\r\nsec-fetch-mode: navigate\r\n"
                 "accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n");
        ASSERT_EQ(prompt.status, 200) << prompt.describe();
        ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form"));
        const std::string first = cookieOf(prompt);
        ASSERT_FALSE(first.empty()) << prompt.describe();

        const Response fetched = send("GET", c.path, first, "", c.headers);
        EXPECT_THAT(fetched.body, HasSubstr("qzrvlogin.form")) << fetched.describe();

        const Response login = send("POST", "/qzrvlogin.form", first, loginBody("alice", kPassword));
        ASSERT_EQ(login.status, 302) << login.describe() << log();
        const std::string location = login.header("location");
        EXPECT_THAT(location, HasSubstr(page));
        const std::string session = cookieOf(login);
        ASSERT_FALSE(session.empty()) << login.describe();
        const Response landed = send("GET", page, session);
        ASSERT_EQ(landed.status, 200) << landed.describe();
        EXPECT_THAT(Echo(landed.body).requestLine, HasSubstr("GET /orders?id=7"));
    }
}

TEST_F(LoginE2e, RefusedLoginsAskAgainAndLogoutEndsTheSession) {
    ASSERT_TRUE(start()) << log();
    const Response prompt = send("GET", "/jct/x", "");
    const std::string cookie = cookieOf(prompt);
    ASSERT_FALSE(cookie.empty()) << prompt.describe();
    const Response wrong = send("POST", "/qzrvlogin.form", cookie, loginBody("alice", "not-it"));
    EXPECT_EQ(wrong.status, 200) << wrong.describe();
    EXPECT_TRUE(jct_e2e::pageShows(wrong, "QNFIA0200E", 0x132120c8)) << wrong.describe();

    const Response login = send("POST", "/qzrvlogin.form", cookie, loginBody("alice", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    const std::string session = cookieOf(login);
    const Response page = send("GET", "/jct/x", session);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("cache-control"), "no-store") << page.describe();
    const Response logout = send("GET", "/qzrvlogout", session);
    EXPECT_EQ(logout.status, 200) << logout.describe();
    // What the browser kept of the site goes with the session.
    EXPECT_EQ(logout.header("clear-site-data"), "\"cache\"") << logout.describe();
    EXPECT_THAT(send("GET", "/jct/x", session).body, HasSubstr("qzrvlogin.form"));
}

TEST_F(LoginE2e, BasicAuthenticationOnly) {
    instance_.set("forms", "forms-auth", "none");
    instance_.set("ba", "basic-auth-realm", "Login E2E");
    ASSERT_TRUE(start()) << log();
    const Response refused = send("GET", "/jct/x", "");
    EXPECT_EQ(refused.status, 401) << refused.describe();
    EXPECT_EQ(refused.header("www-authenticate"), "Basic realm=\"Login E2E\"");
    // "alice:Al1ce-Pass-77" and "alice:wrong"
    const Response in = send("GET", "/jct/x", "", "", "authorization: Basic YWxpY2U6QWwxY2UtUGFzcy03Nw==\r\n");
    EXPECT_EQ(in.status, 200) << in.describe() << log();
    const Response wrong = send("GET", "/jct/x", "", "", "authorization: Basic YWxpY2U6d3Jvbmc=\r\n");
    EXPECT_EQ(wrong.status, 401) << wrong.describe();
}

// The request that needed the login: kept within the limits and replayed,
// else the limit's page after the login, or (caching off) nothing kept.
class LoginKeptRequests : public LoginE2e {
  protected:
    // Asks for /jct/orders with the body, logs in and follows the redirect.
    Response loginAroundPost(const std::string& body) {
        const Response prompt = send("POST", "/jct/orders", "", body);
        EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe();
        const Response login = send("POST", "/qzrvlogin.form", cookieOf(prompt), loginBody("alice", kPassword));
        EXPECT_EQ(login.status, 302) << login.describe() << log();
        EXPECT_THAT(login.header("location"), HasSubstr("/jct/orders"));
        return send("GET", "/jct/orders", cookieOf(login));
    }
};

TEST_F(LoginKeptRequests, APostOverTheCacheLimitGetsItsErrorPageAfterTheLogin) {
    instance_.set("server", "request-max-cache", "512");
    ASSERT_TRUE(start()) << log();
    const Response followed = loginAroundPost("item=" + std::string(2000, 'x'));
    EXPECT_TRUE(jct_e2e::pageShows(followed, "QNFWA0345E", 0x38cf0159)) << followed.describe();
    EXPECT_THAT(followed.body, Not(HasSubstr("POST /orders")));
}

TEST_F(LoginKeptRequests, WithCachingOffTheFollowedRequestRunsAsSent) {
    instance_.set("server", "disable-req-caching", "yes");
    ASSERT_TRUE(start()) << log();
    const Response followed = loginAroundPost("item=42");
    ASSERT_EQ(followed.status, 200) << followed.describe();
    EXPECT_THAT(Echo(followed.body).requestLine, HasSubstr("GET /orders"));
    EXPECT_THAT(followed.body, Not(HasSubstr("item=42")));
}

// A junction that passes the identity on: the back end learns the user and
// her groups from the proxy, never from the client.
TEST_F(LoginE2e, IdentityHeadersCarryTheLoggedInUserAndHerGroups) {
    junction("/jct", identityJunction(backends_.front()->port()));
    ASSERT_TRUE(start()) << log();
    const Response prompt = send("GET", "/jct/x", "");
    const Response login = send("POST", "/qzrvlogin.form", cookieOf(prompt), loginBody("alice", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    const Response r = send("GET", "/jct/x", cookieOf(login), "", "yt-user: mallory\r\nyt-groups: admins\r\n");
    ASSERT_EQ(r.status, 200) << r.describe();
    const Echo echo(r.body);
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"alice"}) << r.body;
    ASSERT_EQ(echo.values("yt-groups").size(), 1u) << r.body;
    EXPECT_THAT(echo.value("yt-groups"), HasSubstr("staff"));
    EXPECT_THAT(echo.value("yt-groups"), Not(HasSubstr("admins")));
}

// The policy in a directory, as servers on several machines keep it. With
// the store's credential key beside the server's configuration, the
// identity headers of "insert_all" are those of the stanza store: the
// user's name, her registry name, her groups and her credential. Without
// it the server says so at the start, and such a request fails with a
// page and a log line that tell why.
class LoginOnADirectoryStore : public LoginE2e {
  protected:
    void SetUp() override {
        LoginE2e::SetUp();
        if (IsSkipped()) return;
        const std::string home = instance_.root() + "/directory";
        std::filesystem::create_directories(home);
        const std::string adminPassword = home + "/admin.pw";
        daemon_test::write_file(adminPassword, "Adm1n-Directory-3\n");
        chmod(adminPassword.c_str(), 0600);
        directory_ = std::make_unique<kvtest::DirectoryPolicyStore>(home, "sec_warden", adminPassword);
        if (directory_->unavailable()) GTEST_SKIP() << directory_->error();
        ASSERT_TRUE(directory_->created()) << directory_->error();
        instance_.set("aznapi-configuration", "policy-store", "directory");
        instance_.setStanza("policy-directory",
                            {"uri = " + directory_->slapd().tlsUri(), "suffix = " + directory_->suffix(),
                             "bind-dn = " + directory_->slapd().rootDn(),
                             "bind-pwd-file = " + directory_->bindPasswordFile(),
                             "ca-file = " + directory_->caFile(), "timeout = 30"});
        junction("/jct", identityJunction(backends_.front()->port()));
    }
    // The credential key the store was made with, beside the server's
    // configuration.
    void copyTheKey() {
        const std::string key = instance_.home() + "/etc/credential.key";
        std::filesystem::copy_file(directory_->home() + "/credential.key", key,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(key.c_str(), 0600);
    }
    // alice logs in; her request through the junction.
    Response asAlice() {
        const Response prompt = send("GET", "/jct/x", "");
        EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << log();
        const Response login = send("POST", "/qzrvlogin.form", cookieOf(prompt), loginBody("alice", kPassword));
        EXPECT_EQ(login.status, 302) << login.describe() << log();
        return send("GET", "/jct/x", cookieOf(login), "", "yt-user: mallory\r\nyt-creds: forged\r\n");
    }
};

TEST_F(LoginOnADirectoryStore, InsertAllSendsEveryIdentityHeader) {
    copyTheKey();
    ASSERT_TRUE(start()) << log();
    EXPECT_THAT(log(), Not(HasSubstr("QNFWA2984W")));
    const Response r = asAlice();
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    const Echo echo(r.body);
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"alice"}) << r.body;
    EXPECT_THAT(echo.value("yt-user-l"), HasSubstr("alice")) << r.body;
    EXPECT_THAT(echo.value("yt-groups"), HasSubstr("staff")) << r.body;
    ASSERT_EQ(echo.values("yt-creds").size(), 1u) << r.body;
    EXPECT_EQ(echo.value("yt-creds").rfind("Version=1, ", 0), 0u) << r.body;
    EXPECT_GT(echo.value("yt-creds").size(), 40u) << r.body;
}

TEST_F(LoginOnADirectoryStore, WithoutTheCredentialKeyTheServerSaysWhy) {
    ASSERT_TRUE(start()) << log();
    EXPECT_THAT(log(), HasSubstr("QNFWA2984W")) << log();
    EXPECT_THAT(lineWith("QNFWA2984W"), HasSubstr(instance_.home() + "/etc/credential.key"));
    const Response r = asAlice();
    EXPECT_EQ(r.status, 500) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFYT0202E", 0x38ad50ca)) << r.describe();
    EXPECT_TRUE(logEventually("QNFYT0201E")) << log();
    EXPECT_THAT(lineWith("QNFYT0201E"), HasSubstr("'azn_creds_get_pac'"));
    for (const std::string& line : backends_.front()->requests())
        EXPECT_NE(line.find(" HEAD / "), std::string::npos) << "reached the back end: " << line;
}

// Logins refused or answered by the state of the account, each user in its
// own state: the page of that state with its code (the lock-out at once,
// as late-lockout-notification = no has it; the shipped "yes" is
// login_hardening_e2e_test's).
TEST_F(LoginE2e, AccountStatesAnswerWithTheirPages) {
    instance_.set("aznapi-configuration", "max-failed-logins", "2");
    instance_.set("server", "late-lockout-notification", "no");
    const std::string pw = scratch_ + "/users.pw";
    daemon_test::write_file(pw, std::string(kPassword) + "\n");
    storeCommands_ = {{"user", "add", "bob", "--password-file", pw},
                      {"account", "bob", "--password-expires", "-1d"},
                      {"user", "add", "carol", "--password-file", pw},
                      {"account", "carol", "--password-expires", "+1d", "--password-warning", "7d"},
                      {"user", "add", "dave", "--password-file", pw}};
    ASSERT_TRUE(start()) << log();
    struct Case {
        const char* label;
        const char* user;
        const char* password;
        int tries;
        const char* title;
        const char* identifier;
        unsigned long code;
    };
    const Case cases[] = {
        {"wrong password", "alice", "not-it", 1, "qzrvlogin.form", "QNFIA0200E", 0x132120c8},
        {"unknown user", "nobody", "not-it", 1, "qzrvlogin.form", "QNFIA0200E", 0x132120c8},
        {"expired password", "bob", kPassword, 1, "Password expired", "QNFIA0204E", 0x132120cc},
        {"locked by the failures", "dave", "not-it", 2, "Account locked", "QNFIA0306E", 0x13212132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string cookie = cookieOf(send("GET", "/jct/x", ""));
        Response r;
        for (int i = 0; i < c.tries; ++i) r = send("POST", "/qzrvlogin.form", cookie, loginBody(c.user, c.password));
        EXPECT_EQ(r.status, 200) << r.describe();
        EXPECT_THAT(r.body, HasSubstr(c.title)) << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, c.identifier, c.code)) << r.describe();
    }

    // In the warning period the login goes through with a warning page that
    // says how long the password still lasts.
    const std::string cookie = cookieOf(send("GET", "/jct/x", ""));
    const Response warned = send("POST", "/qzrvlogin.form", cookie, loginBody("carol", kPassword));
    EXPECT_EQ(warned.status, 200) << warned.describe();
    EXPECT_THAT(warned.body, HasSubstr("Password expires soon"));
    const size_t at = warned.body.find("expires in ");
    ASSERT_NE(at, std::string::npos) << warned.body;
    const long seconds = std::strtol(warned.body.c_str() + at + 11, nullptr, 10);
    EXPECT_GT(seconds, 86000);
    EXPECT_LE(seconds, 86400);
}

// With the late notice the failure that locks the account reads as any
// wrong password; the lock shows only once it is in force.
TEST_F(LoginE2e, TheLateLockoutNoticeIsAnOrdinaryFailure) {
    instance_.set("aznapi-configuration", "max-failed-logins", "2");
    instance_.set("server", "late-lockout-notification", "yes");
    ASSERT_TRUE(start()) << log();
    const std::string cookie = cookieOf(send("GET", "/jct/x", ""));
    Response r;
    for (int i = 0; i < 2; ++i) r = send("POST", "/qzrvlogin.form", cookie, loginBody("alice", "not-it"));
    EXPECT_THAT(r.body, HasSubstr("qzrvlogin.form")) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFIA0200E", 0x132120c8)) << r.describe();
    EXPECT_THAT(r.body, Not(HasSubstr("Account locked")));
}

// Sessions for clients that never logged in: with create-unauth-sessions
// the first request to an object open to everyone makes one, holding the
// framework's unauthenticated credential until a login replaces it.
class LoginUnauthSessions : public LoginE2e {
  protected:
    bool startOpen(bool create) {
        instance_.set("session", "create-unauth-sessions", create ? "yes" : "no");
        junction("/jct", identityJunction(backends_.front()->port()));
        const std::string open = std::string("/Vortane/") + kServer + "/jct/pub";
        storeCommands_ = {{"acl", "create", "open"},
                          {"acl", "set", "open", "unauthenticated", "Tr"},
                          {"acl", "set", "open", "any-other", "Tr"},
                          {"acl", "attach", open, "open"}};
        return start();
    }
};

TEST_F(LoginUnauthSessions, TheSessionHoldsTheUnauthenticatedCredential) {
    ASSERT_TRUE(startOpen(true)) << log();
    const Response first = send("GET", "/jct/pub/a", "");
    ASSERT_EQ(first.status, 200) << first.describe() << log();
    EXPECT_EQ(Echo(first.body).value("yt-user"), "Unauthenticated") << first.body;
    const std::string session = cookieOf(first);
    ASSERT_FALSE(session.empty()) << first.describe();

    const Response again = send("GET", "/jct/pub/b", session);
    ASSERT_EQ(again.status, 200) << again.describe();
    EXPECT_EQ(Echo(again.body).value("yt-user"), "Unauthenticated") << again.body;
    EXPECT_TRUE(cookieOf(again).empty()) << "the session was found: " << again.describe();

    // The session takes the login, under a new identifier (nothing was
    // kept: the login-success page).
    const Response login = send("POST", "/qzrvlogin.form", session, loginBody("alice", kPassword));
    ASSERT_EQ(login.status, 200) << login.describe() << log();
    EXPECT_THAT(login.body, HasSubstr("login_success"));
    const std::string loggedIn = cookieOf(login);
    ASSERT_FALSE(loggedIn.empty());
    EXPECT_NE(loggedIn, session);
    const Response asAlice = send("GET", "/jct/x", loggedIn);
    ASSERT_EQ(asAlice.status, 200) << asAlice.describe();
    EXPECT_EQ(Echo(asAlice.body).value("yt-user"), "alice") << asAlice.body;
}

TEST_F(LoginUnauthSessions, WithoutThemAnOpenObjectMakesNoSession) {
    ASSERT_TRUE(startOpen(false)) << log();
    const Response first = send("GET", "/jct/pub/a", "");
    ASSERT_EQ(first.status, 200) << first.describe() << log();
    EXPECT_EQ(Echo(first.body).value("yt-user"), "Unauthenticated") << first.body;
    EXPECT_TRUE(cookieOf(first).empty()) << first.describe();
}

// The back end learns the client's address from the junction's
// remote-address option as the client connected, anonymous and logged in,
// over IPv4 and IPv6: whichever address attributes the server's
// credentials carry ([server] ip-support-level), and when the junctions
// take the connection's own address instead.
struct ClientAddressCase {
    const char* name;
    const char* ipv6Support;
    const char* level;
    const char* connectionsOwn;  // [junction] insert-client-real-ip-for-option-r
    const char* client;          // the address the server listens on and the client comes from
};

void PrintTo(const ClientAddressCase& c, std::ostream* out) { *out << c.name; }

class LoginClientAddress : public LoginE2e, public ::testing::WithParamInterface<ClientAddressCase> {};

TEST_P(LoginClientAddress, TheBackEndLearnsTheClientsOwnAddress) {
    const ClientAddressCase& c = GetParam();
    const bool six = std::string(c.client).find(':') != std::string::npos;
    instance_.set("server", "ipv6-support", c.ipv6Support);
    instance_.set("server", "ip-support-level", c.level);
    instance_.set("server", "network-interface", c.client);
    instance_.set("junction", "insert-client-real-ip-for-option-r", c.connectionsOwn);
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backends_.front()->port())},
                                          "\t<REMOTEADDRESS/>\n"));
    storeCommands_ = {{"acl", "create", "open"},
                      {"acl", "set", "open", "unauthenticated", "Tr"},
                      {"acl", "set", "open", "any-other", "Tr"},
                      {"acl", "attach", std::string("/Vortane/") + kServer + "/jct/pub", "open"}};
    ASSERT_TRUE(start()) << log();
    const char* header = six ? "yt-remote-address-ipv6" : "yt-remote-address";
    const char* other = six ? "yt-remote-address" : "yt-remote-address-ipv6";

    const Response anonymous = send("GET", "/jct/pub/a", "", "", "", c.client);
    ASSERT_EQ(anonymous.status, 200) << anonymous.describe() << log();
    EXPECT_EQ(Echo(anonymous.body).values(header), std::vector<std::string>{c.client}) << anonymous.body;
    EXPECT_FALSE(Echo(anonymous.body).has(other)) << anonymous.body;

    const Response prompt = send("GET", "/jct/x", "", "", "", c.client);
    ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe();
    const Response login =
        send("POST", "/qzrvlogin.form", cookieOf(prompt), loginBody("alice", kPassword), "", c.client);
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    const Response asAlice = send("GET", "/jct/x", cookieOf(login), "", "", c.client);
    ASSERT_EQ(asAlice.status, 200) << asAlice.describe() << log();
    EXPECT_EQ(Echo(asAlice.body).values(header), std::vector<std::string>{c.client}) << asAlice.body;
    EXPECT_FALSE(Echo(asAlice.body).has(other)) << asAlice.body;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LoginClientAddress,
    ::testing::Values(ClientAddressCase{"DisplacedOnlyIPv4", "no", "displaced-only", "no", "127.0.0.1"},
                      ClientAddressCase{"GenericOnlyIPv4", "no", "generic-only", "no", "127.0.0.1"},
                      ClientAddressCase{"DisplacedAndGenericIPv4", "yes", "displaced-and-generic", "no", "127.0.0.1"},
                      ClientAddressCase{"GenericOnlyIPv6", "yes", "generic-only", "no", "::1"},
                      ClientAddressCase{"DisplacedAndGenericIPv6", "yes", "displaced-and-generic", "no", "::1"},
                      ClientAddressCase{"ConnectionsOwnIPv4", "no", "displaced-only", "yes", "127.0.0.1"},
                      ClientAddressCase{"ConnectionsOwnIPv6", "yes", "displaced-and-generic", "yes", "::1"}),
    [](const ::testing::TestParamInfo<ClientAddressCase>& info) { return std::string(info.param.name); });

// Every file the instance writes (logs, trace, audit events, its own
// output) after forms and basic logins with every trace at its highest
// level: no password, session identifier or Authorization value. The
// snoop's raw dumps record the traffic by design and are left out.
TEST_F(LoginE2e, NoSecretReachesAnyFileAtTheHighestTraceLevel) {
    instance_.set("logging", "requests", "yes");
    instance_.set("logging", "agents", "yes");
    instance_.set("logging", "referers", "yes");
    instance_.set("logging", "flush-time", "1");
    std::string routing = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
    for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba"})
        routing += std::string("debug ") + component + ":*.9:STDERR:\n";
    routing_ = routing;
    const std::string traceFile = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(start({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << log();

    const std::string wrongPassword = "Wr0ng-Secret-88";
    std::set<std::string> secrets = {kPassword, wrongPassword,
                                     // alice:Al1ce-Pass-77, alice:Wr0ng-Secret-88
                                     "YWxpY2U6QWwxY2UtUGFzcy03Nw==", "YWxpY2U6V3IwbmctU2VjcmV0LTg4"};
    const Response prompt = send("GET", "/jct/x", "");
    const std::string first = cookieOf(prompt);
    ASSERT_FALSE(first.empty()) << prompt.describe();
    secrets.insert(first);
    send("POST", "/qzrvlogin.form", first, loginBody("alice", wrongPassword));
    const Response login = send("POST", "/qzrvlogin.form", first, loginBody("alice", kPassword));
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    const std::string session = cookieOf(login);
    ASSERT_FALSE(session.empty());
    secrets.insert(session);
    EXPECT_EQ(send("GET", "/jct/x", session).status, 200);
    EXPECT_EQ(send("GET", "/jct/x", "", "", "authorization: Basic YWxpY2U6QWwxY2UtUGFzcy03Nw==\r\n").status, 200);
    send("GET", "/jct/x", "", "", "authorization: Basic YWxpY2U6V3IwbmctU2VjcmV0LTg4\r\n");
    EXPECT_EQ(send("GET", "/qzrvlogout", session).status, 200);
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    // The files the test itself wrote with the password in them.
    const std::set<std::string> given = {std::filesystem::weakly_canonical(instance_.home() + "/etc/alice.pw")};
    static const std::regex recordStart(R"(^\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.\d{3} \[)");
    std::set<std::string> seen;
    size_t scanned = 0;
    for (const std::string& top : {instance_.root(), instance_.home()}) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(top)) {
            if (!f.is_regular_file()) continue;
            const std::string path = std::filesystem::weakly_canonical(f.path());
            if (given.count(path) != 0 || !seen.insert(path).second) continue;
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++scanned;
            // Trace records: a record starts with its time stamp; the snoop's
            // are the traffic itself.
            std::istringstream lines(text);
            std::string line;
            bool snoop = false;
            while (std::getline(lines, line)) {
                if (std::regex_search(line, recordStart)) {
                    const size_t close = line.find("] ");
                    snoop = close != std::string::npos && line.compare(close + 2, 12, "kvweb.snoop.") == 0;
                }
                if (path == std::filesystem::weakly_canonical(traceFile) && snoop) continue;
                for (const std::string& secret : secrets)
                    EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << path << ":\n" << line;
            }
        }
    }
    EXPECT_GT(scanned, 3u);
    // The requests were traced at all.
    EXPECT_THAT(daemon_test::read_file(traceFile), HasSubstr("qzrvlogin.form"));
}

// One session per user, by the user's max-concurrent-web-sessions policy
// (a registry attribute the credential carries as a tag).
class LoginDisplacement : public LoginE2e {
  protected:
    bool startWithPolicy(const std::string& policy, bool prompt) {
        instance_.set("session", "enforce-max-sessions-policy", "yes");
        // The local session cache keeps the user's sessions and counts them.
        instance_.set("session", "enforce-local-max-sessions-policy", "yes");
        instance_.set("session", "prompt-for-displacement", prompt ? "yes" : "no");
        const std::string etc = instance_.root() + "/opt/Quellmark/etc";
        std::filesystem::create_directories(etc);
        daemon_test::write_file(etc + "/kv.conf", "[ldap-ext-cred-tags-41]\nmax_concurrent_web_sessions = maxSessions\n");
        storeCommands_ = {{"account", "alice", "--attribute", "maxSessions=" + policy}};
        return start();
    }
    // A login from a new client: its answer.
    Response login() {
        const std::string cookie = cookieOf(send("GET", "/jct/x", ""));
        return send("POST", "/qzrvlogin.form", cookie, loginBody("alice", kPassword));
    }
};

TEST_F(LoginDisplacement, DisplaceWithThePromptAsksTheUser) {
    ASSERT_TRUE(startWithPolicy("displace", true)) << log();
    const Response first = login();
    ASSERT_EQ(first.status, 302) << first.describe() << log();
    const Response second = login();
    EXPECT_THAT(second.body, HasSubstr("Too many sessions")) << second.describe();
    EXPECT_TRUE(jct_e2e::pageShows(second, "QNFNS1056W", 0x38b9a420)) << second.describe();
    EXPECT_EQ(send("GET", "/jct/x", cookieOf(first)).status, 200);
}

TEST_F(LoginDisplacement, DisplacePageAfterThePromptEndsTheOtherSessionAndGoesOn) {
    ASSERT_TRUE(startWithPolicy("displace", true)) << log();
    const Response first = login();
    ASSERT_EQ(first.status, 302) << first.describe() << log();
    std::string cookie = cookieOf(send("GET", "/jct/wanted", ""));
    const Response prompt = send("POST", "/qzrvlogin.form", cookie, loginBody("alice", kPassword));
    ASSERT_TRUE(jct_e2e::pageShows(prompt, "QNFNS1056W", 0x38b9a420)) << prompt.describe();
    if (!cookieOf(prompt).empty()) cookie = cookieOf(prompt);

    const Response displaced = send("GET", "/qzrvdisplace", cookie);
    ASSERT_EQ(displaced.status, 302) << displaced.describe() << log();
    EXPECT_THAT(displaced.header("location"), HasSubstr("/jct/wanted"));
    if (!cookieOf(displaced).empty()) cookie = cookieOf(displaced);
    EXPECT_EQ(send("GET", "/jct/wanted", cookie).status, 200);
    EXPECT_THAT(send("GET", "/jct/x", cookieOf(first)).body, HasSubstr("qzrvlogin.form"));
    // No prompt pending any more: the page only helps.
    const Response again = send("GET", "/qzrvdisplace", cookie);
    EXPECT_TRUE(jct_e2e::pageShows(again, "QNFIA0121E", 0x13212079)) << again.describe();
}

TEST_F(LoginDisplacement, DisplaceWithoutThePromptEndsTheFirstSession) {
    ASSERT_TRUE(startWithPolicy("displace", false)) << log();
    const Response first = login();
    ASSERT_EQ(first.status, 302) << first.describe() << log();
    const Response second = login();
    ASSERT_EQ(second.status, 302) << second.describe() << log();
    EXPECT_EQ(send("GET", "/jct/x", cookieOf(second)).status, 200);
    EXPECT_THAT(send("GET", "/jct/x", cookieOf(first)).body, HasSubstr("qzrvlogin.form"));
}

TEST_F(LoginDisplacement, ALimitRefusesTheNewLoginAndKeepsTheFirst) {
    ASSERT_TRUE(startWithPolicy("1", false)) << log();
    const Response first = login();
    ASSERT_EQ(first.status, 302) << first.describe() << log();
    const Response second = login();
    EXPECT_TRUE(jct_e2e::pageShows(second, "QNFNS1055E", 0x38b9a41f)) << second.describe();
    EXPECT_EQ(send("GET", "/jct/x", cookieOf(first)).status, 200);
}

}  // namespace
