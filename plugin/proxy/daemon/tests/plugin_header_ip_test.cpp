// Logging in by a header or cookie an outside system sets, and by the
// client's address, end to end: the header and IP-address module libraries
// in kvsarnikd behind a real Apache, the values and addresses mapped to
// users by an "http-request" mechanism of the tests.
#include <string>

#include <gtest/gtest.h>

#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

class PluginHeaderAndAddress : public LoginMethodTest {
protected:
    /* The header module as the host's session and authentication module,
     * its stanza's lines given. */
    void startHeader(const std::string& stanza) {
        ASSERT_NO_FATAL_FAILURE(start({"httphdr = kvzkn-httphdr-module\n",
                                       "session = httphdr\nauthentication = httphdr\npre-authzn = acct-mgmt\n",
                                       "1 = httphdr\n", "[httphdr]\n" + stanza,
                                       testHttpRequestMechanism("X-Token:t1=alice X-Token:t2=bob tok:c1=carol")}));
    }
    size_t headerLogins() { return lines(audit("zkn.protected.authn.httphdr.successful")); }
};

// A header value the mechanism knows logs its user in; requests with the
// same value share one session (one login audited); another value is
// another user; an unknown value logs nobody in and is audited as a
// failure, never under the value itself.
TEST_F(PluginHeaderAndAddress, TheHeaderLogsItsUserInAndKeysTheSession) {
    ASSERT_NO_FATAL_FAILURE(startHeader("header = X-Token\nmpa-sessions-only = false\n"));
    const zkntest::HttpResult first = ask("", "/qzrvhelp", {"X-Token: t1"});
    EXPECT_EQ(helpUser(first), "alice") << first.body << diagnostics();
    EXPECT_EQ(ask("", "/closed/index.html", {"X-Token: t1"}).body, "closed page\n");
    EXPECT_EQ(headerLogins(), 1u) << allAudit();
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"X-Token: t2"})), "bob");
    EXPECT_EQ(headerLogins(), 2u) << allAudit();
    // The application gets the request's own headers.
    const zkntest::HttpResult echoed = ask("", "/cgi-bin/echo", {"X-Token: t1"});
    EXPECT_NE(echoed.body.find("HTTP_X_TOKEN=t1\n"), std::string::npos) << echoed.body;

    const zkntest::HttpResult unknown = ask("", "/closed/index.html", {"X-Token: secret-value-9"});
    EXPECT_NE(unknown.body, "closed page\n");
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp")), "") << "no header: nobody";
    const std::string failures = audit("zkn.protected.authn.httphdr.unsuccessful");
    EXPECT_NE(failures.find("X-Token:sha256:"), std::string::npos) << allAudit();
    EXPECT_EQ(allAudit().find("secret-value-9"), std::string::npos) << "the value may be a secret";
}

// The cookie source: the cookie of the configured name counts, a header
// of that name does not.
TEST_F(PluginHeaderAndAddress, TheCookieSource) {
    ASSERT_NO_FATAL_FAILURE(startHeader("auth-source = cookie\nheader = tok\nmpa-sessions-only = false\n"));
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"Cookie: other=1; tok=c1"})), "carol") << diagnostics();
    EXPECT_EQ(ask("", "/closed/index.html", {"Cookie: tok=c1"}).body, "closed page\n");
    EXPECT_EQ(headerLogins(), 1u) << allAudit();
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"tok: c1"})), "");
}

// By default only the sessions of a multiplexing proxy agent are the
// module's: a browser's header logs nobody in.
TEST_F(PluginHeaderAndAddress, ByDefaultOnlyMultiplexingAgentSessions) {
    ASSERT_NO_FATAL_FAILURE(startHeader("header = X-Token\n"));
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"X-Token: t1"})), "") << diagnostics();
    EXPECT_NE(ask("", "/closed/index.html", {"X-Token: t1"}).body, "closed page\n");
    EXPECT_EQ(headerLogins(), 0u) << allAudit();
}

// Without "header" the instance does not start: DVZIC0211E naming the
// key, DVZIC0214E.
TEST_F(PluginHeaderAndAddress, WithoutTheHeaderKeyTheDaemonRefusesToStart) {
    ASSERT_NO_FATAL_FAILURE(configure({"httphdr = kvzkn-httphdr-module\n",
                                       "session = httphdr\nauthentication = httphdr\n", "1 = httphdr\n",
                                       "[httphdr]\nmpa-sessions-only = false\n",
                                       testHttpRequestMechanism("X-Token:t1=alice")}));
    instance.startDaemon();
    EXPECT_FALSE(instance.waitRunning());
    const std::string err = readFile(instance.daemonErr) + readFile(instance.messageLog());
    EXPECT_NE(err.find("DVZIC0211E"), std::string::npos) << err;
    EXPECT_NE(err.find("header"), std::string::npos) << err;
    EXPECT_NE(err.find("DVZIC0214E"), std::string::npos) << err;
}

// The client's address: 127.0.0.2 is carol's, whatever the request
// carries, and keeps one session; an address the mechanism does not know
// logs nobody in, its attempt audited under the request URI.
TEST_F(PluginHeaderAndAddress, TheClientAddressLogsItsUserIn) {
    ASSERT_NO_FATAL_FAILURE(start({"ipaddr = kvzkn-ipaddr-module\n",
                                   "session = ipaddr\nauthentication = ipaddr\npre-authzn = acct-mgmt\n",
                                   "1 = ipaddr\n", "[ipaddr]\n",
                                   testHttpRequestMechanism("ip:127.0.0.2=carol ip:127.0.0.4=bob")}));
    const std::vector<std::string> from2 = {"--interface", "127.0.0.2"};
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {}, from2)), "carol") << diagnostics();
    EXPECT_EQ(ask("", "/closed/index.html", {"Cookie: a=1", "X-Token: t1"}, from2).body, "closed page\n");
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {}, {"--interface", "127.0.0.4"})), "bob");
    EXPECT_EQ(lines(audit("zkn.protected.authn.ipaddr.successful")), 2u) << allAudit();

    EXPECT_NE(ask("", "/closed/index.html", {}, {"--interface", "127.0.0.3"}).body, "closed page\n");
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {}, {"--interface", "127.0.0.3"})), "");
    // A refused attempt names the request URI.
    const std::string refused = audit("zkn.protected.authn.ipaddr.unsuccessful");
    EXPECT_NE(refused.find("/closed/index.html"), std::string::npos) << allAudit();
    EXPECT_NE(refused.find("127.0.0.3"), std::string::npos) << allAudit();
}

// A multiplexing proxy agent logs in by its address; the road decides once
// per session whether it is an agent's, by the proxy action "p" of the
// action group "KVSarnik" on the host's "mpa-protected-object". carol's
// entry grants it, so her requests carry their users' own sessions (the
// header logs alice in); bob's entry grants another action of the group
// only, so his requests stay his own and the header logs nobody in.
TEST_F(PluginHeaderAndAddress, AnAgentIsTheOneWhoseEntryGrantsTheProxyAction) {
    ASSERT_NO_FATAL_FAILURE(configure(
        {"ipaddr = kvzkn-ipaddr-module\nhttphdr = kvzkn-httphdr-module\n",
         "session = ipaddr, httphdr\nauthentication = httphdr, ipaddr\npre-authzn = acct-mgmt\n"
         "mpa-enabled = true\nmpa-protected-object = /KVSarnik/mpa-agents\n",
         "1 = httphdr, ipaddr\n", "[ipaddr]\n[httphdr]\nheader = X-Token\n",
         testHttpRequestMechanism("X-Token:t1=alice ip:127.0.0.2=carol ip:127.0.0.4=bob")}));
    const std::vector<std::vector<std::string>> policy = {
        {"action-group", "create", "KVSarnik"},
        {"action", "create", "r", "Read", "HTTP", "KVSarnik"},
        {"action", "create", "p", "Proxy", "Proxy", "KVSarnik"},
        {"acl", "create", "mpa"},
        {"acl", "set", "mpa", "user", "carol", "T[KVSarnik]p"},
        {"acl", "set", "mpa", "user", "bob", "T[KVSarnik]r"},
        {"acl", "attach", "/KVSarnik/mpa-agents", "mpa"},
    };
    for (const auto& args : policy) ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
    port = addProtectedHost();
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());

    const std::vector<std::string> agent = {"--interface", "127.0.0.2"}, notAgent = {"--interface", "127.0.0.4"};
    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"X-Token: t1"}, agent)), "alice") << diagnostics() << allAudit();
    EXPECT_EQ(ask("", "/closed/index.html", {"X-Token: t1"}, agent).body, "closed page\n");
    EXPECT_EQ(lines(audit("zkn.protected.authn.httphdr.successful")), 1u) << allAudit();

    EXPECT_EQ(helpUser(ask("", "/qzrvhelp", {"X-Token: t1"}, notAgent)), "bob") << diagnostics();
    EXPECT_EQ(lines(audit("zkn.protected.authn.httphdr.successful")), 1u) << "bob's header logged nobody in";
}

// Beside the forms login, a session the form logged in is never kept
// under the client's address: a second browser behind the same address
// is not logged in by it. (The login form posts straight to its URI: any
// other request from an address the mechanism refuses ends there.)
TEST_F(PluginHeaderAndAddress, OnlyTheAddressModulesOwnSessionsAreKeptUnderTheAddress) {
    const ShippedConfig shipped;
    ASSERT_NO_FATAL_FAILURE(start({"ipaddr = kvzkn-ipaddr-module\nforms = kvzkn-forms-module\n"
                                   "sesscookie = kvzkn-sesscookie-module\n",
                                   "session = ipaddr, sesscookie\nauthentication = ipaddr, forms\n"
                                   "pre-authzn = forms, acct-mgmt\npost-authzn = forms\n",
                                   "1 = ipaddr\n2 = forms\n", shipped.stanzas({"forms", "sesscookie"}) + "[ipaddr]\n",
                                   testHttpRequestMechanism("ip:127.0.0.2=carol")}));
    const std::vector<std::string> from5 = {"--interface", "127.0.0.5"};
    const std::string first = jar("first");
    const zkntest::HttpResult login =
        post(first, "/qzrvlogin.form", {"username=alice", "password=alice-Pass-1"}, from5);
    ASSERT_EQ(login.status, 200) << login.body << diagnostics();
    EXPECT_EQ(helpUser(ask(first, "/qzrvhelp", {}, from5)), "alice") << "the cookie's session";
    EXPECT_EQ(helpUser(ask(jar("second"), "/qzrvhelp", {}, from5)), "") << "the address holds no forms session";
    EXPECT_EQ(helpUser(ask(jar("third"), "/qzrvhelp", {}, {"--interface", "127.0.0.2"})), "carol");
}

}  // namespace
}  // namespace kvsarnikd_test
