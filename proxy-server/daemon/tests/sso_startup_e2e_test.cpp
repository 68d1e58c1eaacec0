// The single sign-on start-up of vortaned, one row per configuration: rows
// that switch e-community sign-on off leave a server that still logs users
// in by forms; a failing module configuration of the server's own
// e-community domain or of cross-domain sign-on ends start-up.
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sso_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using sso_e2e::Browser;
using sso_e2e::Server;
using ::testing::HasSubstr;

// One configuration and the outcome it must have. In the stanza lines the word KEY stands for the
// path of the key file, which is known only once the row's server exists.
struct Row {
    const char* name;
    // Set after the test's defaults, so a row can turn one round: "unprotected cookie" sets
    // ec-cookie-token-privacy back to "no".
    std::vector<std::pair<std::string, std::string>> keys;         // [e-community-sso] entries
    std::vector<std::pair<std::string, std::vector<std::string>>> stanzas;
    // False means the daemon must end by itself with exit status 1.
    bool starts;
    // Other log lines may stand between them.
    std::vector<std::string> messages;  // in the log, in this order
    std::string host = "b.example.org";
};

TEST(SsoStartupE2e, EachConfigurationStartsOrStopsAsItShould) {
    const std::string missing = jct_e2e::missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    // A row that gives no [e-community-domain-keys] stanza gets the default keys below.
    const std::vector<Row> rows = {
        {"no master", {}, {}, true, {"QNFAD0452E", "QNFWA1995E"}},
        {"no domain name", {{"master-authn-server", "a.example.com"}}, {}, true, {"QNFWA1993E"}, "localhost"},
        {"duplicate domain",
         {{"master-authn-server", "a.example.com"}},
         {{"e-community-domains", {"one = partner.net", "two = .Partner.NET"}},
          {"e-community-domain-keys:partner.net", {"partner.net = KEY"}}},
         true,
         {"QNFAD0453E", "QNFWA1994E"}},
        {"no key for the cookie domain",
         {{"master-authn-server", "a.example.com"}},
         {{"e-community-domain-keys", {"other.net = KEY"}}},
         true,
         {"QNFWA1982W", "QNFWA1994E"}},
        {"domain module does not configure",
         {{"master-authn-server", "a.example.com"}},
         {{"e-community-domains", {"one = partner.net"}}},
         true,
         {"QNFAD0454E", "QNFWA1994E"}},
        {"unprotected cookie",
         {{"master-authn-server", "a.example.com"}, {"ec-cookie-token-privacy", "no"}},
         {},
         true,
         {"QNFWA2023E", "QNFWA1994E"}},
        {"own module refuses unprotected vouch-for tokens",
         {{"master-authn-server", "a.example.com"}, {"vf-token-privacy", "no"}},
         {},
         false,
         {"QNFWA2023E", "QNFAD0454E", "QNFWA2079E"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own instance. The destructor stops daemon and back end, also when a
        // failed ASSERT leaves the test and skips the remaining rows.
        Server server(row.host, "");
        const std::string key = server.instance().home() + "/etc/village.key";
        ASSERT_EQ(daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {},
                                           server.instance().home())
                      .status,
                  0);
        daemon_test::Instance& i = server.instance();
        i.set("e-community-sso", "e-community-sso-auth", "both");
        i.set("e-community-sso", "ec-cookie-token-privacy", "yes");
        bool keysGiven = false;
        for (const auto& [k, v] : row.keys) i.set("e-community-sso", k, v);
        // Taken by value: the rows are const, and the key path put into the lines differs from
        // server to server.
        for (auto [stanza, lines] : row.stanzas) {
            for (std::string& l : lines) {
                // Replaces the first KEY of a line: in "partner.net = KEY" it is found at 14, and
                // its three characters give way to the path.
                const size_t at = l.find("KEY");
                if (at != std::string::npos) l.replace(at, 3, key);
            }
            // Only the exact stanza name counts. "duplicate domain" fills
            // "e-community-domain-keys:partner.net" and still gets the defaults, while "no key for
            // the cookie domain" must not, or example.org would have its key after all.
            if (stanza == "e-community-domain-keys") keysGiven = true;
            i.setStanza(stanza, lines);
        }
        // example.org serves the default host, localhost the row without a domain name.
        if (!keysGiven) i.setStanza("e-community-domain-keys", {"example.org = " + key, "localhost = " + key});
        if (!row.starts) {
            // startFails() gives -1 when the daemon is still running after its wait, so a server
            // that wrongly starts fails here too.
            EXPECT_EQ(server.startFails(), 1) << server.log();
        } else {
            ASSERT_TRUE(server.start()) << server.log();
            // Forms logins still work.
            Browser browser({&server});
            // The ACL made by start() gives unauthenticated users "T" alone, so the first request
            // is answered with the login form.
            const Response prompt = browser.get(server.url("/app/x"));
            EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << server.log();
            // The login's redirect is followed to the back end, whose echo shows the user name the
            // junction inserted.
            const Response in = browser.follow(browser.login(server.url("/qzrvlogin.form"), "alice",
                                                             sso_e2e::kPassword));
            EXPECT_EQ(Echo(in.body).value("yt-user"), "alice") << in.describe() << server.log();
        }
        // The search goes on from the start of the last message found, which proves the order. A
        // missing message leaves the position as it was, so the later ones are still checked.
        size_t at = 0;
        const std::string log = server.log();
        for (const std::string& m : row.messages) {
            const size_t found = log.find(m, at);
            EXPECT_NE(found, std::string::npos) << m << "\n" << log;
            if (found != std::string::npos) at = found;
        }
        server.stop();
    }
}

// A cross-domain module that does not configure ends start-up.
TEST(SsoStartupE2e, ACrossDomainModuleFailureEndsStartUp) {
    const std::string missing = jct_e2e::missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    Server server("b.example.org", "");
    // The constructor has already named both token modules; nothing else is configured for
    // cross-domain sign-on.
    server.instance().set("cdsso", "cdsso-auth", "both");
    EXPECT_EQ(server.startFails(), 1) << server.log();
    EXPECT_THAT(server.log(), HasSubstr("QNFWA2072E"));
    EXPECT_THAT(server.log(), HasSubstr("QNFWA2079E"));
}

// Without a host name (no [server] web-host-name, no network interface and
// a machine name that resolves to nothing) e-community sign-on is switched off and forms logins
// still work. The machine's name is emptied in a UTS namespace of this
// test's own thread, which the daemon it starts inherits.
TEST(SsoStartupE2e, WithoutAHostNameEcommunitySignOnIsOff) {
    const std::string missing = jct_e2e::missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    // One byte less is passed to gethostname, so the zeroed last byte ends even a truncated name.
    char saved[256] = {};
    ASSERT_EQ(gethostname(saved, sizeof saved - 1), 0);
    // Must come before sethostname, which would otherwise rename the machine itself.
    if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no private UTS namespace here (needs root)";
    // The thread stays in the new namespace after this test, so the name is put back for later
    // ones. Declared before the server, it is destroyed after it, when the daemon has stopped.
    struct Restore {
        const char* name;
        ~Restore() { (void)!sethostname(name, std::strlen(name)); }
    } restore{saved};
    ASSERT_EQ(sethostname("", 0), 0);

    Server server("b.example.org", "");
    daemon_test::Instance& i = server.instance();
    // Overrides the name set by the constructor. The browser still sends "b.example.org" in
    // "Host", as host() is unchanged.
    i.set("server", "web-host-name", "");
    // A configured interface would name the machine (127.0.0.1 is
    // "localhost"): the daemon listens on every interface instead.
    i.set("server", "network-interface", "");
    i.set("e-community-sso", "e-community-sso-auth", "both");
    i.set("e-community-sso", "ec-cookie-token-privacy", "yes");
    // With a master named, the missing host name is what switches sign-on off, not the case of the
    // "no master" row.
    i.set("e-community-sso", "master-authn-server", "a.example.com");
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_TRUE(daemon_test::eventually([&] { return server.log().find("QNFWA1992E") != std::string::npos; }))
        << server.log();
    Browser browser({&server});
    const Response prompt = browser.get(server.url("/app/x"));
    EXPECT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << server.log();
    // get() follows no redirects, so one would show here.
    EXPECT_EQ(prompt.header("location"), "") << "no vouch-for redirect";
    const Response in = browser.follow(browser.login(server.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
    EXPECT_EQ(Echo(in.body).value("yt-user"), "alice") << in.describe() << server.log();
    // The browser remembers a cookie's last Set-Cookie even after it is cleared, so "" means that
    // no answer, redirects included, carried one.
    EXPECT_EQ(browser.lastSetCookie("KV-ECC"), "");
    server.stop();
}

}  // namespace
