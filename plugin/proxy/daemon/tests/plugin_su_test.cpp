// Switching user, end to end: kvsarnikd's switch-user module behind a
// real Apache, administrators (members of "su-admins") logged in with the
// forms login, the "su-password" mechanism of libswitchauthn making the
// credential of the user switched to, and the way back by logging out.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/login_origin_cases.h"
#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

class PluginSwitchUser : public LoginMethodTest {
protected:
    Setup suSetup(const std::string& suStanza, const std::string& mechanisms) const {
        const ShippedConfig shipped;
        return {"forms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\nsu = kvzkn-su-module\n",
                "session = sesscookie\nauthentication = forms\npre-authzn = su, forms, acct-mgmt\npost-authzn = forms\n",
                "1 = forms\n", shipped.stanzas({"forms", "sesscookie"}) + "[su]\n" + suStanza, mechanisms};
    }
    static std::string suMechanism() { return std::string("su-password = ") + KV_SWITCHAUTHN_MODULE + "\n"; }
    /* Users and groups: alice an administrator, dave one of the security
     * group, carol excluded from switching. */
    void makeGroups(bool all = true) {
        const std::string pw = instance.root + "/dave.pw";
        std::ofstream(pw) << "dave-Pass-1\n";
        ASSERT_EQ(instance.ctl({"user", "add", "dave", "--password-file", pw}), 0);
        const std::vector<std::pair<std::string, std::string>> groups = {
            {"su-admins", "alice"}, {"su-excluded", "carol"}, {"SecurityGroup", "dave"}};
        for (const auto& [group, member] : groups) {
            // A new store may have the group already.
            instance.ctl({"group", "add", group});
            ASSERT_EQ(instance.ctl({"group", "member", group, member}), 0) << group;
        }
        if (!all) {
            ASSERT_EQ(instance.ctl({"group", "remove", "SecurityGroup"}), 0);
        }
    }
    void startSU(const std::string& suStanza = "") {
        ASSERT_NO_FATAL_FAILURE(configure(suSetup(suStanza, suMechanism())));
        ASSERT_NO_FATAL_FAILURE(makeGroups());
        port = addProtectedHost();
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    void logIn(const std::string& browser, const std::string& user) {
        const zkntest::HttpResult login =
            post(browser, "/qzrvlogin.form", {"username=" + user, "password=" + user + "-Pass-1"});
        ASSERT_TRUE(login.status == 200 || login.status == 302) << login.status << login.body << diagnostics();
        ASSERT_EQ(helpUser(ask(browser, "/qzrvhelp")), user) << diagnostics();
    }
    /* The form, asked for from a page of this server. */
    zkntest::HttpResult form(const std::string& browser, const std::string& referer) {
        return ask(browser, "/switchuser.html", {"Referer: " + referer});
    }
    zkntest::HttpResult switchTo(const std::string& browser, const std::string& user, const std::string& dest,
                                 const std::string& method = "su-password") {
        return post(browser, "/qzrvsu.form", {"username=" + user, "dest_url=" + dest, "auth_method=" + method});
    }
    static bool refusedAsNotFound(const zkntest::HttpResult& r) {
        std::string body = r.body;
        std::transform(body.begin(), body.end(), body.begin(), ::tolower);
        return r.status != 200 || body.find("35f0213c") != std::string::npos;
    }
    std::string logs() { return readFile(instance.daemonErr) + readFile(instance.messageLog()); }
    std::string suAudit(bool ok) const {
        return audit(std::string("zkn.protected.authn.su.") + (ok ? "successful" : "unsuccessful"));
    }
};

// The administrator switches to bob, is served as bob, and logging out of
// bob's session goes back to the page the form was asked from, as the
// administrator again. The switch is audited (event 126).
TEST_F(PluginSwitchUser, AnAdministratorSwitchesToAUserAndBack) {
    ASSERT_NO_FATAL_FAILURE(startSU());
    const std::string browser = jar("alice");
    ASSERT_NO_FATAL_FAILURE(logIn(browser, "alice"));
    const zkntest::HttpResult page = form(browser, url("/open/index.html"));
    ASSERT_EQ(page.status, 200) << page.body << diagnostics();
    // Asked for again from elsewhere, the form keeps the first page to go
    // back to.
    ASSERT_EQ(form(browser, url("/closed/index.html")).status, 200);
    EXPECT_NE(page.body.find("<OPTION>su-password"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("name=\"username\""), std::string::npos);

    const zkntest::HttpResult switched = switchTo(browser, "bob", "/cgi-bin/echo");
    ASSERT_EQ(switched.status, 302) << switched.body << diagnostics();
    EXPECT_EQ(switched.header("location"), url("/cgi-bin/echo"));
    EXPECT_NE(ask(browser, "/cgi-bin/echo").body.find("method=GET"), std::string::npos);
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "bob") << diagnostics();
    const std::string record = suAudit(true);
    EXPECT_EQ(lines(record), 1u) << allAudit();
    EXPECT_NE(record.find("126"), std::string::npos) << record;
    EXPECT_NE(record.find("bob"), std::string::npos) << record;

    const zkntest::HttpResult out = ask(browser, "/qzrvlogout");
    EXPECT_EQ(out.status, 302) << out.body << diagnostics();
    EXPECT_EQ(out.header("location"), url("/open/index.html"));
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice") << "the administrator's own session again";

    // After a switch the administrator's page to go back to is this
    // server's "/", whatever page the form is asked from next.
    ASSERT_EQ(form(browser, url("/open/index.html")).status, 200);
    ASSERT_EQ(switchTo(browser, "bob", "/closed/index.html").status, 302) << diagnostics();
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "bob");
    EXPECT_EQ(ask(browser, "/qzrvlogout").header("location"), url("/"));
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
}

// Neither the form nor its submission is for anyone but an
// administrator: DVZIC0316E, as if there were no such page.
TEST_F(PluginSwitchUser, OnlyAdministratorsSeeTheForm) {
    ASSERT_NO_FATAL_FAILURE(startSU());
    const std::string bob = jar("bob");
    ASSERT_NO_FATAL_FAILURE(logIn(bob, "bob"));
    EXPECT_TRUE(refusedAsNotFound(form(bob, url("/")))) << diagnostics();
    EXPECT_TRUE(refusedAsNotFound(switchTo(bob, "carol", "/")));
    EXPECT_EQ(helpUser(ask(bob, "/qzrvhelp")), "bob");
    const zkntest::HttpResult anonymous = form(jar("nobody"), url("/"));
    // Someone not logged in is asked to log in first.
    EXPECT_EQ(anonymous.body.find("<title>Switch user</title>"), std::string::npos) << anonymous.body;
    EXPECT_NE(anonymous.body.find("<title>Log in</title>"), std::string::npos) << anonymous.body;
    EXPECT_EQ(suAudit(true) + suAudit(false), "") << "nothing was attempted";
}

// Members of the protected groups are never switched to, though their
// authentication succeeded (and is audited); bad fields show the form
// again with the reason.
TEST_F(PluginSwitchUser, ProtectedTargetsAndBadFields) {
    ASSERT_NO_FATAL_FAILURE(startSU());
    const std::string browser = jar("alice");
    ASSERT_NO_FATAL_FAILURE(logIn(browser, "alice"));
    ASSERT_EQ(form(browser, url("/")).status, 200);
    for (const char* target : {"carol", "alice", "dave"}) {
        const zkntest::HttpResult refused = switchTo(browser, target, "/");
        EXPECT_EQ(refused.status, 403) << target << " " << refused.body;
        EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice") << target;
    }
    EXPECT_EQ(lines(suAudit(true)), 3u) << allAudit();

    // The form again, with the reason's code.
    const zkntest::HttpResult unknownMethod = switchTo(browser, "bob", "/", "su-telepathy");
    EXPECT_EQ(unknownMethod.status, 200) << unknownMethod.body;
    EXPECT_NE(unknownMethod.body.find("0x35F0240D"), std::string::npos) << unknownMethod.body;
    // A part of an offered name passes the form's check; the
    // authentication service refuses it, and the refusal is audited.
    const zkntest::HttpResult partial = switchTo(browser, "bob", "/", "su-pass");
    EXPECT_EQ(partial.status, 200) << partial.body;
    EXPECT_NE(partial.body.find("<title>Switch user</title>"), std::string::npos) << partial.body;
    EXPECT_EQ(partial.body.find("0x35F0240D"), std::string::npos) << partial.body;
    EXPECT_EQ(lines(suAudit(false)), 1u) << allAudit();
    EXPECT_NE(suAudit(false).find("bob"), std::string::npos) << suAudit(false);
    const zkntest::HttpResult empty = switchTo(browser, "", "/");
    EXPECT_NE(empty.body.find("0x35F0240C"), std::string::npos) << empty.body;
    const zkntest::HttpResult missing = post(browser, "/qzrvsu.form", {"username=bob", "auth_method=su-password"});
    EXPECT_NE(missing.body.find("0x35F0240C"), std::string::npos) << missing.body;
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
}

// The switch takes its POST from this host's pages only, by the login's
// rule (the refusing rows of the table both products run): refused
// untried and audited, the form again with DVZIC4079E, the administrator
// still herself; from the host's own page it switches.
TEST_F(PluginSwitchUser, ASwitchFromAnotherSitesPageIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSU());
    const std::string browser = jar("alice");
    ASSERT_NO_FATAL_FAILURE(logIn(browser, "alice"));
    ASSERT_EQ(form(browser, url("/open/index.html")).status, 200);
    const std::vector<std::string> fields = {"username=bob", "dest_url=/cgi-bin/echo", "auth_method=su-password"};
    size_t refused = 0;
    for (const kvtest::LoginOriginCase& c : kvtest::loginOriginCases()) {
        if (c.logsIn) continue;
        SCOPED_TRACE(c.name);
        ++refused;
        std::vector<std::string> extra;
        for (const std::string& line : c.curlHeaders(port)) extra.insert(extra.end(), {"-H", line});
        const zkntest::HttpResult r = post(browser, "/qzrvsu.form", fields, extra);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("0x35F02FEF"), std::string::npos) << r.body;
        EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
    }
    EXPECT_EQ(lines(suAudit(false)), refused) << allAudit();
    EXPECT_EQ(suAudit(true), "");
    const zkntest::HttpResult switched = post(browser, "/qzrvsu.form", fields, {"-H", "Origin: " + url("")});
    EXPECT_EQ(switched.status, 302) << switched.body << diagnostics();
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "bob");
}

// Where the browser goes after a switch and after its logout follows the
// redirect rule: another site's address becomes "/" of this server.
TEST_F(PluginSwitchUser, DestinationsOutsideThisServerBecomeItsRoot) {
    ASSERT_NO_FATAL_FAILURE(startSU());
    const std::string browser = jar("alice");
    ASSERT_NO_FATAL_FAILURE(logIn(browser, "alice"));
    ASSERT_EQ(form(browser, "https://evil.example/phish").status, 200);
    const zkntest::HttpResult switched = switchTo(browser, "bob", "https://evil.example/landing");
    ASSERT_EQ(switched.status, 302) << switched.body << diagnostics();
    EXPECT_EQ(switched.header("location"), url("/"));
    const zkntest::HttpResult out = ask(browser, "/qzrvlogout");
    EXPECT_EQ(out.header("location"), url("/")) << out.status << out.body;
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
}

// Without a "su-" mechanism, or without one of the groups, the daemon does
// not start and says why.
TEST_F(PluginSwitchUser, WithoutMechanismsTheDaemonRefusesToStart) {
    ASSERT_NO_FATAL_FAILURE(configure(suSetup("", "")));
    ASSERT_NO_FATAL_FAILURE(makeGroups());
    instance.startDaemon();
    EXPECT_FALSE(instance.waitRunning());
    const std::string err = logs();
    EXPECT_NE(err.find("DVZIC1033W"), std::string::npos) << err;
    EXPECT_NE(err.find("DVZIC0220E"), std::string::npos) << err;
}

TEST_F(PluginSwitchUser, WithoutTheSecurityGroupTheDaemonRefusesToStart) {
    ASSERT_NO_FATAL_FAILURE(configure(suSetup("", suMechanism())));
    ASSERT_NO_FATAL_FAILURE(makeGroups(false));
    instance.startDaemon();
    EXPECT_FALSE(instance.waitRunning());
    const std::string err = logs();
    EXPECT_NE(err.find("DVZIC1034W"), std::string::npos) << err;
    EXPECT_NE(err.find("SecurityGroup"), std::string::npos) << err;
    EXPECT_NE(err.find("DVZIC1035E"), std::string::npos) << err;
}

}  // namespace
}  // namespace kvsarnikd_test
