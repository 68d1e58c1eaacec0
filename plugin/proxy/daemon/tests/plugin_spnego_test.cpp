// Kerberos logins through "Negotiate" end to end: a real MIT KDC on
// 127.0.0.1 (kvtest::Krb5Realm) with the principals HTTP/localhost and
// alice, kvsarnikd's SPNEGO module behind a real Apache with the service's
// key table, curl --negotiate with alice's tickets.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/krb5_realm.h"
#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

class PluginSpnego : public LoginMethodTest {
protected:
    void SetUp() override {
        if (realm.toolsMissing()) GTEST_SKIP() << realm.error();
        ASSERT_TRUE(realm.ok()) << realm.error() << realm.log();
        keytab = instance.root + "/var/kvsarnik/krb5.keytab";
        ASSERT_TRUE(realm.addPrincipal("HTTP/localhost", keytab)) << realm.log();
        ASSERT_TRUE(realm.addPrincipal("HTTP/other", realm.dir() + "/other.keytab")) << realm.log();
        ASSERT_TRUE(realm.addPrincipal("alice", realm.dir() + "/alice.keytab")) << realm.log();
        // The daemon's account reads the realm's configuration.
        chmod(realm.dir().c_str(), 0755);
        chmod(realm.krb5Conf().c_str(), 0644);
        realm.exportEnv();
    }
    void TearDown() override {
        LoginMethodTest::TearDown();
        for (const char* name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5RCACHETYPE", "KRB5_TRACE"})
            unsetenv(name);
    }
    /* The SPNEGO module as the host's only login, with more stanza lines. */
    void startSpnego(const std::string& lines = "", const std::string& more = "") {
        ASSERT_NO_FATAL_FAILURE(start({"spnego = kvzkn-spnego-module\nsesscookie = kvzkn-sesscookie-module\n" + more,
                                       "session = sesscookie\nauthentication = spnego\npre-authzn = acct-mgmt\n",
                                       "1 = spnego\n",
                                       ShippedConfig().stanzas({"sesscookie"}) +
                                       "[spnego]\nspnego-krb-service-name = HTTP@localhost\n"
                                       "spnego-krb-keytab-file = " + keytab + "\n" + lines,
                                       ""}));
    }
    std::string localhost(const std::string& path) const {
        return "http://localhost:" + std::to_string(port) + path;
    }
    /* As a browser of the realm: curl --negotiate with the realm's tickets
     * (kinit first), or with the header given instead. */
    zkntest::HttpResult negotiate(const std::string& jar, const std::string& path,
                                  const std::vector<std::string>& headers = {}) {
        std::vector<std::string> extra = {"--resolve", "localhost:" + std::to_string(port) + ":127.0.0.1"};
        if (headers.empty()) extra.insert(extra.end(), {"--negotiate", "-u", ":"});
        return ask(jar, localhost(path), headers, extra);
    }

    kvtest::Krb5Realm realm;
    std::string keytab;
};

// Without a ticket: 401, "WWW-Authenticate: Negotiate", "Connection:
// Close" and Apache's own body. With alice's ticket: served as alice, the
// application gets no Authorization header, the session has no logout; the
// session cookie carries the next request.
TEST_F(PluginSpnego, ATicketLogsItsUserIn) {
    ASSERT_NO_FATAL_FAILURE(startSpnego());
    const zkntest::HttpResult challenged = negotiate("", "/closed/index.html", {"X-None: 1"});
    EXPECT_EQ(challenged.status, 401) << diagnostics();
    EXPECT_EQ(challenged.header("www-authenticate"), "Negotiate");
    EXPECT_EQ(challenged.header("connection"), "Close");
    EXPECT_NE(challenged.body.find("401"), std::string::npos) << challenged.body;

    ASSERT_TRUE(realm.kinit("alice", realm.dir() + "/alice.keytab")) << realm.log();
    const std::string alice = jar("alice");
    const zkntest::HttpResult served = negotiate(alice, "/cgi-bin/echo");
    EXPECT_EQ(served.status, 200) << served.body << diagnostics();
    EXPECT_NE(served.body.find("method=GET"), std::string::npos) << served.body;
    EXPECT_EQ(lines(audit("zkn.protected.authn.spnego.successful")), 1u) << allAudit();
    EXPECT_EQ(served.body.find("HTTP_AUTHORIZATION"), std::string::npos) << "the ticket stays here: " << served.body;
    EXPECT_EQ(helpUser(ask(alice, localhost("/qzrvhelp"), {},
                           {"--resolve", "localhost:" + std::to_string(port) + ":127.0.0.1"})),
              "alice")
        << "the session cookie alone";
    // A browser that logs in with every request cannot log out: the
    // logout URI shows who is logged in, not the logout page.
    const zkntest::HttpResult out = ask(alice, localhost("/qzrvlogout"), {},
                                        {"--resolve", "localhost:" + std::to_string(port) + ":127.0.0.1"});
    EXPECT_EQ(helpUser(out), "alice") << out.body;
    EXPECT_EQ(out.body.find("<h1>Logged out</h1>"), std::string::npos) << out.body;
}

// The scheme's spelling, an empty token, a token that is not base64 and
// an NTLM token: what the browser gets and what the log and audit say.
TEST_F(PluginSpnego, HeadersThatAreNoKerberosTicket) {
    ASSERT_NO_FATAL_FAILURE(startSpnego());
    struct Case {
        const char* header;
        int status;
        const char* logged;  // in the daemon's log ("" for none)
    } cases[] = {
        {"Authorization: Negotiate", 401, ""},  // another module's: the next module, then the challenge
        {"Authorization: negotiate !!!not-base64!!!", 401, "DVZIC0903E"},
        {"Authorization: Negotiate TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=", 401, "DVZIC0912I"},
    };
    for (const Case& c : cases) {
        const zkntest::HttpResult r = negotiate("", "/closed/index.html", {c.header});
        EXPECT_EQ(r.status, c.status) << c.header << diagnostics();
        EXPECT_EQ(r.header("www-authenticate"), "Negotiate") << c.header;
        if (*c.logged != '\0') {
            EXPECT_TRUE(zkntest::eventually_contains(instance.daemonErr, c.logged)) << c.header << diagnostics();
        }
    }
    EXPECT_NE(audit("zkn.protected.authn.spnego.unsuccessful").find("ntlm"), std::string::npos) << allAudit();
}

// "negotiate" in lower case with alice's ticket is accepted too.
TEST_F(PluginSpnego, TheSchemeIsReadWithoutRegardToCase) {
    ASSERT_NO_FATAL_FAILURE(startSpnego());
    ASSERT_TRUE(realm.kinit("alice", realm.dir() + "/alice.keytab")) << realm.log();
    // curl's own token, sent again under a lower-case scheme on a new
    // connection (the replay cache is off in the test realm).
    std::string token;
    {
        std::string out;
        ASSERT_TRUE(realm.run({"/usr/bin/curl", "-sS", "-v", "--negotiate", "-u", ":", "--resolve",
                               "localhost:" + std::to_string(port) + ":127.0.0.1", "-o", "/dev/null",
                               localhost("/closed/index.html")},
                              &out));
        const std::string marker = "Authorization: Negotiate ";
        const size_t at = out.find(marker);
        ASSERT_NE(at, std::string::npos) << out;
        token = out.substr(at + marker.size(), out.find_first_of("\r\n", at) - at - marker.size());
    }
    const zkntest::HttpResult lower = negotiate(jar("lower"), "/qzrvhelp", {"Authorization: negotiate " + token});
    EXPECT_EQ(helpUser(lower), "alice") << lower.body << diagnostics();
}

// A key table without the service's key: said once at start, naming the
// key table; requests are refused with DVZIC0016E.
TEST_F(PluginSpnego, AKeyTableWithoutTheServiceKey) {
    keytab = realm.dir() + "/other.keytab";
    chmod(keytab.c_str(), 0644);
    ASSERT_NO_FATAL_FAILURE(startSpnego());
    const std::string log = readFile(instance.daemonErr);
    EXPECT_NE(log.find("DVZIC0916E"), std::string::npos) << log;
    EXPECT_NE(log.find(keytab), std::string::npos) << log;
    ASSERT_TRUE(realm.kinit("alice", realm.dir() + "/alice.keytab")) << realm.log();
    EXPECT_NE(negotiate("", "/closed/index.html").status, 200);
    EXPECT_NE(negotiate("", "/closed/index.html").status, 200);
    const std::string after = readFile(instance.daemonErr);
    EXPECT_EQ(after.find("DVZIC0916E"), after.rfind("DVZIC0916E")) << "once per start: " << after;
}

// Without "spnego-krb-service-name" the daemon does not start; a second
// instance naming another key table neither.
TEST_F(PluginSpnego, BadConfigurationsStopTheStart) {
    for (const auto& [stanza, expected] : std::vector<std::pair<std::string, std::string>>{
             {"[spnego]\nspnego-krb-keytab-file = /nowhere\n", "0x35f02001"},
         }) {
        ASSERT_NO_FATAL_FAILURE(configure({"spnego = kvzkn-spnego-module\n", "authentication = spnego\n",
                                           "1 = spnego\n", stanza, ""}));
        instance.startDaemon();
        EXPECT_FALSE(instance.waitRunning());
        const std::string err = readFile(instance.daemonErr) + readFile(instance.messageLog());
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

TEST_F(PluginSpnego, OneKeyTablePerDaemon) {
    ASSERT_NO_FATAL_FAILURE(configure(
        {"spnego = kvzkn-spnego-module\nspnego2 = kvzkn-spnego-module\n", "authentication = spnego, spnego2\n",
         "1 = spnego, spnego2\n",
         "[spnego]\nspnego-krb-service-name = HTTP@localhost\nspnego-krb-keytab-file = " + keytab +
             "\n[spnego2]\nspnego-krb-service-name = HTTP@localhost\nspnego-krb-keytab-file = /other/krb5.keytab\n",
         ""}));
    instance.startDaemon();
    EXPECT_FALSE(instance.waitRunning());
    const std::string err = readFile(instance.daemonErr) + readFile(instance.messageLog());
    EXPECT_NE(err.find("DVZIC0917E"), std::string::npos) << err;
    EXPECT_NE(err.find("/other/krb5.keytab"), std::string::npos) << err;
    EXPECT_NE(err.find(keytab), std::string::npos) << err;
}

}  // namespace
}  // namespace kvsarnikd_test
