// The interoperable cookie token between two vortaned on 127.0.0.1 that
// share the key file (written by ruvokeyfile) and the policy store: a forms
// login at A sets the token cookie, and B logs the user in from that cookie
// alone. Tokens B cannot use (expired, made under another key file) log
// nobody in and show no error page.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/ruvo_key_file.h"
#include "ruvo/ruvo_token.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// A fixture builds two daemons that differ in little but their ports: SetUp gives both the same
// server name, junction and ruvo settings, and start fills one policy store, protects the key
// password and launches them. The first, instance_, is the A of the tests, and other_ is B. Tokens
// come either from a real login (loginAtA) or straight from the token library (makeToken), and
// tokenUser reads them back without a daemon. Tests then replay a token through send and look at
// the page, the cookies and the logs. A test changes settings before it calls start.
constexpr const char* kServer = "ruvo-e2e";
constexpr const char* kSession = "KV-H-session-id";
constexpr const char* kToken = "RUVO-TOKEN";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kKeyPassword = "Ruvo-Key-Pass-9";
constexpr const char* kDn = "cn=alice,o=example";

// present tells a cookie that was sent with an empty value, as logout does, from one that was not
// sent at all; value is empty in both cases.
struct SetCookie {
    bool present = false;
    std::string value;
    std::string attributes;  // everything after the value, lower case
};

// Header names are compared in lower case, and the "=" after the name keeps a longer cookie name
// from matching. The loop does not stop at a match, so of several cookies with one name the last
// one counts.
SetCookie setCookie(const Response& r, const std::string& name) {
    SetCookie out;
    for (const auto& [header, value] : r.headers) {
        if (header != "set-cookie" || value.rfind(name + "=", 0) != 0) continue;
        const size_t end = value.find(';');
        out.present = true;
        // For "RUVO-TOKEN=abc; Path=/" the name has 10 characters and the semicolon is at 14, so
        // 14 - 10 - 1 = 3 characters are taken from offset 11. Without a semicolon the value is
        // the rest of the header.
        out.value = value.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
        out.attributes = end == std::string::npos ? "" : jct_e2e::lower(value.substr(end));
    }
    return out;
}

// The protected form of a configuration value, written by vortaned-secret
// into the instance's secrets file.
void protect(const daemon_test::Instance& instance, const std::string& stanza, const std::string& key,
             const std::string& value) {
    // The tool gets the value on standard input, so it does not appear among the arguments.
    // Callers run prepare() on the instance before they come here.
    const std::string valueFile = instance.home() + "/etc/secret.in";
    daemon_test::write_file(valueFile, value + "\n");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(valueFile.c_str(), O_RDONLY);
        dup2(fd, 0);
        const std::string tool = daemon_test::Instance::binary("proxy-server/vortaned-secret");
        execl(tool.c_str(), tool.c_str(), instance.configFile().c_str(), stanza.c_str(), key.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the test process's inherited output buffers
        // and exit handlers alone, and 126 makes the status check in the parent fail.
        _exit(126);
    }
    int status = 0;
    // The wait comes before the unlink because the child opens the file by name at some time after
    // the fork.
    waitpid(pid, &status, 0);
    unlink(valueFile.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "vortaned-secret " << stanza << " " << key;
}

// Adds the second server to the one the base fixture runs. otherDaemon_ is 0 while B has no
// process, which lets stopOther run at any time.
class RuvoE2e : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for
        // again here before anything is built.
        if (IsSkipped()) return;
        // B's port stays held until start has waited for B, and is released there.
        otherPort_.hold(other_.port());
        const std::string tool = daemon_test::Instance::binary("web-runtime/authn/modules/ruvotoken/ruvokeyfile");
        keyFile_ = kvtest::writeRuvoKeyFile(tool, instance_.root(), "shared.kdb", "example", kKeyPassword);
        // Same name and same password as the shared file: only the key material differs, so a
        // token made under this file is refused for its key and for nothing else.
        foreignKeyFile_ = kvtest::writeRuvoKeyFile(tool, instance_.root(), "foreign.kdb", "example", kKeyPassword);
        jct_e2e::Backend& b = addBackend("echo");
        for (daemon_test::Instance* i : {&instance_, &other_}) {
            // With one server name for both, the ACL that start attaches to /Vortane/ruvo-e2e/jct
            // governs requests at A and at B.
            i->set("server", "server-name", kServer);
            i->set("server", "use-http-only-cookies", "yes");
            i->set("ruvo", "ruvo-auth", "both");
            i->set("ruvo", "keyfile", keyFile_);
            i->set("ruvo", "cookie-name", kToken);
            i->set("ruvo", "cookie-domain", ".example.test");
            i->setStanza("authentication-mechanisms",
                         {"ruvo = " + daemon_test::Instance::binary("web-runtime/authn/modules/ruvoauthn/ruvoauthn.so")});
            std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
            const std::string none = "<CLIENTID>do not insert</CLIENTID>";
            // The junction XML must contain the text being replaced: find would otherwise give
            // npos, and replace would throw. The identity values that the echo is checked for
            // depend on this setting.
            xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
            jct_e2e::addJunction(*i, "/jct", xml);
        }
        // B reads the store in A's home directory, so the policy commands are run once, through
        // instance_.
        other_.set("aznapi-configuration", "db-file", instance_.home() + "/etc/policy");
    }
    void TearDown() override {
        // B goes first, as its policy store lies in A's home directory.
        stopOther();
        JunctionTest::TearDown();
    }

    // Store: a registry whose users are known by their distinguished
    // names; alice may read below /jct.
    bool start(bool both = true, bool traced = false) {
        // prepare() comes before protect(), which writes into the instance's files, and both come
        // before the daemon starts and needs the key password. With both set to false B is never
        // started; with traced set each started daemon writes a full trace to its own log
        // directory.
        instance_.prepare();
        protect(instance_, "ruvo", "keyfile-password", kKeyPassword);
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        // The order matters: the user exists before an ACL entry names her, and the ACL is
        // complete before it is attached. Only alice's entry has "r"; everyone else has just "T",
        // so a request without a login is answered with the login form.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"registry", "--type", "native"},
                                                   {"user", "add", "alice", "--password-file", pw, "--dn", kDn},
                                                   {"acl", "create", "alice-only"},
                                                   {"acl", "set", "alice-only", "unauthenticated", "T"},
                                                   {"acl", "set", "alice-only", "any-other", "T"},
                                                   {"acl", "set", "alice-only", "user", "alice", "Tr"},
                                                   {"acl", "attach", object, "alice-only"}}) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        // The routing file has to be in place before the daemon is launched.
        if (traced) daemon_test::write_file(instance_.home() + "/etc/routing", trace_scan::fullDebugRouting());
        daemon_ = traced ? instance_.startForeground({{"KV_TRACE_LEVELS", "*=9"},
                                                      {"KV_TRACE_FILE", instance_.home() + "/log/trace.log"}})
                         : instance_.startForeground();
        if (!instance_.waitReady(daemon_)) return false;
        daemonPort_.release();
        if (!both) return true;
        other_.prepare();
        protect(other_, "ruvo", "keyfile-password", kKeyPassword);
        if (traced) daemon_test::write_file(other_.home() + "/etc/routing", trace_scan::fullDebugRouting());
        otherDaemon_ = traced ? other_.startForeground({{"KV_TRACE_LEVELS", "*=9"},
                                                        {"KV_TRACE_FILE", other_.home() + "/log/trace.log"}})
                              : other_.startForeground();
        // The result is kept so that the port hold is released whether or not B came up.
        const bool ready = other_.waitReady(otherDaemon_);
        otherPort_.release();
        return ready;
    }

    // May be called twice: the trace test stops B itself and TearDown calls this again. Setting
    // the process id to 0 keeps a later call from signalling a number the system may have given to
    // another process.
    void stopOther() {
        if (otherDaemon_ > 0 && daemon_test::alive(otherDaemon_)) {
            kill(otherDaemon_, SIGTERM);
            daemon_test::Instance::wait_child(otherDaemon_);
        }
        otherDaemon_ = 0;
    }

    // Every call uses a client of its own, so only the cookies passed in link one request to the
    // next. They are joined into one header, {a, 1} and {b, 2} giving "a=1; b=2", and an empty
    // list sends no cookie header.
    static Response send(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& cookies, const std::string& body = "") {
        jct_e2e::Client client(port);
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        std::string jar;
        for (const auto& [name, value] : cookies) jar += (jar.empty() ? "" : "; ") + name + "=" + value;
        if (!jar.empty()) raw += "cookie: " + jar + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    // The first request is refused with the login form and brings a session cookie, which the
    // login then carries. The login's response is returned with the token because callers take the
    // logged-in session's cookie from it. The form body is not URL-encoded, which suits this
    // password of letters, digits and hyphens.
    std::pair<Response, SetCookie> loginAtA() {
        const Response prompt = send(port(), "GET", "/jct/x", {});
        const std::string first = setCookie(prompt, kSession).value;
        const Response login = send(port(), "POST", "/qzrvlogin.form", {{kSession, first}},
                                    "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
        EXPECT_EQ(login.status, 302) << login.describe() << log();
        return {login, setCookie(login, kToken)};
    }

    // Gives "<refused>" when the token does not decode, so a comparison with a user name fails
    // with a readable text. expiry, if asked for, is in seconds on the same clock as std::time.
    // What the library allocated goes back through its own release functions.
    std::string tokenUser(const std::string& token, const std::string& keyFile, long* expiry = nullptr) {
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(keyFile.c_str(), kKeyPassword, &keys), 0);
        char* user = nullptr;
        const int rc = ruvo_token_decode2(keys, token.data(), token.size(), &user, nullptr, nullptr, expiry, nullptr);
        std::string out = rc == 0 && user != nullptr ? user : "<refused>";
        ruvo_free(user);
        ruvo_delete_keys(keys);
        return out;
    }

    // lifetime counts in seconds from now and may be negative: -120 gives a token that ran out two
    // minutes ago.
    std::string makeToken(const std::string& keyFile, const std::string& user, long lifetime) {
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(keyFile.c_str(), kKeyPassword, &keys), 0);
        char* token = nullptr;
        EXPECT_EQ(ruvo_token_encode2(keys, user.c_str(), lifetime, &token), 0);
        std::string out = token != nullptr ? token : "";
        ruvo_free(token);
        ruvo_delete_keys(keys);
        return out;
    }

    daemon_test::Instance other_;
    jct_e2e::PortHold otherPort_;
    pid_t otherDaemon_ = 0;
    std::string keyFile_, foreignKeyFile_;
};

TEST_F(RuvoE2e, AFormsLoginSetsTheTokenAndTheOtherServerLogsInFromItAlone) {
    ASSERT_TRUE(start()) << log() << other_.foregroundErr();
    const auto [login, token] = loginAtA();
    ASSERT_TRUE(token.present) << login.describe() << log();
    EXPECT_THAT(token.attributes, HasSubstr("path=/"));
    EXPECT_THAT(token.attributes, HasSubstr("httponly"));
    EXPECT_THAT(token.attributes, HasSubstr("domain=.example.test"));
    EXPECT_THAT(token.attributes, HasSubstr("samesite=lax"));
    // Plain HTTP: the session cookie kind of the connection is 4.
    EXPECT_THAT(token.attributes, Not(HasSubstr("secure")));
    // "use-full-dn" (on by default): the registry DN is in the token.
    EXPECT_EQ(tokenUser(token.value, keyFile_), kDn);

    // B has never seen the session: the token alone logs alice in.
    const Response atB = send(other_.port(), "GET", "/jct/orders", {{kToken, token.value}});
    EXPECT_EQ(atB.status, 200) << atB.describe() << other_.foregroundErr();
    const jct_e2e::Echo echo(atB.body);
    // The junction point is taken off the path: /jct/orders arrives at the back end as /orders.
    EXPECT_THAT(echo.requestLine, HasSubstr("GET /orders"));
    EXPECT_EQ(echo.value("yt-user"), "alice") << atB.body;
    EXPECT_EQ(echo.value("yt-user-l"), kDn) << atB.body;
    EXPECT_TRUE(setCookie(atB, kSession).present);
    // The token logged the session in: with "update-cookie" -1 no new one.
    EXPECT_FALSE(setCookie(atB, kToken).present);
    // The back end never sees the proxy's session cookie nor is the token's
    // text in the server logs.
    EXPECT_THAT(log(), Not(HasSubstr(token.value.substr(0, 40))));
    // Looking for the first 40 characters also finds a token that a log line cut short.
    EXPECT_THAT(other_.foregroundErr(), Not(HasSubstr(token.value.substr(0, 40))));
    EXPECT_THAT(log() + other_.foregroundErr(), Not(HasSubstr(kKeyPassword)));
}

TEST_F(RuvoE2e, WithoutTheFullDnTheTokenNamesTheUser) {
    instance_.set("ruvo", "use-full-dn", "no");
    // One daemon is enough here, as the token is read with the library.
    ASSERT_TRUE(start(false)) << log();
    const auto [login, token] = loginAtA();
    ASSERT_TRUE(token.present) << log();
    EXPECT_EQ(tokenUser(token.value, keyFile_), "alice");
    // The session's next request, carrying the cookie, gets no new token.
    const Response next = send(port(), "GET", "/jct/x", {{kSession, setCookie(login, kSession).value}, {kToken, token.value}});
    EXPECT_EQ(next.status, 200) << next.describe();
    EXPECT_FALSE(setCookie(next, kToken).present);
}

TEST_F(RuvoE2e, AtTheHighestTraceLevelNoTokenNorKeyPasswordIsTraced) {
    ASSERT_TRUE(start(true, true)) << log() << other_.foregroundErr();
    const auto [login, token] = loginAtA();
    ASSERT_TRUE(token.present) << log();
    const Response atB = send(other_.port(), "GET", "/jct/orders", {{kToken, token.value}});
    EXPECT_EQ(atB.status, 200) << atB.describe();
    // Both daemons are stopped before their traces are read, so that records written while they
    // shut down are searched too.
    stopOther();
    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    size_t traced = 0;
    for (daemon_test::Instance* i : {&instance_, &other_}) {
        for (const std::string& record : trace_scan::traceRecords(daemon_test::read_file(i->home() + "/log/trace.log"))) {
            if (trace_scan::isSnoop(record)) continue;  // raw traffic, by design
            ++traced;
            EXPECT_EQ(record.find(token.value.substr(0, 32)), std::string::npos) << record;
            EXPECT_EQ(record.find(kKeyPassword), std::string::npos) << record;
        }
    }
    // Without this, empty or missing traces would pass the loop above unnoticed.
    EXPECT_GT(traced, 0u);
    EXPECT_THAT(log() + other_.foregroundErr(), Not(HasSubstr(token.value.substr(0, 32))));
}

TEST_F(RuvoE2e, TokensTheServerCannotUseLogNobodyIn) {
    ASSERT_TRUE(start(false)) << log();
    const struct {
        const char* what;
        std::string token;
        bool expiredMessage;
    } cases[] = {
        {"expired", makeToken(keyFile_, kDn, -120), true},
        {"made under another key file", makeToken(foreignKeyFile_, kDn, 600), false},
        {"not a token", "bm90IGEgdG9rZW4=", false},
    };
    // No session cookie goes along, so each token has to stand on its own and no case can profit
    // from an earlier one.
    for (const auto& c : cases) {
        const Response r = send(port(), "GET", "/jct/x", {{kToken, c.token}});
        // No login: the login form follows, no error page.
        EXPECT_THAT(r.body, HasSubstr("qzrvlogin.form")) << c.what << ": " << r.describe();
        EXPECT_FALSE(jct_e2e::pageShows(r, "QNFWA2006W", 0x38cf07d6)) << c.what;
        EXPECT_FALSE(jct_e2e::pageShows(r, "QNFWA2002W", 0x38cf07d2)) << c.what;
    }
    // The log is polled because the message may show up there after the response has arrived.
    EXPECT_TRUE(jct_e2e::eventually([&] { return log().find("QNFWA1977W") != std::string::npos; })) << log();
}

// With a 4-second inactivity time-out the token is made for 4 seconds:
// once the session would have gone idle, B refuses it like an expired one.
// Logout at A clears the browser's token cookie with the attributes it was
// set with.
TEST_F(RuvoE2e, ATokenLivesAsLongAsTheIdleSessionAndLogoutClearsIt) {
    for (daemon_test::Instance* i : {&instance_, &other_}) i->set("session", "inactive-timeout", "4");
    ASSERT_TRUE(start()) << log() << other_.foregroundErr();
    // Taken before the login, while the upper bound below is taken after it. A login begun at 1000
    // and checked at 1001 must give an expiry from 1004 to 1005.
    const long before = static_cast<long>(std::time(nullptr));
    const auto [login, token] = loginAtA();
    ASSERT_TRUE(token.present) << login.describe() << log();
    long expiry = 0;
    ASSERT_EQ(tokenUser(token.value, keyFile_, &expiry), kDn);
    EXPECT_GE(expiry, before + 4);
    EXPECT_LE(expiry, static_cast<long>(std::time(nullptr)) + 4);
    // Shows that B accepts the token while it is fresh, so that the refusal at the end can only
    // come from its age. This has to happen within the 4 seconds.
    EXPECT_EQ(send(other_.port(), "GET", "/jct/x", {{kToken, token.value}}).status, 200);

    const Response out = send(port(), "GET", "/qzrvlogout", {{kSession, setCookie(login, kSession).value},
                                                              {kToken, token.value}});
    const SetCookie cleared = setCookie(out, kToken);
    // The cookie must be sent for the browser to drop it; the empty value checked next would look
    // the same if there were no cookie at all.
    ASSERT_TRUE(cleared.present) << out.describe();
    EXPECT_EQ(cleared.value, "");
    EXPECT_THAT(cleared.attributes, HasSubstr("max-age=0"));
    EXPECT_THAT(cleared.attributes, HasSubstr("path=/"));
    EXPECT_THAT(cleared.attributes, HasSubstr("domain=.example.test"));
    EXPECT_THAT(cleared.attributes, HasSubstr("samesite=lax"));

    while (static_cast<long>(std::time(nullptr)) <= expiry) usleep(100000);
    // The loop above ends only when the clock is past the expiry second: for 1004 it runs until
    // 1005. B gave out a session for the earlier request, but that cookie is left out here, so the
    // token alone is judged.
    const Response late = send(other_.port(), "GET", "/jct/x", {{kToken, token.value}});
    EXPECT_THAT(late.body, HasSubstr("qzrvlogin.form")) << late.describe();
    EXPECT_TRUE(jct_e2e::eventually([&] { return other_.foregroundErr().find("QNFWA1977W") != std::string::npos; }))
        << other_.foregroundErr();
}

// start() is not used, since it waits for a daemon that becomes ready. The other settings are
// complete, which leaves the empty cookie name as the reason for exit status 1.
TEST_F(RuvoE2e, AMissingCookieNameStopsTheStart) {
    instance_.set("ruvo", "cookie-name", "");
    instance_.prepare();
    protect(instance_, "ruvo", "keyfile-password", kKeyPassword);
    const pid_t pid = instance_.startForeground();
    EXPECT_EQ(daemon_test::Instance::wait_child(pid), 1);
    const std::string err = instance_.foregroundErr();
    EXPECT_THAT(err, HasSubstr("Configuration item missing (ruvo, cookie-name)"));
}

// The password is protected as usual, so only the missing file can stop the daemon. The process id
// stays local because the child has already been waited for when TearDown runs.
TEST_F(RuvoE2e, AKeyFileThatDoesNotReadStopsTheStart) {
    instance_.set("ruvo", "keyfile", instance_.root() + "/missing.kdb");
    instance_.prepare();
    protect(instance_, "ruvo", "keyfile-password", kKeyPassword);
    const pid_t pid = instance_.startForeground();
    EXPECT_EQ(daemon_test::Instance::wait_child(pid), 1);
    const std::string err = instance_.foregroundErr();
    EXPECT_THAT(err, HasSubstr("Function ruvo_read_key_file failed with errno 1"));
}

}  // namespace
