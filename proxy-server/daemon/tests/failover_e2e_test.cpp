// Two vortaned on 127.0.0.1 sharing the failover key and the policy store in
// front of one back end: a login at one carries over to the other, or to the
// same server after a restart, through the failover cookie alone.
#include <signal.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/token_key_file.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "failover-e2e";
constexpr const char* kSession = "KV-H-session-id";
constexpr const char* kFailover = "KV-ID";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kBobPassword = "B0b-Pass-1234";

struct SetCookie {
    bool present = false;
    std::string value;
    std::string attributes;  // everything after the value, lower case
};

SetCookie setCookie(const Response& r, const std::string& name) {
    SetCookie out;
    for (const auto& [header, value] : r.headers) {
        if (header != "set-cookie" || value.rfind(name + "=", 0) != 0) continue;
        const size_t end = value.find(';');
        out.present = true;
        out.value = value.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
        out.attributes = end == std::string::npos ? "" : jct_e2e::lower(value.substr(end));
    }
    return out;
}

class FailoverE2e : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        otherPort_.hold(other_.port());
        keyFile_ = kvtest::writeTokenKeyFile(instance_.root() + "/failover.key");
        jct_e2e::Backend& b = addBackend("shared");
        for (daemon_test::Instance* i : {&instance_, &other_}) {
            i->set("server", "server-name", kServer);
            i->set("server", "disable-timeout-reduction", "yes");
            i->set("server", "use-http-only-cookies", "yes");
            i->set("failover", "failover-auth", "both");
            i->set("failover", "failover-cookies-keyfile", keyFile_);
            i->set("failover", "failover-cookie-lifetime", "60");
            i->set("failover", "failover-update-cookie", "30");
            i->set("failover", "use-utf8", "yes");
            i->set("failover", "failover-require-lifetime-timestamp-validation", "yes");
            i->set("failover", "failover-require-activity-timestamp-validation", "yes");
            i->setStanza("failover-add-attributes",
                         {"session-lifetime-timestamp = add", "session-activity-timestamp = add"});
            i->setStanza("authentication-mechanisms",
                         {"failover-password = " +
                          daemon_test::Instance::binary("web-runtime/authn/modules/focookieauthn/libfocookieauthn.so")});
            jct_e2e::addJunction(*i, "/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())}));
        }
        // B reads A's policy store.
        other_.set("aznapi-configuration", "db-file", instance_.home() + "/etc/policy");
    }
    void TearDown() override {
        stopOther();
        JunctionTest::TearDown();
    }

    void policy(const std::vector<std::vector<std::string>>& commands) {
        for (const auto& args : commands) {
            const daemon_test::RunResult r = instance_.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
    }

    // Store: alice may read below /jct, bob and nobody else may not.
    bool start(bool both = true) {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        const std::string bobPw = instance_.home() + "/etc/bob.pw";
        daemon_test::write_file(bobPw, std::string(kBobPassword) + "\n");
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        policy({{"user", "add", "alice", "--password-file", pw},
                {"user", "add", "bob", "--password-file", bobPw},
                {"acl", "create", "alice-only"},
                {"acl", "set", "alice-only", "unauthenticated", "T"},
                {"acl", "set", "alice-only", "any-other", "T"},
                {"acl", "set", "alice-only", "user", "alice", "Tr"},
                {"acl", "attach", object, "alice-only"}});
        daemon_ = instance_.startForeground();
        if (!instance_.waitReady(daemon_)) return false;
        daemonPort_.release();
        if (!both) return true;
        other_.prepare();
        otherDaemon_ = other_.startForeground();
        const bool ready = other_.waitReady(otherDaemon_);
        otherPort_.release();
        return ready;
    }

    void stopOther() {
        if (otherDaemon_ > 0 && daemon_test::alive(otherDaemon_)) {
            kill(otherDaemon_, SIGTERM);
            daemon_test::Instance::wait_child(otherDaemon_);
        }
        otherDaemon_ = 0;
    }

    bool restartA() {
        kill(daemon_, SIGTERM);
        daemon_test::Instance::wait_child(daemon_);
        daemon_ = instance_.startForeground();
        return instance_.waitReady(daemon_);
    }

    static Response send(int port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& cookies, const std::string& body = "",
                         const std::string& extra = "") {
        jct_e2e::Client client(port);
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        std::string jar;
        for (const auto& [name, value] : cookies) jar += (jar.empty() ? "" : "; ") + name + "=" + value;
        if (!jar.empty()) raw += "cookie: " + jar + "\r\n";
        raw += extra;
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    // A forms login at A: the session cookie and the failover cookie.
    std::pair<std::string, SetCookie> loginAtA() {
        const Response prompt = send(port(), "GET", "/jct/x", {});
        const std::string first = setCookie(prompt, kSession).value;
        const Response login = send(port(), "POST", "/qzrvlogin.form", {{kSession, first}},
                                    "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
        EXPECT_EQ(login.status, 302) << login.describe() << log();
        return {setCookie(login, kSession).value, setCookie(login, kFailover)};
    }

    daemon_test::Instance other_;
    jct_e2e::PortHold otherPort_;
    pid_t otherDaemon_ = 0;
    std::string keyFile_;
};

TEST_F(FailoverE2e, TheCookieLogsInAtTheOtherServerAndAfterARestart) {
    ASSERT_TRUE(start()) << log() << other_.foregroundErr();
    const auto [session, failover] = loginAtA();
    ASSERT_TRUE(failover.present) << log();
    ASSERT_FALSE(failover.value.empty());
    EXPECT_THAT(failover.attributes, HasSubstr("httponly"));
    EXPECT_THAT(failover.attributes, HasSubstr("samesite=lax"));
    // Failover cookies are on for HTTP too: the cookie is not bound to TLS.
    EXPECT_THAT(failover.attributes, Not(HasSubstr("secure")));

    // B has never seen the session: the cookie alone logs alice in.
    const Response atB = send(other_.port(), "GET", "/jct/orders", {{kFailover, failover.value}});
    EXPECT_EQ(atB.status, 200) << atB.describe() << other_.foregroundErr();
    EXPECT_THAT(jct_e2e::Echo(atB.body).requestLine, HasSubstr("GET /orders"));
    const SetCookie bSession = setCookie(atB, kSession);
    ASSERT_TRUE(bSession.present);
    EXPECT_NE(bSession.value, session);
    // B's own session serves the next request without the cookie.
    EXPECT_EQ(send(other_.port(), "GET", "/jct/again", {{kSession, bSession.value}}).status, 200);

    ASSERT_TRUE(restartA()) << log();
    const Response afterRestart = send(port(), "GET", "/jct/back", {{kFailover, failover.value}});
    EXPECT_EQ(afterRestart.status, 200) << afterRestart.describe() << log();
}

TEST_F(FailoverE2e, TheCookieClaimsBeforeBasicAndABadCookieIsSilent) {
    instance_.set("ba", "ba-auth", "both");
    ASSERT_TRUE(start(false)) << log();
    const auto [session, failover] = loginAtA();
    ASSERT_TRUE(failover.present) << log();
    // bob:B0b-Pass-1234 would be refused below /jct: alice's cookie wins.
    const Response claimed = send(port(), "GET", "/jct/x", {{kFailover, failover.value}}, "",
                                  "authorization: Basic Ym9iOkIwYi1QYXNzLTEyMzQ=\r\n");
    EXPECT_EQ(claimed.status, 200) << claimed.describe() << log();

    for (const std::string& bad : {std::string("garbage"), failover.value.substr(0, failover.value.size() / 2)}) {
        const Response page = send(port(), "GET", "/jct/x", {{kFailover, bad}});
        EXPECT_THAT(page.body, HasSubstr("qzrvlogin.form")) << page.describe();
    }
    EXPECT_THAT(log(), Not(HasSubstr("QNFWA1975W")));
}

TEST_F(FailoverE2e, RenewalWaitsForTheIntervalAndLogoutClearsTheCookie) {
    instance_.set("failover", "reissue-missing-failover-cookie", "yes");
    ASSERT_TRUE(start(false)) << log();
    const auto [session, failover] = loginAtA();
    ASSERT_TRUE(failover.present) << log();
    // Within the update interval the cookie stays as it is.
    const Response soon = send(port(), "GET", "/jct/x", {{kSession, session}, {kFailover, failover.value}});
    EXPECT_EQ(soon.status, 200) << soon.describe();
    EXPECT_FALSE(setCookie(soon, kFailover).present);
    // A browser that dropped it gets the last one again.
    const Response dropped = send(port(), "GET", "/jct/x", {{kSession, session}});
    EXPECT_EQ(dropped.status, 200);
    EXPECT_EQ(setCookie(dropped, kFailover).value, failover.value);

    const Response logout = send(port(), "GET", "/qzrvlogout", {{kSession, session}, {kFailover, failover.value}});
    const SetCookie cleared = setCookie(logout, kFailover);
    ASSERT_TRUE(cleared.present) << logout.describe();
    EXPECT_EQ(cleared.value, "");
    EXPECT_THAT(cleared.attributes, HasSubstr("max-age=0"));
}

TEST_F(FailoverE2e, APreservedInactivityUrlNeverRenewsTheCookie) {
    instance_.set("failover", "failover-update-cookie", "0");
    instance_.set("session", "preserve-inactivity-timeout", "/jct/quiet*");
    ASSERT_TRUE(start(false)) << log();
    const auto [session, failover] = loginAtA();
    ASSERT_TRUE(failover.present) << log();
    // An update interval of 0 renews on every request of the session ...
    const Response busy = send(port(), "GET", "/jct/x", {{kSession, session}, {kFailover, failover.value}});
    EXPECT_TRUE(setCookie(busy, kFailover).present) << busy.describe();
    // ... but not on one that keeps the session's idle time.
    const Response quiet = send(port(), "GET", "/jct/quiet", {{kSession, session}, {kFailover, failover.value}});
    EXPECT_EQ(quiet.status, 200);
    EXPECT_FALSE(setCookie(quiet, kFailover).present);
}

TEST_F(FailoverE2e, TheSessionIdTravelsWhenTheBrowserAgrees) {
    for (daemon_test::Instance* i : {&instance_, &other_}) {
        i->set("failover", "failover-include-session-id", "yes");
        i->set("session", "ssl-id-sessions", "no");
        i->setStanza("failover-add-attributes", {"session-lifetime-timestamp = add",
                                                 "session-activity-timestamp = add",
                                                 "tagvalue_failover_dvweb_session_id = add"});
        i->setStanza("failover-restore-attributes", {"tagvalue_failover_dvweb_session_id = preserve"});
        i->setStanza("credential-refresh-attributes", {"tagvalue_failover_dvweb_session_id = preserve"});
    }
    ASSERT_TRUE(start()) << log() << other_.foregroundErr();
    const auto [session, failover] = loginAtA();
    ASSERT_TRUE(failover.present) << log();

    const Response same = send(other_.port(), "GET", "/jct/x", {{kSession, session}, {kFailover, failover.value}});
    EXPECT_EQ(same.status, 200) << same.describe() << other_.foregroundErr();
    const SetCookie kept = setCookie(same, kSession);
    EXPECT_TRUE(!kept.present || kept.value == session) << kept.value;
    // The session B made under A's identifier serves without the cookie.
    EXPECT_EQ(send(other_.port(), "GET", "/jct/y", {{kSession, session}}).status, 200);

    // Another identifier of A's, unknown to B: B makes a new one.
    const std::string another = setCookie(send(port(), "GET", "/jct/x", {}), kSession).value;
    ASSERT_FALSE(another.empty());
    const Response differs = send(other_.port(), "GET", "/jct/x", {{kSession, another}, {kFailover, failover.value}});
    EXPECT_EQ(differs.status, 200) << differs.describe() << other_.foregroundErr();
    const SetCookie fresh = setCookie(differs, kSession);
    ASSERT_TRUE(fresh.present);
    EXPECT_NE(fresh.value, session);
    EXPECT_NE(fresh.value, another);
    EXPECT_THAT(other_.foregroundErr(), HasSubstr("QNFWA2407E"));
}

}  // namespace
